/*
 * Turns an argument vector into server options, or into an exit status with text to print, and
 * builds the usage text both outcomes share. parseOptions skips the program name and accepts only
 * --port and --db, written as "--name value" or "--name=value". A repeated option overwrites the
 * earlier value.
 */
#include "options.h"

#include <charconv>

namespace slt::refserver {

std::string usage(const std::string& program) {
    return "usage: " + program +
           " [--port N] [--db FILE]\n"
           "\n"
           "Serves POST /query ({\"sql\": \"...\"}) over one SQLite database, on 127.0.0.1.\n"
           "\n"
           "  --port N    TCP port to listen on; 0 picks a free one (default 8080)\n"
           "  --db FILE   SQLite database file (default: a private in-memory database)\n"
           "  -h, --help  show this help\n";
}

namespace {

// from_chars may stop early, so ptr != end rejects trailing text such as "80x".
std::optional<int> parsePort(const std::string& s) {
    int v = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end || v < 0 || v > 65535) return std::nullopt;
    return v;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? "slt-refserver" : args[0];
    ParseResult result;
    // Clears any options so the caller gets no partial configuration.
    auto fail = [&](const std::string& message) {
        result.options.reset();
        result.exitStatus = 2;
        result.err = program + ": " + message + "\n" + usage(program);
        return result;
    };
    Options opts;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns before later arguments are checked, so "--help --bogus" exits 0.
        if (arg == "-h" || arg == "--help" || arg == "-help") {
            result.exitStatus = 0;
            result.out = usage(program);
            return result;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // An '=' form can give an empty value: "--db=" reaches the empty-name check.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--port" && name != "--db") return fail("unknown argument: " + arg);
        if (!value) {
            if (i + 1 >= args.size()) return fail("missing value for " + name);
            // The next argument is taken as the value even if it starts with "--".
            value = args[++i];
        }
        if (name == "--port") {
            const auto port = parsePort(*value);
            if (!port) return fail("invalid port: " + *value);
            opts.port = *port;
        } else {
            if (value->empty()) return fail("empty database file name");
            opts.dbPath = *value;
        }
    }
    result.options = std::move(opts);
    return result;
}

}  // namespace slt::refserver
