/*
 * Wraps POSIX calls for whole-stream writing and reading, for detecting and opening files that are
 * neither regular nor folders, and for resolving symbolic-link chains. writeAll and readPieces
 * loop until the data is used up, retrying calls that a signal interrupts (EINTR). isSpecialFile
 * follows links through stat. openSpecialFile opens such a file without waiting and then switches
 * the descriptor back to blocking mode. followLinks works one link at a time with lstat and
 * readlink and never cleans the path it builds.
 */
#include "common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace slt {

void writeAll(int fd, std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        // After a short write, p and n move past the bytes taken, so the next call resumes at the
        // first unwritten byte. After EINTR, the same call is repeated unchanged.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

Result<void> readPieces(int fd, const std::string& path,
                        const std::function<bool(std::string_view)>& take) {
    // Each view passed to take points into this 64 KiB stack buffer, so it is valid only during
    // that call: the next read overwrites it.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        // The end of the file (n == 0) and an early stop by take both end with success, so take
        // cannot report an error through this result.
        if (n == 0 || !take(std::string_view(buf, static_cast<std::size_t>(n)))) return {};
    }
}

bool isSpecialFile(const std::string& path) {
    struct stat st {};
    // A missing path or any stat failure gives false. Because stat follows links, a link to a FIFO
    // counts as special.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Result<UniqueFd> openSpecialFile(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO that has no reader fail with ENXIO rather than block.
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(pathError("open", path, errno));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(pathError("open", path, errno));
    return fd;
}

std::string followLinks(std::string path) {
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        // A link's st_size is the length of its target; 4096 is used when lstat reports none. The
        // extra byte lets a reply that fills the buffer be recognised as possibly cut off.
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        // On an error, or on a target that may have been truncated, the chain stops and the last
        // name reached is returned.
        if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return path;
        to.resize(static_cast<std::size_t>(n));
        // A relative link is read from the folder that holds it.
        const std::size_t slash = path.rfind('/');
        // For example, "/a/b/l" pointing at "../c" becomes "/a/b/../c", left uncleaned. An
        // absolute target replaces the path, and a bare name with a relative target gives the
        // target as it stands.
        path =
            to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return path;
}

}  // namespace slt
