#pragma once

// The round a script of error records goes through, against any server: as written it passes
// under -strict; with wrong patterns and messages it fails at exactly those records; written
// back by -rewrite -strict, only those change, and a second run passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {

struct ErrorScript {
    std::string good;                  // passes under -strict
    std::string wrong;                 // the same with wrong patterns and messages
    std::vector<std::string> failing;  // the FAIL heads of `wrong` ("FAIL e.test:7: ...")
    std::string rewritten;             // `wrong` as -rewrite -strict writes it back
};

inline void checkErrorScript(const std::vector<std::string>& serverArgs, const ErrorScript& s) {
    TempDir dir;
    const std::string path = dir.write("e.test", s.good);
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = serverArgs;
        for (const char* a : {"-file", "e.test", "-progress=false", "-strict"})
            args.emplace_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        return runRunner(args, dir.path());
    };
    const RunResult good = run({"-log", ""});
    EXPECT_EQ(good.status, 0) << good.out << good.err;

    writeFile(path, s.wrong);
    const RunResult wrong = run({"-log", "f.log"});
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    std::vector<std::string> heads;
    for (const std::string& entry : logEntries(readFile(dir.path() + "/f.log")))
        heads.push_back(entry.substr(0, entry.find('\n')));
    EXPECT_EQ(heads, s.failing);

    const RunResult rewrite = run({"-log", "f.log", "-rewrite"});
    EXPECT_EQ(rewrite.status, 1) << rewrite.err;
    EXPECT_NE(rewrite.out.find("rewrote: " + std::to_string(s.failing.size()) + " records in 1"),
              std::string::npos)
        << rewrite.out;
    EXPECT_EQ(readFile(path), s.rewritten);
    const RunResult again = run({"-log", ""});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

}  // namespace slt::testing
