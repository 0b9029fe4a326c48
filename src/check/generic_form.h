#pragma once

#include <string>

#include "core/value.h"

namespace slt {

// The generic text form: "[1 2 3]", "map[a:1 b:x]", "<nil>", "true", date-times as
// "2024-01-02 03:04:05.5 +0100 CET". Nesting of any depth is rendered without recursion.
void appendGenericForm(std::string& out, const Value& v);
std::string genericForm(const Value& v);

}  // namespace slt
