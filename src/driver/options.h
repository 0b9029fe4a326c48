#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// Part K of N of the run list; N == 0 when the run is not split.
struct Shard {
    std::int64_t k = 0;
    std::int64_t n = 0;
};

// The options of a run, as the command line gives them; never changed once parsed.
struct Options {
    std::string url = "http://localhost:8080";  // one or more addresses, comma-separated
    bool pg = false;
    std::string pgHost = "localhost";
    std::int64_t pgPort = 5432;
    std::string pgDb = "ordwyn";  // one or more names, comma-separated
    std::string dir = "testdata/sqllogictest";
    std::string file;
    bool verbose = false;
    bool stop = false;
    std::string log = "sqllogictest-failures.log";

    std::int64_t jobs = 0;  // -j; 0 when not given
    std::string junit;
    Shard shard;
    bool color = true;
    bool progress = true;
    std::int64_t slowest = 0;
    bool version = false;
    bool rewrite = false;
    bool strict = false;
    std::chrono::nanoseconds timeout = std::chrono::seconds(120);
    std::string run;
    std::string skip;
    bool rerunFailed = false;
    bool list = false;               // -list: print the run list and end
    std::vector<std::string> paths;  // scripts and folders named on the command line, in order
    std::string label;               // -label: further engine names, comma-separated
    bool trusted = false;  // scripts may run commands, read the environment, include anywhere

    // The addresses of -url, or the names of -pg-db, split at commas.
    std::vector<std::string> urls() const;
    std::vector<std::string> databases() const;
    std::vector<std::string> labels() const;
    // How many workers run scripts at once: -j, else one per address or database name.
    std::int64_t workers() const;
};

// The folder that the scripts of the run were found in, when they were found by searching
// -dir; empty when the run list comes from -file, named paths or the failure log.
std::string nameRoot(const Options& o);

struct ParsedOptions {
    enum class Outcome { Run, Help, Malformed };
    Outcome outcome = Outcome::Run;
    Options options;
    std::string message;  // the parser's message when Malformed
};

// Parses the arguments after the program name, starting from `defaults`. Options take one or
// two dashes; values follow as the next argument or after "="; flags stand alone or take
// "=true"/"=false". Other arguments are paths to run, and so is every argument after "--".
// Values that do not parse, bad patterns and options that cannot go together are Malformed.
ParsedOptions parseOptions(std::span<const std::string_view> args, const Options& defaults = {});

// "Usage of <program>:" and one entry per option, in alphabetical order.
std::string usageText(std::string_view program, const Options& defaults = {});

}  // namespace slt
