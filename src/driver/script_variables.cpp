/*
 * Resolves script variables and works out the cleanup statements with them applied. substitute
 * hands lookup to the shared substitution routine and turns an unresolved name into a failure
 * message, and dropStatements reuses substitute. The __TEST_DIR__ folder lives from its first
 * lookup until the object is destroyed.
 */
#include "driver/script_variables.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <system_error>

#include "script/cleanup.h"
#include "script/substitution.h"

namespace slt {

ScriptVariables::~ScriptVariables() {
    if (testDir_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor; they are
    // ignored.
    std::filesystem::remove_all(testDir_, ec);
}

std::optional<std::string> ScriptVariables::lookup(std::string_view name) {
    if (name == "__TEST_DIR__") {
        if (testDir_.empty()) {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / "slt-test.XXXXXX").string();
            // mkdtemp fills in the XXXXXX in place. On failure the variable reads as unset, and
            // substitute names the folder as the cause.
            if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
            testDir_ = tmpl;
        }
        return testDir_.string();
    }
    if (name == "__DATABASE__") return database_;
    if (name == "__NOW__") {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
    if (!trusted_) return std::nullopt;
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::expected<std::string, std::string> ScriptVariables::substitute(std::string_view text) {
    auto done = substituteVariables(text, [this](std::string_view n) { return lookup(n); });
    if (done) return done;
    const std::string& name = done.error();
    std::string why = "variable " + name + " is not set";
    if (name == "__TEST_DIR__") {
        why = "cannot make the folder of __TEST_DIR__";
    } else if (!trusted_ && std::getenv(name.c_str()) != nullptr) {
        why += " (environment variables are read only with -trusted)";
    }
    return std::unexpected(why);
}

std::vector<std::string> ScriptVariables::dropStatements(const LoadedScript& script) {
    std::vector<Record> records;
    std::deque<std::string> sent;
    bool changed = false;
    for (const Step& s : script.steps) {
        if (s.kind != StepKind::Record || !s.record.isStatement()) continue;
        Record r = s.record;
        if (r.substitute && r.sql.find('$') != std::string_view::npos) {
            if (auto text = substitute(r.sql)) {
                changed = changed || *text != r.sql;
                // A deque keeps earlier strings in place as new ones are added, so r.sql, which
                // views them, stays valid. A failed substitution leaves the text as written.
                r.sql = sent.emplace_back(std::move(*text));
            }
        }
        records.push_back(r);
    }
    // When no text changed, the drops worked out at load time already fit.
    if (!changed) return script.dropStatements;
    // The records marked skip are not steps: what they create is dropped as read.
    std::vector<std::string> drops = cleanupStatements(records);
    for (const std::string& d : script.dropStatements)
        if (std::find(drops.begin(), drops.end(), d) == drops.end()) drops.push_back(d);
    return drops;
}

}  // namespace slt
