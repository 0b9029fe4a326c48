#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace slt {

// A letter or "_", then letters, digits or "_".
bool isVariableName(std::string_view name);

// The value of a variable; none when it is unset.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `text` with its variables replaced, read left to right: `$NAME` and `${NAME}` become the
// value, `${NAME:default}` the default when the variable is unset; `\$` is a literal `$`.
// `$$` is copied as it stands (both characters), and so is a `$` followed by anything but a
// name start or `{`, and a `${` that is not closed or holds no valid name, so that `$1`, `$$`
// and `$$body$$` keep their meaning. The error is the name of the first unset variable
// without a default.
std::expected<std::string, std::string> substituteVariables(std::string_view text,
                                                            const VariableLookup& lookup);

// A loop's value of NAME.
using LoopValue = std::pair<std::string, std::string>;

// `text` with every `${NAME}` of a loop variable replaced by its value (the last of `values`
// with that name holds); none when it holds none.
std::optional<std::string> replaceLoopValues(std::string_view text,
                                             std::span<const LoopValue> values);

}  // namespace slt
