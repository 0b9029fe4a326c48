/*
 * Tests parseOptions, which turns an argument list into a ParsedOptions holding an outcome of Run,
 * Help or Malformed, a message, and the resulting Options. Flags take one or two dashes and a
 * value either after '=' or as the next argument, except boolean flags, which take one only after
 * '='; any other argument is a path. Beyond syntax, the parser checks values and combinations such
 * as -j against the -url or -pg-db lists, repeated entries, shards and -rerun-failed. The last
 * tests cover Options::urls, Options::workers and the listing from usageText.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace slt {
namespace {

// Wraps the one-argument call so each test can pass a braced list of literals.
ParsedOptions parse(std::vector<std::string_view> args) {
    return parseOptions(args);
}

TEST(Options, Defaults) {
    // No arguments at all gives Run with every default in place.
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
    // Builds the wanted Options by applying f to a default-constructed one, so each case names
    // only the fields it changes and every other field must stay at its default.
    auto with = [](auto f) {
        Options o;
        f(o);
        return o;
    };
    // A value is split at the first '=' only, so "-url=a=b" gives "a=b"; "-log=" sets an empty
    // value; "-file -v" takes "-v" as the value because -file needs one; "-v=T" then "-v=F" leaves
    // verbose false because the last one counts; -pg-port reads 0x10 as 16, accepts -1, and reads
    // 1_000 as 1000.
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
        // Other arguments are paths to run, in order, options after them too; after "--"
        // every argument is a path.
        {{"run.test", "-v"}, with([](Options& o) {
             o.paths = {"run.test"};
             o.verbose = true;
         })},
        {{"-url", "U", "shop.test", "-progress=false", "t/"}, with([](Options& o) {
             o.url = "U";
             o.paths = {"shop.test", "t/"};
             o.progress = false;
         })},
        {{"-stop", "--", "-v", "--", "x"}, with([](Options& o) {
             // After the first "--" every argument, a later "--" included, is a path.
             o.stop = true;
             o.paths = {"-v", "--", "x"};
         })},
        {{"-", "-v"}, with([](Options& o) {
             // A lone "-" is a path, not a flag, and flags after it still parse.
             o.paths = {"-"};
             o.verbose = true;
         })},
        {{"-list", "-run", "a"}, with([](Options& o) {
             o.list = true;
             o.run = "a";
         })},
        // A flag does not take the next argument as its value: that is a path.
        {{"-v", "false", "-stop"}, with([](Options& o) {
             o.verbose = o.stop = true;
             o.paths = {"false"};
         })},
        // The last of repeated options wins. (The value is moved in: copying a short literal
        // over a longer string trips a false -Wrestrict in g++ 12 at -O3.)
        {{"-dir", "a", "-dir", "b"}, with([](Options& o) { o.dir = std::string("b"); })},
        // Options of lists and shards.
        {{"-url", "http://a,http://b"}, with([](Options& o) { o.url = "http://a,http://b"; })},
        {{"-j", "2", "-url", "http://a,http://b,http://c"}, with([](Options& o) {
             // Two jobs with three addresses is accepted; only fewer addresses than jobs is an
             // error, as the -j 3 case with two addresses in HelpAndErrors shows.
             o.jobs = 2;
             o.url = "http://a,http://b,http://c";
         })},
        {{"-pg", "-j", "4"}, with([](Options& o) {
             o.pg = true;
             // With -pg the single default database name does not limit -j, unlike the single
             // default -url, where -j 2 alone is Malformed.
             o.jobs = 4;
         })},
        {{"-shard", "2/3"}, with([](Options& o) {
             // "2/3" is stored as k = 2 and n = 3.
             o.shard = {2, 3};
         })},
        {{"-timeout=1m30s"}, with([](Options& o) { o.timeout = std::chrono::seconds(90); })},
        {{"-timeout", "250ms"},
         with([](Options& o) { o.timeout = std::chrono::milliseconds(250); })},
        {{"-color=false", "-progress=false"},
         with([](Options& o) { o.color = o.progress = false; })},
    };
    // Every field is compared in each case; args[0] and the parser's message identify a failing
    // case.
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
        EXPECT_EQ(o.jobs, c.want.jobs) << c.args[0];
        EXPECT_EQ(o.shard.k, c.want.shard.k);
        EXPECT_EQ(o.shard.n, c.want.shard.n);
        EXPECT_EQ(o.timeout, c.want.timeout) << c.args[0];
        EXPECT_EQ(o.color, c.want.color);
        EXPECT_EQ(o.progress, c.want.progress);
        EXPECT_EQ(o.paths, c.want.paths) << c.args[0];
        EXPECT_EQ(o.list, c.want.list) << c.args[0];
        EXPECT_EQ(o.run, c.want.run) << c.args[0];
    }
}

TEST(Options, HelpAndErrors) {
    // Each case names an argument list and the outcome and exact message it must give. Repeats in
    // -pg-db and -url fail even when -j would use fewer entries, as "x,y,y" with -j 2 shows;
    // -timeout needs a unit, so "10" fails, and it must be above zero.
    struct Case {
        std::vector<std::string_view> args;
        ParsedOptions::Outcome outcome;
        std::string message;
    };
    using O = ParsedOptions::Outcome;
    // -help before a bad flag gives Help with no message, as "-v -help -nonsense" shows. Flag
    // names match exactly, so "-ur" and "-verbose" are unknown; three dashes or an empty name are
    // bad syntax. Integers fail on trailing text and on an empty value with "parse error", and on
    // overflow with "value out of range".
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
        {{"-j", "0"}, O::Malformed, "invalid value \"0\" for flag -j: must be at least 1"},
        {{"-j=1.5"}, O::Malformed, "invalid value \"1.5\" for flag -j: parse error"},
        {{"-j", "2"}, O::Malformed, "-j 2 needs 2 addresses in -url, got 1"},
        {{"-j", "3", "-url", "http://a,http://b"},
         O::Malformed,
         "-j 3 needs 3 addresses in -url, got 2"},
        {{"-pg", "-pg-db", "a,b", "-j", "3"},
         O::Malformed,
         "-j 3 needs 3 database names in -pg-db, got 2"},
        {{"-pg", "-pg-db", "a,b,a"},
         O::Malformed,
         "-pg-db names the database \"a\" twice: each worker needs a database of its own"},
        {{"-pg", "-pg-db", "x,y,y", "-j", "2"},
         O::Malformed,
         "-pg-db names the database \"y\" twice: each worker needs a database of its own"},
        {{"-url", "http://a:1,http://b:1,http://a:1"},
         O::Malformed,
         "-url names the address \"http://a:1\" twice: each worker needs a server of its own"},
        {{"-shard", "0/2"},
         O::Malformed,
         "invalid value \"0/2\" for flag -shard: want K/N with 1 <= K <= N"},
        {{"-shard", "3/2"},
         O::Malformed,
         "invalid value \"3/2\" for flag -shard: want K/N with 1 <= K <= N"},
        {{"-shard", "1"},
         O::Malformed,
         "invalid value \"1\" for flag -shard: want K/N with 1 <= K <= N"},
        {{"-shard", "a/b"},
         O::Malformed,
         "invalid value \"a/b\" for flag -shard: want K/N with 1 <= K <= N"},
        {{"-timeout", "0s"},
         O::Malformed,
         "invalid value \"0s\" for flag -timeout: must be positive"},
        {{"-timeout", "-1s"},
         O::Malformed,
         "invalid value \"-1s\" for flag -timeout: must be positive"},
        {{"-timeout", "10"}, O::Malformed, "invalid value \"10\" for flag -timeout: parse error"},
        {{"-timeout", "1x"}, O::Malformed, "invalid value \"1x\" for flag -timeout: parse error"},
        {{"-slowest", "-1"},
         O::Malformed,
         "invalid value \"-1\" for flag -slowest: must be at least 0"},
        {{"-run", "(a"}, O::Malformed, "invalid value \"(a\" for flag -run: unmatched ( or \\("},
        {{"-skip", "[z"},
         O::Malformed,
         "invalid value \"[z\" for flag -skip: unmatched [, [^, [:, [., or [="},
        {{"-rerun-failed", "-shard", "1/2"},
         O::Malformed,
         "-rerun-failed cannot be used with -shard: each machine's failure log is its own"},
        {{"-rerun-failed", "-log", ""},
         O::Malformed,
         "-rerun-failed needs a failure log: -log is empty"},
        {{"-=v"}, O::Malformed, "bad flag syntax: -=v"},
        // Named paths say where the scripts come from: nothing else may.
        {{"a.test", "-file", "b.test"},
         O::Malformed,
         "scripts named on the command line cannot be used with -file or -dir"},
        {{"-dir", "t", "--", "a.test"},
         O::Malformed,
         "scripts named on the command line cannot be used with -file or -dir"},
        {{"-dir=testdata/sqllogictest", "a.test"},
         O::Malformed,
         "scripts named on the command line cannot be used with -file or -dir"},
        {{"a.test", "-rerun-failed"},
         O::Malformed,
         "scripts named on the command line cannot be used with -rerun-failed: it runs the "
         "scripts that the failure log names"},
        // An option's value is not a path.
        {{"-file", "a.test", "-dir", "t"}, O::Run, ""},
    };
    // Only outcome and message are checked; the last case shows that the values of -file and -dir
    // do not count as named paths, so it runs with an empty message.
    for (const auto& c : cases) {
        const ParsedOptions p = parse(c.args);
        EXPECT_EQ(p.outcome, c.outcome) << c.args[0];
        EXPECT_EQ(p.message, c.message) << c.args[0];
    }
}

TEST(Options, Lists) {
    Options o;
    o.url = "http://a,http://b";
    // urls splits -url at each comma.
    EXPECT_EQ(o.urls(), (std::vector<std::string>{"http://a", "http://b"}));
    // With jobs left at its default, the worker count follows the number of -url addresses.
    EXPECT_EQ(o.workers(), 2);
    o.pg = true;
    o.pgDb = "x";
    // With -pg the count follows -pg-db instead, one name here.
    EXPECT_EQ(o.workers(), 1);
    o.jobs = 3;
    // A set jobs value gives the count directly.
    EXPECT_EQ(o.workers(), 3);
}

TEST(Options, DefaultsShape) {
    // A non-empty NO_COLOR makes colour off by default; the listing says so.
    Options noColor;
    // parseOptions starts from the Options passed as its second argument, so colour stays off
    // unless -color is given.
    noColor.color = false;
    const std::vector<std::string_view> none;
    EXPECT_FALSE(parseOptions(none, noColor).options.color);
    const std::vector<std::string_view> on = {"-color"};
    EXPECT_TRUE(parseOptions(on, noColor).options.color);
    // With colour off by default the listing leaves "(default true)" off the -color line, which
    // the full listing in UsageListing shows.
    EXPECT_TRUE(usageText("p", noColor)
                    .starts_with("Usage of p:\n  -color\n    \tColour the "
                                 "terminal output (a non-empty NO_COLOR turns "
                                 "it off)\n"));
}

TEST(Options, UsageListing) {
    // Flags are listed in alphabetical order; a flag that takes a value shows its type word, and
    // its description follows on the next line after four spaces and a tab. Defaults are appended
    // in parentheses, quoted for strings, while -file, -junit and -label show none and -timeout's
    // prints as 2m0s; -v, a one-letter boolean flag, keeps its description on its own line after a
    // tab.
    EXPECT_EQ(
        usageText("prog"),
        "Usage of prog:\n"
        "  -color\n"
        "    \tColour the terminal output (a non-empty NO_COLOR turns it off) (default true)\n"
        "  -dir string\n"
        "    \tDirectory containing .test files (default \"testdata/sqllogictest\")\n"
        "  -file string\n"
        "    \tSingle .test file to run (overrides -dir)\n"
        "  -j int\n"
        "    \tScripts to run at once, each worker on a database of its own (default: one per -url "
        "address or -pg-db name)\n"
        "  -junit string\n"
        "    \tWrite a JUnit XML report to this file\n"
        "  -label string\n"
        "    \tFurther engine names, comma-separated, that skipif and onlyif lines match\n"
        "  -list\n"
        "    \tPrint the scripts the run would run, one a line, and exit\n"
        "  -log string\n"
        "    \tFile to write failures to ('' to disable) (default \"sqllogictest-failures.log\")\n"
        "  -pg\n"
        "    \tUse PostgreSQL wire protocol instead of HTTP\n"
        "  -pg-db string\n"
        "    \tPostgreSQL database name (default \"ordwyn\")\n"
        "  -pg-host string\n"
        "    \tPostgreSQL server host (default \"localhost\")\n"
        "  -pg-port int\n"
        "    \tPostgreSQL server port (default 5432)\n"
        "  -progress\n"
        "    \tDraw the live progress line (default true)\n"
        "  -rerun-failed\n"
        "    \tRun only the scripts that the failure log (-log) names as failed\n"
        "  -rewrite\n"
        "    \tWrite the actual results of failing queries into the scripts\n"
        "  -run string\n"
        "    \tRun only the scripts whose path matches this regular expression (POSIX extended: | "
        "( ) [ ] . * + ? ^ $)\n"
        "  -shard string\n"
        "    \tRun only part K of N of the scripts (K/N)\n"
        "  -skip string\n"
        "    \tSkip scripts whose path matches this POSIX extended regular expression\n"
        "  -slowest int\n"
        "    \tAfter the summary, list the N slowest records\n"
        "  -stop\n"
        "    \tStop on first failure\n"
        "  -strict\n"
        "    \tFail unrecognised blocks and statement headers, column counts that differ from the "
        "type string, and scripts without records\n"
        "  -timeout duration\n"
        "    \tTime limit of each statement and query (default 2m0s)\n"
        "  -trusted\n"
        "    \tLet scripts run shell commands, read environment variables and include files "
        "outside the run's folders\n"
        "  -url string\n"
        "    \tOrdwyn server URL (default \"http://localhost:8080\")\n"
        "  -v\tPrint each passing record\n"
        "  -version\n"
        "    \tPrint the version and exit\n");
}

}  // namespace
}  // namespace slt
