#pragma once

// Command line of the reference query server.

#include <optional>
#include <string>
#include <vector>

namespace slt::refserver {

struct Options {
    int port = 8080;
    std::string dbPath = ":memory:";  // SQLite file name; the default is a private in-memory db
};

// Outcome of reading the command line: either options to run with, or an exit status
// (0 after --help, 2 for a malformed command line) with the text to print.
struct ParseResult {
    std::optional<Options> options;
    int exitStatus = 0;
    std::string out;  // for standard output (usage after --help)
    std::string err;  // for standard error
};

ParseResult parseOptions(const std::vector<std::string>& args);

std::string usage(const std::string& program);

}  // namespace slt::refserver
