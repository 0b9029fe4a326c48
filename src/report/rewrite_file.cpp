#include "report/rewrite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/fd.h"
#include "common/io.h"

namespace slt {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// A temporary file that is removed again unless it was renamed into place.
class TempFile {
  public:
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // A new file beside `target`, named after it.
    static Result<std::unique_ptr<TempFile>> besideOf(const std::string& target) {
        const std::size_t slash = target.rfind('/');
        std::string name =
            target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".rewrite-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(pathError("create", name, errno));
        return std::unique_ptr<TempFile>(new TempFile(std::move(name), fd));
    }

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    Result<void> close() {
        if (::close(fd_.release()) != 0) return std::unexpected(pathError("close", path_, errno));
        return {};
    }
    Result<void> renameOver(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return std::unexpected(pathError("rename", target, errno));
        path_.clear();
        return {};
    }

  private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    UniqueFd fd_;
};

Result<void> writeWhole(int fd, std::string_view s, const std::string& path) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("write", path, errno));
        }
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool sameState(const struct stat& now, const FileStamp& read) {
    return now.st_dev == read.dev && now.st_ino == read.ino && now.st_size == read.size &&
           now.st_mtim.tv_sec == read.mtime.tv_sec && now.st_mtim.tv_nsec == read.mtime.tv_nsec;
}

// True when the file at `path` is a regular file that holds exactly `text`.
Result<bool> holdsExactly(const std::string& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(pathError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != text.size()) return false;
    bool same = true;
    auto read = readPieces(fd.get(), path, [&](std::string_view piece) {
        same = text.starts_with(piece);
        text.remove_prefix(same ? piece.size() : 0);
        return same;
    });
    if (!read) return std::unexpected(read.error());
    return same && text.empty();
}

// Fills the temporary file: the content, the target's permission bits and, where the system
// lets us, its owner; then on disk before it takes the target's name.
Result<FileId> fill(TempFile& tmp, const struct stat& target, std::string_view content) {
    if (auto ok = writeWhole(tmp.fd(), content, tmp.path()); !ok)
        return std::unexpected(ok.error());
    // The owner and group stay where the system allows it (for the superuser, or a group of
    // ours); elsewhere the new file is ours, as any editor would leave it.
    (void)::fchown(tmp.fd(), target.st_uid, target.st_gid);
    if (::fchmod(tmp.fd(), target.st_mode & 07777) != 0)
        return std::unexpected(pathError("chmod", tmp.path(), errno));
    if (::fsync(tmp.fd()) != 0) return std::unexpected(pathError("sync", tmp.path(), errno));
    struct stat st {};
    if (::fstat(tmp.fd(), &st) != 0) return std::unexpected(pathError("stat", tmp.path(), errno));
    if (auto ok = tmp.close(); !ok) return std::unexpected(ok.error());
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace

Result<FileId> replaceFile(const std::string& path, const ScriptText& read,
                           std::string_view content) {
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) return std::unexpected(pathError("resolve", path, errno));
    const std::string target(real.get());
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0) return std::unexpected(pathError("stat", target, errno));
    if (!S_ISREG(now.st_mode)) return std::unexpected(Error("not a regular file"));
    const Error changed("changed since it was read");
    if (!sameState(now, read.stamp)) return std::unexpected(changed);

    auto tmp = TempFile::besideOf(target);
    if (!tmp) return std::unexpected(tmp.error());
    auto id = fill(**tmp, now, content);
    if (!id) return id;
    // Last, the bytes: an edit may keep the size and put the time back (cp -p, touch -r).
    auto same = holdsExactly(target, read.whole);
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::unexpected(changed);
    if (auto ok = (*tmp)->renameOver(target); !ok) return std::unexpected(ok.error());
    return id;
}

}  // namespace slt
