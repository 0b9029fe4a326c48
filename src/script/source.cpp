#include "script/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "script/parser.h"

namespace slt {

namespace {

// A buffer that grows by doubling, its bytes not zeroed.
class Growing {
  public:
    explicit Growing(std::size_t cap)
        : data_(std::make_unique_for_overwrite<char[]>(cap)), cap_(cap) {}
    char* end() { return data_.get() + used_; }
    std::size_t room() const { return cap_ - used_; }
    std::size_t used() const { return used_; }
    const char* data() const { return data_.get(); }
    void added(std::size_t n) { used_ += n; }
    void grow() {
        auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
        std::memcpy(bigger.get(), data_.get(), used_);
        data_ = std::move(bigger);
        cap_ *= 2;
    }
    std::unique_ptr<char[]> take() { return std::move(data_); }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t cap_;
    std::size_t used_ = 0;
};

// The length of the line that is still open at the end of [p, end), given `open` bytes of it
// before p.
std::size_t openLineLength(const char* p, const char* end, std::size_t open) {
    const void* last = ::memrchr(p, '\n', static_cast<std::size_t>(end - p));
    if (last == nullptr) return open + static_cast<std::size_t>(end - p);
    return static_cast<std::size_t>(end - static_cast<const char*>(last) - 1);
}

}  // namespace

Result<ScriptText> loadScript(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(pathError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
    FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode, S_ISREG(st.st_mode)};

    const bool sized = stamp.regular && st.st_size > 0;
    Growing buf(sized ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
    std::size_t openLine = 0;  // bytes of the last line read so far
    for (;;) {
        if (buf.room() == 0) buf.grow();
        const ssize_t n = ::read(fd.get(), buf.end(), buf.room());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        if (n == 0) break;
        if (!stamp.regular) {
            // The line feed does not count: a line may hold kMaxLineBytes before it.
            openLine = openLineLength(buf.end(), buf.end() + n, openLine);
            if (openLine > kMaxLineBytes) return std::unexpected(lineTooLong());
        }
        buf.added(static_cast<std::size_t>(n));
    }
    const std::size_t size = buf.used();
    return ScriptText(buf.take(), size, stamp);
}

}  // namespace slt
