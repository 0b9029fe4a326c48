/*
 * Turns the path word of an include line into the files to read. includeTargets makes the path
 * absolute against the including file's folder. It then expands a wildcard in the last element
 * through glob, or checks a plain path with stat. Unless trusted, it resolves each result with
 * realpath and requires it to lie under a root that includeRoot resolved the same way.
 */
#include "script/include_files.h"

#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/path.h"

namespace slt {

namespace {

// Any of the characters glob treats as special makes the last element a pattern.
bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?[") != std::string_view::npos;
}

// stat follows links, so a link to a regular file counts as one.
bool regularFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every regular file that matches `pattern`, in byte order.
std::vector<std::string> matches(const std::string& pattern) {
    glob_t g{};
    std::vector<std::string> out;
    // GLOB_NOSORT plus the sort below gives byte order of names. A glob failure or no match leaves
    // the list empty, and the caller turns that into an error.
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            if (regularFile(g.gl_pathv[i])) out.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
    std::sort(out.begin(), out.end());
    return out;
}

bool inside(const std::string& resolved, std::span<const std::string> roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        // The root must end at a folder boundary: with root /srv/a, /srv/a/x.test is inside,
        // /srv/ab/x.test is not, and neither is the root itself. An empty root matches nothing.
        return !root.empty() && resolved.size() > root.size() && resolved.starts_with(root) &&
               (root.back() == '/' || resolved[root.size()] == '/');
    });
}

}  // namespace

std::string includeRoot(const std::string& folder) {
    // realpath with a null buffer allocates its result, which free releases.
    std::unique_ptr<char, decltype(&::free)> r(::realpath(folder.c_str(), nullptr), &::free);
    return r ? std::string(r.get()) : std::string();
}

Result<std::vector<std::string>> includeTargets(std::string_view written, std::string_view from,
                                                bool trusted, std::span<const std::string> roots) {
    std::string full;
    const std::size_t slash = from.rfind('/');
    // An absolute path, or a `from` without a folder, is only cleaned. Otherwise the path joins
    // the folder of `from`, and "/a.test" gives slash 0 and the folder "/".
    if (written.starts_with('/') || slash == std::string_view::npos) {
        full = path::clean(written);
    } else {
        full = path::join(from.substr(0, slash == 0 ? 1 : slash), written);
    }
    std::vector<std::string> files;
    if (hasWildcard(path::base(full))) {
        files = matches(full);
        if (files.empty()) return std::unexpected(Error("no file matches " + full));
    } else {
        struct stat st {};
        // A missing file reports "open" with stat's errno.
        if (::stat(full.c_str(), &st) != 0) return std::unexpected(pathError("open", full, errno));
        if (!S_ISREG(st.st_mode)) return std::unexpected(Error(full + " is not a regular file"));
        files.push_back(full);
    }
    if (trusted) return files;
    for (const std::string& f : files) {
        // A file that does not resolve gets an empty string, which lies inside no root.
        if (!inside(includeRoot(f), roots))
            return std::unexpected(
                Error(f + " is outside the folders of the run (include it with -trusted)"));
    }
    return files;
}

}  // namespace slt
