#include "check/render.h"

namespace slt {

std::string formatValue(const Value&, char) { return {}; }

std::vector<std::string> formatResults(const QueryResponse&, std::string_view) { return {}; }

}  // namespace slt
