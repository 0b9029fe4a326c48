/*
 * Turns errno values into lower-cased reason texts and joins them into "<op> <path>: <reason>"
 * messages.
 */
#include "common/error.h"

#include <cctype>
#include <cstring>

namespace slt {

std::string errnoText(int err) {
    char buf[256];
    std::string s = strerror_r(err, buf, sizeof buf);
    // A first word of two capitals is left as it is.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    }
    return s;
}

Error pathError(std::string_view op, std::string_view path, int err) {
    std::string t;
    t.reserve(op.size() + path.size() + 40);
    t.append(op).append(" ").append(path).append(": ").append(errnoText(err));
    return Error(std::move(t));
}

}  // namespace slt
