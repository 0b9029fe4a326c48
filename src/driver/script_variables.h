#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/script.h"

namespace slt {

// The variables of one script's run: the environment (only when trusted) and the built-ins
// "__TEST_DIR__" (a fresh empty folder, made when first used and removed with its contents at
// the end of the script), "__DATABASE__" and "__NOW__" (nanoseconds since the epoch).
class ScriptVariables {
  public:
    ScriptVariables(bool trusted, std::string_view database)
        : trusted_(trusted), database_(database) {}
    ~ScriptVariables();
    ScriptVariables(const ScriptVariables&) = delete;
    ScriptVariables& operator=(const ScriptVariables&) = delete;

    // `text` with its variables replaced; the error is the failure message, naming the
    // unset variable (and -trusted when that is why it is unset).
    std::expected<std::string, std::string> substitute(std::string_view text);

    // The statements that drop what the script creates, its SQL read as it will be sent.
    std::vector<std::string> dropStatements(const LoadedScript& script);

  private:
    std::optional<std::string> lookup(std::string_view name);

    bool trusted_;
    std::string database_;
    std::filesystem::path testDir_;
};

}  // namespace slt
