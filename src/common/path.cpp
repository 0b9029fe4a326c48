/*
 * Works on paths purely as text and never touches the file system. clean produces the normal form.
 * join and rel pass their inputs through clean before working, so rel compares the elements of
 * cleaned paths. base works on the raw text, and a ".." element stays as it is.
 */
#include "common/path.h"

#include <algorithm>
#include <vector>

namespace slt::path {

std::string clean(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p[0] == '/';
    std::vector<std::string_view> parts;
    std::size_t dotdotFloor = 0;  // elements below this index are leading ".." of a relative path
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/')
            ++i;
        const std::size_t start = i;
        while (i < p.size() && p[i] != '/')
            ++i;
        const std::string_view e = p.substr(start, i - start);
        // Inner slashes are skipped above, so an empty element arises only when the text ends in
        // slashes.
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            // A ".." cancels the previous element only when that element is a real name. Leading
            // ".." of a relative path pile up instead: "../../a/.." gives "../..". Under the root
            // they vanish: "/../a" gives "/a".
            if (parts.size() > dotdotFloor) {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(e);
                dotdotFloor = parts.size();
            }
            continue;
        }
        parts.push_back(e);
    }
    std::string out;
    if (rooted) out.push_back('/');
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back('/');
        out.append(parts[k]);
    }
    // A path whose elements all cancel, such as "a/..", becomes ".". A rooted one keeps its "/"
    // and so gives "/".
    if (out.empty()) return ".";
    return out;
}

std::string join(std::string_view a, std::string_view b) {
    // An empty a yields b alone, cleaned, so join("", "") is the empty string rather than ".".
    if (a.empty()) return b.empty() ? std::string() : clean(b);
    std::string s(a);
    s.push_back('/');
    s.append(b);
    return clean(s);
}

std::optional<std::string> rel(std::string_view basePath, std::string_view targetPath) {
    std::string b = clean(basePath);
    std::string t = clean(targetPath);
    if (b == t) return ".";
    // "." has no elements: the answer is only the climb out of what is left of `b`.
    if (b == ".") b.clear();
    if (t == ".") t.clear();
    const bool bRooted = !b.empty() && b[0] == '/';
    const bool tRooted = !t.empty() && t[0] == '/';
    // An absolute path and a relative path share no lexical starting point.
    if (bRooted != tRooted) return std::nullopt;
    const std::size_t bl = b.size(), tl = t.size();
    std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    // Walks both paths element by element while they agree; b0 and t0 mark where the current
    // element starts. The paths differ after cleaning, so a mismatch always ends the walk. For
    // "/a" and "/b", the empty first elements match and "a" against "b" stops it.
    for (;;) {
        while (bi < bl && b[bi] != '/')
            ++bi;
        while (ti < tl && t[ti] != '/')
            ++ti;
        if (std::string_view(t).substr(t0, ti - t0) != std::string_view(b).substr(b0, bi - b0))
            break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    // After a shared prefix, a differing ".." in the base would mean climbing above a name that is
    // not known here, e.g. rel("../a", "b").
    if (std::string_view(b).substr(b0, bi - b0) == "..") return std::nullopt;
    if (b0 != bl) {
        // The rest of the base has one more element than it has slashes, and each element needs
        // one "..". For example, rel("a/b/c", "a/d") leaves "b/c" with one slash, so the result is
        // "../.." plus "/d".
        const auto seps = std::count(b.begin() + static_cast<std::ptrdiff_t>(b0), b.end(), '/');
        std::string out = "..";
        for (std::ptrdiff_t k = 0; k < seps; ++k)
            out += "/..";
        if (t0 != tl) {
            out.push_back('/');
            out.append(t, t0);
        }
        return out;
    }
    // The base was used up, so the target lies below it: rel("a", "a/b/c") gives "b/c", and
    // rel(".", "x") gives "x".
    return t.substr(t0);
}

std::string base(std::string_view p) {
    if (p.empty()) return ".";
    // Trailing slashes are stripped first, so "a/b/" gives "b" and "///" gives "/".
    while (p.size() > 0 && p.back() == '/')
        p.remove_suffix(1);
    if (p.empty()) return "/";
    const std::size_t slash = p.rfind('/');
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    return std::string(p);
}

}  // namespace slt::path
