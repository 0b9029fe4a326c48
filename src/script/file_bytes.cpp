#include "script/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/fd.h"
#include "common/wait_open.h"

namespace slt {

namespace {

// Reads up to `want` bytes at the end of `s`, growing it; the count read, 0 at the end.
Result<std::size_t> readMore(int fd, const std::string& path, std::string& s, std::size_t want) {
    const std::size_t had = s.size();
    if (s.capacity() < had + want) s.reserve(std::max(2 * s.capacity(), had + want));
    ssize_t n = 0;
    s.resize_and_overwrite(had + want, [&](char* p, std::size_t) {
        do {
            n = ::read(fd, p + had, want);
        } while (n < 0 && errno == EINTR);
        return had + static_cast<std::size_t>(n < 0 ? 0 : n);
    });
    if (n < 0) return std::unexpected(pathError("read", path, errno));
    return static_cast<std::size_t>(n);
}

// Asks for the memory of a large text to be backed by huge pages where the system allows it:
// a page fault per 2 MiB rather than per 4 KiB as the file's bytes are copied in.
void preferHugePages(std::string& s) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (s.capacity() < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(s.data());
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + s.capacity()) & ~(kHuge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

Result<void> readRegular(int fd, const std::string& path, std::size_t size, std::string& out) {
    out.reserve(size);
    preferHugePages(out);
    while (out.size() < size) {
        auto n = readMore(fd, path, out, size - out.size());
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;  // it shrank since it was looked at
    }
    return {};
}

// Reads a pipe or a device to its end, checking the length of each line as its bytes come.
Result<void> readStream(int fd, const std::string& path, std::string& out, int wakeFd) {
    constexpr std::size_t kStep = std::size_t{1} << 16;
    std::size_t lineStart = 0;  // where the line that has not ended yet starts
    for (;;) {
        const std::size_t from = out.size();
        if (!waitReadable(fd, wakeFd)) return std::unexpected(pathError("read", path, EINTR));
        auto n = readMore(fd, path, out, kStep);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return {};
        const char* p = out.data() + from;
        const char* end = out.data() + out.size();
        while (const auto* nl = static_cast<const char*>(
                   std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            if (static_cast<std::size_t>(nl - out.data()) - lineStart > kMaxLineBytes)
                return std::unexpected(lineTooLong());
            p = nl + 1;
            lineStart = static_cast<std::size_t>(p - out.data());
        }
        if (out.size() - lineStart > kMaxLineBytes) return std::unexpected(lineTooLong());
    }
}

}  // namespace

Error lineTooLong() {
    return Error("line scanner: token too long");
}

Result<void> readScriptFile(const std::string& path, ScriptText& out, int wakeFd) {
    auto opened = openForReading(path, wakeFd);
    if (!opened) return std::unexpected(std::move(opened.error()));
    UniqueFd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
    out.stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode, S_ISREG(st.st_mode)};
    out.whole.clear();
    if (out.stamp.regular)
        return readRegular(fd.get(), path, static_cast<std::size_t>(st.st_size), out.whole);
    return readStream(fd.get(), path, out.whole, wakeFd);
}

}  // namespace slt
