#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "report/failure_history.h"

namespace slt {
namespace {

using Paths = std::vector<std::string>;

// The paths an old log's entries are read with, when the scripts in `present` are there.
struct Read {
    Paths scripts;
    Paths withLineFeeds;
    std::string entries;  // every entry, as it would be carried over
};

Read readLog(const std::string& log, const std::set<std::string>& present) {
    const FailureHistory h =
        FailureHistory::parse(log, [&](const std::string& path) { return present.contains(path); });
    return {h.scripts(), h.pathsWithLineFeeds(),
            h.entriesOf([](const std::string&) { return true; })};
}

// A path holds ": " or line feeds: it comes back whole when the script is there, by its
// first ":<digits>: " otherwise; the entries' text is kept byte for byte.
TEST(FailureHistory, PathsComeBackWhole) {
    const std::string colon = "FAIL t/a.test:1: b.test:3: expected error, got ok\n     SQL: x\n";
    const std::string lineFeed = "FAIL t/x\ny.test:2: expected ok, got error: e\n     SQL: y\n";
    const std::string twoFeeds =
        "FAIL t/\n\nz.test:5: result mismatch\n    want: [1]\n"
        "    got:  [2]\n     SQL: z\n";
    const std::string plain = "FAIL t/p.test:7: unexpected error: at 1:12: near x\n     SQL: p\n";
    struct Case {
        const char* what;
        std::string log;
        std::set<std::string> present;
        Paths scripts, withLineFeeds;
    } cases[] = {
        {"': ' in the path, the script there",
         colon,
         {"t/a.test:1: b.test"},
         {"t/a.test:1: b.test"},
         {}},
        {"': ' in the path, only the shorter name there", colon, {"t/a.test"}, {"t/a.test"}, {}},
        {"': ' in the path, neither there", colon, {}, {"t/a.test"}, {}},
        {"a message with ':<digits>: '", plain, {"t/p.test"}, {"t/p.test"}, {}},
        {"a message with ':<digits>: ', script gone", plain, {}, {"t/p.test"}, {}},
        {"a line feed in the path", lineFeed, {"t/x\ny.test"}, {}, {"t/x\ny.test"}},
        {"a line feed in the path, script gone", lineFeed, {}, {}, {"t/x\ny.test"}},
        {"two line feeds", twoFeeds, {}, {}, {"t/\n\nz.test"}},
        {"all of them",
         plain + lineFeed + colon + twoFeeds,
         {"t/a.test:1: b.test"},
         {"t/a.test:1: b.test", "t/p.test"},
         {"t/\n\nz.test", "t/x\ny.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = readLog(c.log, c.present);
        EXPECT_EQ(r.scripts, c.scripts);
        EXPECT_EQ(r.withLineFeeds, c.withLineFeeds);
        EXPECT_EQ(r.entries, c.log);
    }
}

TEST(FailureHistory, WhatIsNotAnEntry) {
    // A "FAIL " line that never reaches ":<digits>: " before a line of its own, pass entries
    // and text outside entries are passed over; an entry's later lines stay with it.
    const std::string entry = "FAIL t/a.test:4: expected error, got ok\n     SQL: a\n";
    const Read r = readLog("FAIL nothing here\n     SQL: q\nnoise\n  ok   t/b.test:1\n" + entry +
                               "  ok   t/c.test:1: x\nFAIL t/d\n",
                           {});
    EXPECT_EQ(r.scripts, Paths{"t/a.test"});
    EXPECT_EQ(r.withLineFeeds, Paths{});
    EXPECT_EQ(r.entries, entry);
}

}  // namespace
}  // namespace slt
