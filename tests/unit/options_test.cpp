#include "driver/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace slt {
namespace {

ParsedOptions parse(std::vector<std::string_view> args) {
    return parseOptions(args);
}

TEST(Options, Defaults) {
    const ParsedOptions p = parse({});
    ASSERT_EQ(p.outcome, ParsedOptions::Outcome::Run);
    const Options& o = p.options;
    EXPECT_EQ(o.url, "http://localhost:8080");
    EXPECT_FALSE(o.pg);
    EXPECT_EQ(o.pgHost, "localhost");
    EXPECT_EQ(o.pgPort, 5432);
    EXPECT_EQ(o.pgDb, "ordwyn");
    EXPECT_EQ(o.dir, "testdata/sqllogictest");
    EXPECT_EQ(o.file, "");
    EXPECT_FALSE(o.verbose);
    EXPECT_FALSE(o.stop);
    EXPECT_EQ(o.log, "sqllogictest-failures.log");
}

TEST(Options, AcceptedForms) {
    struct Case {
        std::vector<std::string_view> args;
        Options want;
    };
    auto with = [](auto f) {
        Options o;
        f(o);
        return o;
    };
    const Case cases[] = {
        {{"-url", "http://h:1"}, with([](Options& o) { o.url = "http://h:1"; })},
        {{"--url=http://h:1"}, with([](Options& o) { o.url = "http://h:1"; })},
        {{"-url=a=b"}, with([](Options& o) { o.url = "a=b"; })},
        {{"-log", ""}, with([](Options& o) { o.log = ""; })},
        {{"-log="}, with([](Options& o) { o.log = ""; })},
        {{"-file", "-v"}, with([](Options& o) { o.file = "-v"; })},
        {{"-v", "-stop", "-pg"}, with([](Options& o) { o.verbose = o.stop = o.pg = true; })},
        {{"-v=false", "--stop=true", "-pg=1"}, with([](Options& o) { o.stop = o.pg = true; })},
        {{"-v=T", "-v=F"}, with([](Options&) {})},
        {{"-pg-port", "6543"}, with([](Options& o) { o.pgPort = 6543; })},
        {{"-pg-port=0x10"}, with([](Options& o) { o.pgPort = 16; })},
        {{"-pg-port=-1"}, with([](Options& o) { o.pgPort = -1; })},
        {{"-pg-port=1_000"}, with([](Options& o) { o.pgPort = 1000; })},
        // Parsing stops at the first non-option and after "--".
        {{"run.test", "-v"}, with([](Options&) {})},
        {{"-stop", "--", "-v"}, with([](Options& o) { o.stop = true; })},
        {{"-", "-v"}, with([](Options&) {})},
        // A flag does not take the next argument as its value.
        {{"-v", "false", "-stop"}, with([](Options& o) { o.verbose = true; })},
        // The last of repeated options wins. (The value is moved in: copying a short literal
        // over a longer string trips a false -Wrestrict in g++ 12 at -O3.)
        {{"-dir", "a", "-dir", "b"}, with([](Options& o) { o.dir = std::string("b"); })},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = parse(c.args);
        ASSERT_EQ(p.outcome, ParsedOptions::Outcome::Run) << c.args[0] << ": " << p.message;
        const Options& o = p.options;
        EXPECT_EQ(o.url, c.want.url);
        EXPECT_EQ(o.pg, c.want.pg);
        EXPECT_EQ(o.pgPort, c.want.pgPort);
        EXPECT_EQ(o.dir, c.want.dir);
        EXPECT_EQ(o.file, c.want.file);
        EXPECT_EQ(o.verbose, c.want.verbose) << c.args[0];
        EXPECT_EQ(o.stop, c.want.stop) << c.args[0];
        EXPECT_EQ(o.log, c.want.log);
    }
}

TEST(Options, HelpAndErrors) {
    struct Case {
        std::vector<std::string_view> args;
        ParsedOptions::Outcome outcome;
        std::string message;
    };
    using O = ParsedOptions::Outcome;
    const Case cases[] = {
        {{"-h"}, O::Help, ""},
        {{"--help"}, O::Help, ""},
        {{"-v", "-help", "-nonsense"}, O::Help, ""},
        {{"-ur", "x"}, O::Malformed, "flag provided but not defined: -ur"},
        {{"-verbose"}, O::Malformed, "flag provided but not defined: -verbose"},
        {{"-url"}, O::Malformed, "flag needs an argument: -url"},
        {{"-pg-port", "abc"}, O::Malformed, "invalid value \"abc\" for flag -pg-port: parse error"},
        {{"-pg-port=99999999999999999999"},
         O::Malformed,
         "invalid value \"99999999999999999999\" for flag -pg-port: value out of range"},
        {{"-pg-port", "5432x"},
         O::Malformed,
         "invalid value \"5432x\" for flag -pg-port: parse error"},
        {{"-pg-port="}, O::Malformed, "invalid value \"\" for flag -pg-port: parse error"},
        {{"-v=maybe"}, O::Malformed, "invalid boolean value \"maybe\" for -v: parse error"},
        {{"---v"}, O::Malformed, "bad flag syntax: ---v"},
        {{"-=v"}, O::Malformed, "bad flag syntax: -=v"},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = parse(c.args);
        EXPECT_EQ(p.outcome, c.outcome) << c.args[0];
        EXPECT_EQ(p.message, c.message) << c.args[0];
    }
}

TEST(Options, UsageListing) {
    EXPECT_EQ(usageText("prog"),
              "Usage of prog:\n"
              "  -dir string\n"
              "    \tDirectory containing .test files (default \"testdata/sqllogictest\")\n"
              "  -file string\n"
              "    \tSingle .test file to run (overrides -dir)\n"
              "  -log string\n"
              "    \tFile to write failures to ('' to disable) (default "
              "\"sqllogictest-failures.log\")\n"
              "  -pg\n"
              "    \tUse PostgreSQL wire protocol instead of HTTP\n"
              "  -pg-db string\n"
              "    \tPostgreSQL database name (default \"ordwyn\")\n"
              "  -pg-host string\n"
              "    \tPostgreSQL server host (default \"localhost\")\n"
              "  -pg-port int\n"
              "    \tPostgreSQL server port (default 5432)\n"
              "  -stop\n"
              "    \tStop on first failure\n"
              "  -url string\n"
              "    \tOrdwyn server URL (default \"http://localhost:8080\")\n"
              "  -v\tPrint each passing record\n");
}

}  // namespace
}  // namespace slt
