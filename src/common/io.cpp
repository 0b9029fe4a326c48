#include "common/io.h"

#include <unistd.h>

#include <cerrno>

namespace slt {

void writeAll(int fd, std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace slt
