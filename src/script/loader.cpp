#include "script/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/fd.h"
#include "script/cleanup.h"
#include "script/reader.h"

namespace slt {

namespace {

constexpr std::size_t kPiece = 1 << 20;

// The bytes read and not yet done with: the rest of a line, and the lines of a block that has
// not ended. It grows only when one block is larger than it.
class Window {
  public:
    char* data() { return data_.get(); }
    std::size_t filled = 0;    // bytes in the window
    std::uint64_t offset = 0;  // script offset of the window's first byte

    std::size_t room() const { return cap_ - filled; }

    // Makes room, keeping the bytes from `keep` on: drops the bytes before it, or grows when
    // there are none. Returns how far the kept bytes moved in memory; `dropped` tells how
    // many bytes left the front.
    std::ptrdiff_t makeRoom(const char* keep, std::size_t& dropped) {
        dropped = static_cast<std::size_t>(keep - data_.get());
        if (dropped == 0) {
            auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
            std::memcpy(bigger.get(), data_.get(), filled);
            const std::ptrdiff_t delta = bigger.get() - data_.get();
            data_ = std::move(bigger);
            cap_ *= 2;
            return delta;
        }
        std::memmove(data_.get(), keep, filled - dropped);
        filled -= dropped;
        offset += dropped;
        return -static_cast<std::ptrdiff_t>(dropped);
    }

  private:
    std::size_t cap_ = kPiece;
    std::unique_ptr<char[]> data_ = std::make_unique_for_overwrite<char[]>(kPiece);
};

// Opens the script and notes what file it is, so that a rewrite can tell later whether it
// changed; room for the whole text is made at once when it is kept.
Result<UniqueFd> openStamped(const std::string& path, bool keepWhole, ScriptText& text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(pathError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
    text.stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode, S_ISREG(st.st_mode)};
    text.kept = keepWhole;
    if (keepWhole && text.stamp.regular) text.whole.reserve(static_cast<std::size_t>(st.st_size));
    return fd;
}

}  // namespace

Result<LoadedScript> loadScript(const std::string& path, LoadOptions opts) {
    const bool keepWhole = opts.keepWhole;
    LoadedScript out;
    auto fd = openStamped(path, keepWhole, out.text);
    if (!fd) return std::unexpected(std::move(fd.error()));

    Window win;
    CreatedObjects created;
    std::int64_t skips = 0;
    const RecordSink plan = [&](const Record& rec) {
        created.add(rec);
        ++out.records;
        if (rec.skip) {
            ++skips;
            return true;
        }
        // The block is still in the window: keep its bytes for the run.
        const char* at = win.data() + (rec.block.offset - win.offset);
        out.toRun.push_back({rec.block, rec.blockLine, skips, out.kept.size(), rec.hashThreshold});
        out.kept.append(at, rec.block.length);
        skips = 0;
        return true;
    };
    const PassedSink passed = [&](const PassedBlock& b) {
        if (b.kind == PassedBlock::Kind::Unrecognised)
            out.unrecognised.push_back({b.line, std::string(b.firstLine), out.toRun.size()});
    };
    Reader reader(path, plan, Walk::SkippedQueriesBare, opts.findUnrecognised ? &passed : nullptr);
    LineFeeder feeder(reader);
    reader.setBase(win.data(), 0);
    std::size_t fed = 0;  // bytes of the window already fed
    for (bool atEnd = false; !atEnd;) {
        if (win.room() == 0) {
            const char* pending = reader.pendingStart();
            std::size_t dropped = 0;
            const std::ptrdiff_t delta =
                win.makeRoom(pending != nullptr ? pending : win.data() + fed, dropped);
            fed -= dropped;
            reader.moved(delta, win.data(), win.offset);
        }
        const ssize_t n = ::read(fd->get(), win.data() + win.filled, win.room());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        atEnd = n == 0;
        if (keepWhole) out.text.whole.append(win.data() + win.filled, static_cast<std::size_t>(n));
        win.filled += static_cast<std::size_t>(n);
        out.bytes += static_cast<std::uint64_t>(n);
        auto rest = feeder.feed(win.data() + fed, win.data() + win.filled, atEnd);
        if (!rest) return std::unexpected(std::move(rest.error()));
        fed = static_cast<std::size_t>(*rest - win.data());
    }
    feeder.finish();
    out.trailingSkips = skips;
    out.dropStatements = created.dropStatements();
    return out;
}

}  // namespace slt
