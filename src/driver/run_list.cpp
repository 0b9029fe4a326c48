/*
 * Builds and orders the run list. findScripts takes the scripts from -file, the named paths or
 * discovery under -dir, and applyFilters drops those that -run and -skip rule out. shardOf splits
 * the list into parts of near-equal total bytes, and largestFirst gives the order workers take
 * scripts in. Both weigh scripts by scriptSize unless another size function is given.
 */
#include "driver/run_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

#include "common/path.h"
#include "common/pattern.h"
#include "common/quote.h"
#include "driver/discovery.h"

namespace slt {

namespace {

// The scripts of the paths named on the command line, in the order given: a folder's as
// discovery finds them, anything else (a file, a path that does not exist) as it was named.
// A script named again, in the same or another form, keeps its first place.
Result<std::vector<std::string>> namedScripts(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](const std::string& p) {
        // Paths are compared after path::clean, so two spellings of one script count once, and the
        // spelling first given is the one kept.
        if (seen.insert(path::clean(p)).second) out.push_back(p);
    };
    for (const std::string& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            add(p);
            continue;
        }
        // The trailing "/" has a linked folder searched too.
        auto found = discoverScripts(p.ends_with('/') ? p : p + "/");
        // If discovery fails on a folder or finds no script in it, the whole list fails, even when
        // other paths did yield scripts.
        if (!found || found->empty()) return std::unexpected(Error("no .test files found in " + p));
        std::sort(found->begin(), found->end());
        for (const std::string& f : *found)
            add(f);
    }
    return out;
}

}  // namespace

Result<std::vector<std::string>> findScripts(const Options& o) {
    if (!o.file.empty()) return std::vector<std::string>{o.file};
    if (!o.paths.empty()) return namedScripts(o.paths);
    auto found = discoverScripts(o.dir);
    if (!found || found->empty()) return std::unexpected(Error("no .test files found in " + o.dir));
    std::sort(found->begin(), found->end());
    return found;
}

bool hasFilters(const Options& o) {
    return !o.run.empty() || !o.skip.empty();
}

namespace {

// The pattern of a filter; none when the filter is not given. Patterns were checked when the
// command line was read.
std::optional<Pattern> filterPattern(const std::string& expr) {
    if (expr.empty()) return std::nullopt;
    auto p = Pattern::compile(expr);
    if (!p) return std::nullopt;
    return std::move(*p);
}

}  // namespace

std::vector<std::string> applyFilters(std::vector<std::string> files, const Options& o) {
    const std::optional<Pattern> run = filterPattern(o.run);
    const std::optional<Pattern> skip = filterPattern(o.skip);
    std::erase_if(files, [&](const std::string& f) {
        return (run && !run->matches(f)) || (skip && skip->matches(f));
    });
    return files;
}

std::string noScriptLeftMessage(const Options& o) {
    std::string which;
    if (!o.run.empty()) which += "-run " + quote(o.run);
    if (!o.skip.empty()) which += (which.empty() ? "" : " and ") + ("-skip " + quote(o.skip));
    return "no .test files left after the filters " + which;
}

bool namesScriptFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

ReachedFiles reachedFiles(const std::vector<std::string>& files) {
    ReachedFiles reached;
    for (const std::string& f : files) {
        struct stat st {};
        // Files are keyed by device and inode, so names that reach one file through links share
        // one entry.
        if (::stat(f.c_str(), &st) == 0) reached.add({st.st_dev, st.st_ino}, f);
    }
    return reached;
}

std::uint64_t scriptSize(const std::string& path) {
    struct stat st {};
    // A negative size is treated as unreadable, so the cast never wraps.
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::size_t> largestFirst(const std::vector<std::string>& files, const SizeOf& size) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(files.size());
    for (const std::string& f : files)
        sizes.push_back(size(f));
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The stable sort on indices keeps equal sizes in run-list order: sizes 10, 30, 10 give the
    // order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

std::vector<std::string> shardOf(const std::vector<std::string>& files, Shard shard,
                                 const SizeOf& size) {
    // A part count of zero or less means no sharding, so every script is kept.
    if (shard.n <= 0) return files;
    struct Item {
        std::uint64_t size;
        std::size_t index;
    };
    std::vector<Item> items;
    items.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        items.push_back({size(files[i]), i});
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.size != b.size) return a.size > b.size;
        // Ties broken by path make the split independent of the run list's order.
        return files[a.index] < files[b.index];
    });
    const auto parts = static_cast<std::size_t>(shard.n);
    std::vector<std::uint64_t> load(parts, 0);
    std::vector<bool> mine(files.size(), false);
    for (const Item& it : items) {
        // The first of the least loaded parts.
        const auto part =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[part] += it.size;
        // shard.k counts from 1. Every part is still filled, so the loads match what the other
        // shards compute, but only part k-1 is kept here.
        if (part == static_cast<std::size_t>(shard.k - 1)) mine[it.index] = true;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (mine[i]) out.push_back(files[i]);
    }
    return out;
}

}  // namespace slt
