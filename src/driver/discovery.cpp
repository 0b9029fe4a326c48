/*
 * Collects the script paths under a directory: discoverScripts lstats the root and passes it to
 * walk, which recurses into directories through readDirNames and keeps every other entry whose
 * path ends in ".test". A root that is not a directory is kept or dropped by the same test.
 */
#include "driver/discovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/path.h"

namespace slt {

namespace {

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
    // closedir runs on every return, errors included.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return std::unexpected(pathError("open", dir, errno));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on error; only errno, reset here before each
        // call, tells them apart.
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (e == nullptr) {
            if (errno != 0) return std::unexpected(pathError("readdirent", dir, errno));
            break;
        }
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void takeIfScript(const std::string& p, std::vector<std::string>& files) {
    if (std::string_view(p).ends_with(".test")) files.push_back(p);
}

std::expected<void, Error> walk(const std::string& p, const struct stat& st,
                                std::vector<std::string>& files) {
    if (!S_ISDIR(st.st_mode)) {
        takeIfScript(p, files);
        return {};
    }
    auto names = readDirNames(p);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        const std::string child = path::join(p, name);
        struct stat cst {};
        // lstat, so a link to a directory counts as a non-directory and is never entered.
        if (::lstat(child.c_str(), &cst) != 0) {
            return std::unexpected(pathError("lstat", child, errno));
        }
        if (auto r = walk(child, cst, files); !r) return r;
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> discoverScripts(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(pathError("lstat", dir, errno));
    std::vector<std::string> files;
    if (auto r = walk(dir, st, files); !r) return std::unexpected(r.error());
    return files;
}

}  // namespace slt
