#include "driver/options.h"

#include <array>
#include <limits>
#include <variant>

#include "common/quote.h"

namespace slt {

namespace {

enum class Kind { Text, Int, Flag };

struct OptionDef {
    std::string_view name;
    Kind kind;
    std::string_view help;
    std::string_view defaultText;  // empty when the default is empty, zero or off
};

// Alphabetical order, as the usage listing shows them.
constexpr std::array<OptionDef, 10> kOptions{{
    {"dir", Kind::Text, "Directory containing .test files", "testdata/sqllogictest"},
    {"file", Kind::Text, "Single .test file to run (overrides -dir)", ""},
    {"log", Kind::Text, "File to write failures to ('' to disable)", "sqllogictest-failures.log"},
    {"pg", Kind::Flag, "Use PostgreSQL wire protocol instead of HTTP", ""},
    {"pg-db", Kind::Text, "PostgreSQL database name", "ordwyn"},
    {"pg-host", Kind::Text, "PostgreSQL server host", "localhost"},
    {"pg-port", Kind::Int, "PostgreSQL server port", "5432"},
    {"stop", Kind::Flag, "Stop on first failure", ""},
    {"url", Kind::Text, "Ordwyn server URL", "http://localhost:8080"},
    {"v", Kind::Flag, "Print each passing record", ""},
}};

const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& d : kOptions) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

bool parseBool(std::string_view s, bool& out) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
        out = true;
        return true;
    }
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        out = false;
        return true;
    }
    return false;
}

// Underscores may only stand between digits (a base prefix counts as a digit).
bool underscoresOK(std::string_view s) {
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    bool hex = false;
    if (s.size() - i >= 2 && s[i] == '0') {
        const char p = static_cast<char>(s[i + 1] | 0x20);
        if (p == 'x' || p == 'b' || p == 'o') {
            i += 2;
            saw = '0';
            hex = p == 'x';
        }
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        const char lc = static_cast<char>(c | 0x20);
        if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

enum class IntError { None, Syntax, Range };

// A whole number with an optional sign and base prefix (0x, 0o, 0b, or a leading 0 for
// octal); underscores may separate digits.
IntError parseInt(std::string_view s0, std::int64_t& out) {
    if (s0.empty()) return IntError::Syntax;
    std::string_view s = s0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return IntError::Syntax;
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 2) {
            base = 8;
            s.remove_prefix(1);
        }
    }
    unsigned __int128 v = 0;
    bool sawDigit = false;
    bool sawUnderscore = false;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            sawUnderscore = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return IntError::Syntax;
        }
        if (d >= base) return IntError::Syntax;
        sawDigit = true;
        v = v * base + d;
        if (v > (static_cast<unsigned __int128>(1) << 64))
            v = static_cast<unsigned __int128>(1) << 64;
    }
    if (!sawDigit) return IntError::Syntax;
    if (sawUnderscore && !underscoresOK(s0)) return IntError::Syntax;
    const auto maxPos = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    if (!neg && v > maxPos) return IntError::Range;
    if (neg && v > maxPos + 1) return IntError::Range;
    out = neg ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v);
    return IntError::None;
}

// Stores a value; returns the error message, empty on success.
std::string setValue(Options& o, const OptionDef& d, std::string_view value) {
    const std::string_view n = d.name;
    if (d.kind == Kind::Flag) {
        bool b = false;
        if (!parseBool(value, b)) {
            return "invalid boolean value " + quote(value) + " for -" + std::string(n) +
                   ": parse error";
        }
        if (n == "pg") o.pg = b;
        if (n == "stop") o.stop = b;
        if (n == "v") o.verbose = b;
        return {};
    }
    if (d.kind == Kind::Int) {
        std::int64_t v = 0;
        const IntError e = parseInt(value, v);
        if (e != IntError::None) {
            return "invalid value " + quote(value) + " for flag -" + std::string(n) + ": " +
                   (e == IntError::Range ? "value out of range" : "parse error");
        }
        o.pgPort = v;
        return {};
    }
    std::string s(value);
    if (n == "dir") o.dir = std::move(s);
    if (n == "file") o.file = std::move(s);
    if (n == "log") o.log = std::move(s);
    if (n == "pg-db") o.pgDb = std::move(s);
    if (n == "pg-host") o.pgHost = std::move(s);
    if (n == "url") o.url = std::move(s);
    return {};
}

}  // namespace

ParsedOptions parseOptions(std::span<const std::string_view> args) {
    ParsedOptions r;
    auto malformed = [&r](std::string msg) {
        r.outcome = ParsedOptions::Outcome::Malformed;
        r.message = std::move(msg);
        return r;
    };
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string_view s = args[i];
        if (s.size() < 2 || s[0] != '-') break;
        std::size_t dashes = 1;
        if (s[1] == '-') {
            dashes = 2;
            if (s.size() == 2) break;  // "--" ends the options
        }
        std::string_view name = s.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return malformed("bad flag syntax: " + std::string(s));
        }
        ++i;
        bool hasValue = false;
        std::string_view value;
        if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const OptionDef* d = findOption(name);
        if (d == nullptr) {
            if (name == "help" || name == "h") {
                r.outcome = ParsedOptions::Outcome::Help;
                return r;
            }
            return malformed("flag provided but not defined: -" + std::string(name));
        }
        if (d->kind == Kind::Flag) {
            if (!hasValue) value = "true";
        } else if (!hasValue) {
            if (i >= args.size()) return malformed("flag needs an argument: -" + std::string(name));
            value = args[i++];
        }
        if (std::string err = setValue(r.options, *d, value); !err.empty()) {
            return malformed(std::move(err));
        }
    }
    return r;
}

std::string usageText(std::string_view program) {
    std::string out = "Usage of " + std::string(program) + ":\n";
    for (const OptionDef& d : kOptions) {
        std::string line = "  -" + std::string(d.name);
        if (d.kind == Kind::Text) line += " string";
        if (d.kind == Kind::Int) line += " int";
        // A short entry keeps its help text on the same line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        line += d.help;
        if (!d.defaultText.empty()) {
            line += d.kind == Kind::Text ? " (default " + quote(d.defaultText) + ")"
                                         : " (default " + std::string(d.defaultText) + ")";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace slt
