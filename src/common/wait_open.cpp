#include "common/wait_open.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

namespace slt {

bool waitReadable(int fd, int wakeFd) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const nfds_t count = wakeFd >= 0 ? 2 : 1;
        const int n = ::poll(p, count, -1);
        if (n < 0 && errno != EINTR) return true;  // the read reports what is wrong
        if (n <= 0) continue;
        if (count == 2 && p[1].revents != 0) return false;
        if (p[0].revents != 0) return true;
    }
}

Result<UniqueFd> openForReading(const std::string& path, int wakeFd) {
    // Without O_NONBLOCK, opening a FIFO waits in the kernel until a writer opens it, and a
    // signal handler installed with SA_RESTART does not end that wait.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::unexpected(pathError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
    if (S_ISFIFO(st.st_mode) && !waitReadable(fd.get(), wakeFd)) {
        return std::unexpected(pathError("open", path, EINTR));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(pathError("open", path, errno));
    }
    return fd;
}

}  // namespace slt
