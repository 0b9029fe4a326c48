// Parts of the run list for machines that share a suite: which script goes where, and the
// public corpus split into balanced parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "driver/discovery.h"
#include "driver/run_list.h"
#include "support/support.h"

namespace slt {
namespace {

TEST(Shard, LargestFirstToTheLightestPart) {
    const std::map<std::string, std::uint64_t> sizes = {
        {"a", 10}, {"b", 40}, {"c", 30}, {"d", 30}, {"e", 5}, {"f", 25},
    };
    const SizeOf sizeOf = [&](const std::string& f) { return sizes.at(f); };
    const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f"};
    struct Case {
        Shard shard;
        std::vector<std::string> want;
    } cases[] = {
        {{1, 1}, {"a", "b", "c", "d", "e", "f"}},
        // Taken b, c, d (c before d: ties by path), f, a, e. Two parts: b to 1, c to 2, d to
        // 2 (30 < 40), f to 1, a to 2 (60 < 65), e to 1 (65 < 70).
        {{1, 2}, {"b", "f", "e"}},
        {{2, 2}, {"c", "d", "a"}},
        // Three parts: b, c, d one each, f to 2 (the lowest of two at 30), a to 3, e to 1
        // (40 and 40: the lowest part).
        {{1, 3}, {"b", "e"}},
        {{2, 3}, {"c", "f"}},
        {{3, 3}, {"d", "a"}},
        {{6, 6}, {"e"}},
        {{7, 7}, {}},
    };
    for (auto& c : cases) {
        // A part keeps the run list's order.
        std::vector<std::string> want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(shardOf(files, c.shard, sizeOf), want) << c.shard.k << "/" << c.shard.n;
    }
}

// For N = 1..5 over the public corpus: the parts are disjoint, together they are the run
// list, each keeps its order, and the heaviest part is within one of its scripts of an even
// split.
TEST(Shard, PublicCorpusInBalancedParts) {
    if (!testing::corpusPresent()) GTEST_SKIP() << testing::kCorpusHelp;
    auto found = discoverScripts(testing::corpusPath());
    ASSERT_TRUE(found) << found.error().text();
    std::vector<std::string> files = *found;
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 10u);
    std::uint64_t total = 0;
    for (const std::string& f : files)
        total += scriptSize(f);

    for (std::int64_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE("N = " + std::to_string(n));
        std::set<std::string> seen;
        std::size_t count = 0;
        for (std::int64_t k = 1; k <= n; ++k) {
            const std::vector<std::string> part = shardOf(files, {k, n});
            EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
            count += part.size();
            seen.insert(part.begin(), part.end());
            std::uint64_t bytes = 0, smallest = UINT64_MAX;
            for (const std::string& f : part) {
                bytes += scriptSize(f);
                smallest = std::min(smallest, scriptSize(f));
            }
            // Each script went to the lightest part at the time, largest first: without its
            // last (smallest) script a part was at most the even split.
            const double ideal = static_cast<double>(total) / static_cast<double>(n);
            if (!part.empty()) {
                EXPECT_LE(static_cast<double>(bytes - smallest), ideal)
                    << "part " << k << ": " << bytes << " bytes, ideal " << ideal;
            }
        }
        EXPECT_EQ(count, files.size());                                      // disjoint ...
        EXPECT_EQ(seen, std::set<std::string>(files.begin(), files.end()));  // ... and whole
    }
}

}  // namespace
}  // namespace slt
