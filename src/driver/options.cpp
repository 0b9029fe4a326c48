/*
 * Turns command-line arguments into an Options value and builds the usage listing, both driven by
 * one alphabetical table of option definitions. Each definition pairs a name and kind with two
 * functions. Its setter parses the text and either stores it or returns a reason. Its shower
 * renders a default for the listing. parseOptions starts from the given defaults, walks the
 * arguments, looks each option up in the table and applies its setter, and only after every
 * argument is taken checks the options that must or must not go together and the named paths. The
 * comma-split accessors and workers() read the stored text fields each time they are called.
 */
#include "driver/options.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/pattern.h"
#include "common/quote.h"
#include "driver/option_values.h"

namespace slt {

namespace {

// The kind decides three things: whether a missing value is taken from the next argument (every
// kind but Flag), which type word follows the name in the usage listing, and which error wording
// setOption uses.
enum class Kind { Text, Int, Flag, Duration };

// Stores a value given as text into the options; returns the reason when it is not valid.
using Setter = std::string (*)(Options&, std::string_view);
// The value as the usage listing shows a default; empty when it is empty, zero or off.
using Shower = std::string (*)(const Options&);

// One row of the option table; set and show point at plain functions, most of them template
// instances bound to one Options member, which lets the whole table be constexpr.
struct OptionDef {
    std::string_view name;
    Kind kind;
    std::string_view help;
    Setter set;
    Shower show;
};

template <std::string Options::*field>
std::string showText(const Options& o) {
    return (o.*field).empty() ? "" : quote(o.*field);
}

template <bool Options::*field>
std::string showFlag(const Options& o) {
    return o.*field ? "true" : "";
}

// Zero counts as no default, so with the built-in defaults -slowest (0) shows nothing while
// -pg-port shows 5432.
template <std::int64_t Options::*field>
std::string showInt(const Options& o) {
    return o.*field != 0 ? std::to_string(o.*field) : "";
}

std::string showNothing(const Options&) {
    return {};
}

// This shower has no empty case of its own, so the listing shows whatever text durationValueText
// gives for the default.
std::string showTimeout(const Options& o) {
    return durationValueText(o.timeout);
}

template <std::string Options::*field>
std::string setText(Options& o, std::string_view v) {
    o.*field = std::string(v);
    return {};
}

// A flag given without a value reaches here as "true" from parseOptions; an explicit value must be
// one that parseBoolValue accepts.
template <bool Options::*field>
std::string setFlag(Options& o, std::string_view v) {
    const auto b = parseBoolValue(v);
    if (!b) return "parse error";
    o.*field = *b;
    return {};
}

// `least` is the smallest value allowed: 1 for -j and 0 for -slowest; kNoLeast lets -pg-port take
// any value that parses. Example: -j 0 parses but fails with "must be at least 1".
template <std::int64_t Options::*field, std::int64_t least>
std::string setInt(Options& o, std::string_view v) {
    std::int64_t n = 0;
    switch (parseIntValue(v, n)) {
        case IntError::Syntax:
            return "parse error";
        case IntError::Range:
            return "value out of range";
        case IntError::None:
            break;
    }
    if (n < least) return "must be at least " + std::to_string(least);
    o.*field = n;
    return {};
}

// The expression is compiled only to check it; the text is what gets stored, and a bad pattern
// reports the compiler's own message.
template <std::string Options::*field>
std::string setPattern(Options& o, std::string_view v) {
    const std::string expr(v);
    if (auto p = Pattern::compile(expr); !p) return p.error().text();
    o.*field = expr;
    return {};
}

// Both halves must parse as whole numbers with 1 <= K <= N, so "2/3" stores {2, 3}, while "0/3",
// "4/3", "3" and "a/3" all fail; a shard set here therefore never has N == 0, the value that marks
// an unsplit run.
std::string setShard(Options& o, std::string_view v) {
    const std::size_t slash = v.find('/');
    std::int64_t k = 0, n = 0;
    if (slash == std::string_view::npos || parseIntValue(v.substr(0, slash), k) != IntError::None ||
        parseIntValue(v.substr(slash + 1), n) != IntError::None || k < 1 || k > n) {
        return "want K/N with 1 <= K <= N";
    }
    o.shard = {k, n};
    return {};
}

// Zero and negative durations are refused, so a timeout set through this setter is positive.
std::string setTimeout(Options& o, std::string_view v) {
    const auto d = parseDurationValue(v);
    if (!d) return "parse error";
    if (d->count() <= 0) return "must be positive";
    o.timeout = *d;
    return {};
}

// Engine names, comma-separated; none of them empty.
std::string setLabel(Options& o, std::string_view v) {
    // Rejects any value whose comma split would hold an empty name: "a,b" passes, while "", ",a",
    // "a," and "a,,b" fail.
    if (v.empty() || v.front() == ',' || v.back() == ',' || v.find(",,") != std::string_view::npos)
        return "empty name in the list";
    o.label = std::string(v);
    return {};
}

// A lower bound that every int64 meets, for Int options with no minimum.
constexpr std::int64_t kNoLeast = std::numeric_limits<std::int64_t>::min();

// Alphabetical order, as the usage listing shows them.
constexpr std::array<OptionDef, 26> kOptions{{
    {"color", Kind::Flag, "Colour the terminal output (a non-empty NO_COLOR turns it off)",
     setFlag<&Options::color>, showFlag<&Options::color>},
    {"dir", Kind::Text, "Directory containing .test files", setText<&Options::dir>,
     showText<&Options::dir>},
    {"file", Kind::Text, "Single .test file to run (overrides -dir)", setText<&Options::file>,
     showText<&Options::file>},
    {"j", Kind::Int,
     "Scripts to run at once, each worker on a database of its own (default: one per -url "
     "address or -pg-db name)",
     setInt<&Options::jobs, 1>, showNothing},
    {"junit", Kind::Text, "Write a JUnit XML report to this file", setText<&Options::junit>,
     showText<&Options::junit>},
    {"label", Kind::Text,
     "Further engine names, comma-separated, that skipif and onlyif lines match", setLabel,
     showText<&Options::label>},
    {"list", Kind::Flag, "Print the scripts the run would run, one a line, and exit",
     setFlag<&Options::list>, showFlag<&Options::list>},
    {"log", Kind::Text, "File to write failures to ('' to disable)", setText<&Options::log>,
     showText<&Options::log>},
    {"pg", Kind::Flag, "Use PostgreSQL wire protocol instead of HTTP", setFlag<&Options::pg>,
     showFlag<&Options::pg>},
    {"pg-db", Kind::Text, "PostgreSQL database name", setText<&Options::pgDb>,
     showText<&Options::pgDb>},
    {"pg-host", Kind::Text, "PostgreSQL server host", setText<&Options::pgHost>,
     showText<&Options::pgHost>},
    {"pg-port", Kind::Int, "PostgreSQL server port", setInt<&Options::pgPort, kNoLeast>,
     showInt<&Options::pgPort>},
    {"progress", Kind::Flag, "Draw the live progress line", setFlag<&Options::progress>,
     showFlag<&Options::progress>},
    {"rerun-failed", Kind::Flag, "Run only the scripts that the failure log (-log) names as failed",
     setFlag<&Options::rerunFailed>, showFlag<&Options::rerunFailed>},
    {"rewrite", Kind::Flag, "Write the actual results of failing queries into the scripts",
     setFlag<&Options::rewrite>, showFlag<&Options::rewrite>},
    {"run", Kind::Text,
     "Run only the scripts whose path matches this regular expression (POSIX extended: | ( ) "
     "[ ] . * + ? ^ $)",
     setPattern<&Options::run>, showText<&Options::run>},
    {"shard", Kind::Text, "Run only part K of N of the scripts (K/N)", setShard, showNothing},
    {"skip", Kind::Text, "Skip scripts whose path matches this POSIX extended regular expression",
     setPattern<&Options::skip>, showText<&Options::skip>},
    {"slowest", Kind::Int, "After the summary, list the N slowest records",
     setInt<&Options::slowest, 0>, showInt<&Options::slowest>},
    {"stop", Kind::Flag, "Stop on first failure", setFlag<&Options::stop>,
     showFlag<&Options::stop>},
    {"strict", Kind::Flag,
     "Fail unrecognised blocks and statement headers, column counts that differ from the type "
     "string, and scripts without records",
     setFlag<&Options::strict>, showFlag<&Options::strict>},
    {"timeout", Kind::Duration, "Time limit of each statement and query", setTimeout, showTimeout},
    {"trusted", Kind::Flag,
     "Let scripts run shell commands, read environment variables and include files outside "
     "the run's folders",
     setFlag<&Options::trusted>, showFlag<&Options::trusted>},
    {"url", Kind::Text, "Ordwyn server URL", setText<&Options::url>, showText<&Options::url>},
    {"v", Kind::Flag, "Print each passing record", setFlag<&Options::verbose>,
     showFlag<&Options::verbose>},
    {"version", Kind::Flag, "Print the version and exit", setFlag<&Options::version>,
     showFlag<&Options::version>},
}};

// Linear, exact-match lookup over the table; "help" and "h" are not in it, so parseOptions handles
// them when this returns null.
const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& d : kOptions) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// The first element of `items` that is given again later.
const std::string* firstRepeated(const std::vector<std::string>& items) {
    // Compares each item with every later one, so the first item whose value recurs is returned:
    // for {"a", "b", "a"} that is the "a" at index 0. An empty or all-distinct list gives null.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (std::find(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, items.end(), items[i]) !=
            items.end()) {
            return &items[i];
        }
    }
    return nullptr;
}

// Two workers on one database, or on one server, would see each other's tables.
std::string checkDistinctWorkers(const Options& o) {
    // splitCommas keeps empty pieces, so a value such as "x,," counts as naming the empty address
    // or database twice.
    const std::vector<std::string> given = o.pg ? o.databases() : o.urls();
    const std::string* twice = firstRepeated(given);
    if (twice == nullptr) return {};
    return (o.pg ? "-pg-db names the database " : "-url names the address ") + quote(*twice) +
           " twice: each worker needs " + (o.pg ? "a database" : "a server") + " of its own";
}

// The options that only make sense together, and the lists that must be long enough.
std::string checkCombination(const Options& o) {
    // The rules are checked in this order and only the first one that fails is reported.
    if (o.rerunFailed && o.shard.n > 0) {
        return "-rerun-failed cannot be used with -shard: each machine's failure log is its own";
    }
    if (o.rerunFailed && o.log.empty()) return "-rerun-failed needs a failure log: -log is empty";
    if (std::string why = checkDistinctWorkers(o); !why.empty()) return why;
    // Only an explicit -j is checked; without it workers() takes one worker per name, which
    // matches the count given.
    if (o.jobs > 0) {
        const std::size_t given = o.pg ? o.databases().size() : o.urls().size();
        // Example: -url a,b -j 3 gives 2 < 3 and fails; -pg -pg-db x -j 4 passes because a single
        // database name means scratch databases are made, while -pg -pg-db x,y -j 4 fails.
        const bool scratch = o.pg && given == 1;  // one database: scratch ones are made
        if (!scratch && static_cast<std::int64_t>(given) < o.jobs) {
            return "-j " + std::to_string(o.jobs) + " needs " + std::to_string(o.jobs) +
                   (o.pg ? " database names in -pg-db, got " : " addresses in -url, got ") +
                   std::to_string(given);
        }
    }
    return {};
}

// Sets the option's value; the parser's message when the value is not valid.
std::string setOption(const OptionDef& d, std::string_view name, std::string_view value,
                      Options& o) {
    // The setter's reason is empty on success; otherwise it is wrapped with the quoted value and
    // the option name, e.g. -color=maybe yields an "invalid boolean value" message ending in ":
    // parse error".
    const std::string why = d.set(o, value);
    if (why.empty()) return {};
    if (d.kind == Kind::Flag) {
        return "invalid boolean value " + quote(value) + " for -" + std::string(name) + ": " + why;
    }
    return "invalid value " + quote(value) + " for flag -" + std::string(name) + ": " + why;
}

// Scripts named on the command line are the run list: no other option may say where the
// scripts come from.
std::string checkNamedPaths(const Options& o, bool fileOrDir) {
    if (o.paths.empty()) return {};
    if (fileOrDir) return "scripts named on the command line cannot be used with -file or -dir";
    if (o.rerunFailed) {
        return "scripts named on the command line cannot be used with -rerun-failed: it runs "
               "the scripts that the failure log names";
    }
    return {};
}

// Splits at every comma and keeps empty pieces: "a,b" gives {"a", "b"}, "a," gives {"a", ""}, and
// "" gives one empty string, never an empty vector.
std::vector<std::string> splitCommas(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = s.find(',', pos);
        out.emplace_back(s.substr(pos, comma - pos));
        if (comma == std::string_view::npos) return out;
        pos = comma + 1;
    }
}

}  // namespace

std::vector<std::string> Options::urls() const {
    return splitCommas(url);
}

std::vector<std::string> Options::databases() const {
    return splitCommas(pgDb);
}

// Unlike urls() and databases(), an empty -label gives no names rather than one empty name.
std::vector<std::string> Options::labels() const {
    return label.empty() ? std::vector<std::string>{} : splitCommas(label);
}

std::string nameRoot(const Options& o) {
    // Only when the scripts come from searching -dir is that folder the root; -rerun-failed, -file
    // or named paths each make it empty.
    return o.rerunFailed || !o.file.empty() || !o.paths.empty() ? std::string() : o.dir;
}

std::int64_t Options::workers() const {
    if (jobs > 0) return jobs;
    // Without -j the count is the number of comma-split pieces, so the built-in single address or
    // database gives one worker.
    return static_cast<std::int64_t>(pg ? databases().size() : urls().size());
}

ParsedOptions parseOptions(std::span<const std::string_view> args, const Options& defaults) {
    ParsedOptions r;
    // Options start as the caller's defaults and each setter overwrites its field, so a repeated
    // option keeps its last value; paths only accumulate.
    r.options = defaults;
    // Records the failure and returns the result built so far, so every error path can end with
    // `return malformed(...)`.
    auto malformed = [&r](std::string msg) {
        r.outcome = ParsedOptions::Outcome::Malformed;
        r.message = std::move(msg);
        return r;
    };
    std::size_t i = 0;
    bool fileOrDir = false;
    while (i < args.size()) {
        const std::string_view s = args[i];
        // A lone "-" or any argument not starting with a dash is a path, and parsing continues
        // after it, so options may follow paths.
        if (s.size() < 2 || s[0] != '-') {
            r.options.paths.emplace_back(args[i++]);
            continue;
        }
        std::size_t dashes = 1;
        if (s[1] == '-') {
            dashes = 2;
            // Everything after "--" is taken as a path, even arguments that begin with a dash.
            if (s.size() == 2) {  // "--" ends the options
                r.options.paths.insert(r.options.paths.end(), args.begin() + i + 1, args.end());
                break;
            }
        }
        std::string_view name = s.substr(dashes);
        // Rejects forms such as "---x", "-=x" and "--=x"; apart from this, one dash and two dashes
        // behave the same.
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return malformed("bad flag syntax: " + std::string(s));
        }
        ++i;
        bool hasValue = false;
        std::string_view value;
        // Splits "name=value" at the first "="; an empty value after "=" still counts as given, so
        // "-dir=" sets an empty directory instead of taking the next argument.
        if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const OptionDef* d = findOption(name);
        // Remembers whether -file or -dir appeared at all, even with a value equal to the default,
        // for checkNamedPaths after the loop.
        if (d != nullptr && (d->name == "file" || d->name == "dir")) fileOrDir = true;
        if (d == nullptr) {
            // Help is answered at once, ignoring later arguments and skipping the combination
            // checks; an invalid option earlier on the command line has already ended parsing as
            // Malformed.
            if (name == "help" || name == "h") {
                r.outcome = ParsedOptions::Outcome::Help;
                return r;
            }
            return malformed("flag provided but not defined: -" + std::string(name));
        }
        // A flag never consumes the next argument, so "-color false" sets color and makes "false"
        // a path; other kinds take the next argument whatever it looks like, so "-dir -v" sets dir
        // to "-v".
        if (d->kind == Kind::Flag) {
            if (!hasValue) value = "true";
        } else if (!hasValue) {
            if (i >= args.size()) return malformed("flag needs an argument: -" + std::string(name));
            value = args[i++];
        }
        if (std::string why = setOption(*d, name, value, r.options); !why.empty())
            return malformed(why);
    }
    // The combination checks run once every option is set, so the order of options on the command
    // line does not affect them.
    if (std::string why = checkCombination(r.options); !why.empty()) return malformed(why);
    if (std::string why = checkNamedPaths(r.options, fileOrDir); !why.empty())
        return malformed(why);
    return r;
}

std::string usageText(std::string_view program, const Options& defaults) {
    std::string out = "Usage of " + std::string(program) + ":\n";
    for (const OptionDef& d : kOptions) {
        std::string line = "  -" + std::string(d.name);
        // Every kind but Flag adds a type word, so only a one-letter flag such as "  -v" stays
        // within 4 characters and keeps its help on the same line.
        if (d.kind == Kind::Text) line += " string";
        if (d.kind == Kind::Int) line += " int";
        if (d.kind == Kind::Duration) line += " duration";
        // A short entry keeps its help text on the same line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        line += d.help;
        // An empty shower result means no default is shown; -j and -shard never show one.
        if (const std::string def = d.show(defaults); !def.empty()) {
            line += " (default " + def + ")";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace slt
