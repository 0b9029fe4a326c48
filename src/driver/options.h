#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace slt {

struct Options {
    std::string url = "http://localhost:8080";
    bool pg = false;
    std::string pgHost = "localhost";
    std::int64_t pgPort = 5432;
    std::string pgDb = "ordwyn";
    std::string dir = "testdata/sqllogictest";
    std::string file;
    bool verbose = false;
    bool stop = false;
    std::string log = "sqllogictest-failures.log";
};

struct ParsedOptions {
    enum class Outcome { Run, Help, Malformed };
    Outcome outcome = Outcome::Run;
    Options options;
    std::string message;  // the parser's message when Malformed
};

// Parses the arguments after the program name. Options take one or two dashes; values
// follow as the next argument or after "="; flags stand alone or take "=true"/"=false".
// Parsing stops at the first non-option argument and after "--".
ParsedOptions parseOptions(std::span<const std::string_view> args);

// "Usage of <program>:" and one entry per option, in alphabetical order.
std::string usageText(std::string_view program);

}  // namespace slt
