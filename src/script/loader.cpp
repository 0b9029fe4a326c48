#include "script/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fd.h"
#include "script/cleanup.h"
#include "script/pieces.h"
#include "script/reader.h"

namespace slt {

namespace {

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

// A stretch of the script that starts at a line: the whole file from where it stands, or the
// bytes of `span` by position. `ahead` reads it ahead on a thread of its own.
struct Stretch {
    std::optional<ByteSpan> span;
    bool ahead = false;
};

// The threshold of the records of a stretch read before its first "hash-threshold": the one
// in force where the stretch begins, known only once the stretch before has been walked.
constexpr std::int64_t kInherited = -1;

// What walking a stretch gives: what the script gets from it, with its lines numbered from 1,
// and what it passes on to the stretch after it.
struct Walked {
    LoadedScript part;
    CreatedObjects created;
    Reader::Carried carried;
    std::int64_t lines = 0;
};

Result<Walked> walk(int fd, const std::string& path, const Stretch& st, Reader::Carried start,
                    const LoadOptions& opts, std::string* whole) {
    Walked w;
    LoadedScript& out = w.part;
    std::int64_t skips = 0;
    const char* base = nullptr;  // where the bytes being fed start, and their offset
    std::uint64_t baseOffset = st.span ? st.span->offset : 0;
    const RecordSink plan = [&](const Record& rec) {
        w.created.add(rec);
        ++out.records;
        if (rec.skip) {
            ++skips;
            return true;
        }
        // The block is still in memory: keep its bytes for the run.
        const char* at = base + (rec.block.offset - baseOffset);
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
    reader.resume(start);
    LineFeeder feeder(reader);
    PieceReader pieces(fd, path, st.ahead, st.span);
    std::string_view carry;  // the bytes still needed: the pending block, or the unfed rest
    std::size_t fedInCarry = 0;
    for (bool atEnd = false; !atEnd;) {
        auto piece = pieces.next(carry);
        if (!piece) return std::unexpected(std::move(piece.error()));
        const char* fresh = piece->start + piece->carried;
        if (base == nullptr) {
            reader.setBase(piece->start, baseOffset);
        } else {
            reader.moved(piece->start - carry.data(), piece->start, baseOffset);
        }
        base = piece->start;
        atEnd = piece->fresh == 0;
        if (whole != nullptr) whole->append(fresh, piece->fresh);
        out.bytes += piece->fresh;
        const char* end = fresh + piece->fresh;
        auto rest = feeder.feed(piece->start + fedInCarry, end, atEnd);
        if (!rest) return std::unexpected(std::move(rest.error()));
        const char* pending = reader.pendingStart();
        const char* keep = pending != nullptr ? pending : *rest;
        baseOffset += static_cast<std::uint64_t>(keep - piece->start);
        carry = {keep, static_cast<std::size_t>(end - keep)};
        fedInCarry = static_cast<std::size_t>(*rest - keep);
    }
    feeder.finish();
    out.trailingSkips = skips;
    w.carried = reader.carried();
    w.lines = feeder.nextNum() - 1;
    return w;
}

// Adds to `into` what walking the stretch right after its own gave.
void append(Walked& into, Walked&& next) {
    LoadedScript& a = into.part;
    LoadedScript& b = next.part;
    a.bytes += b.bytes;
    const std::int64_t lines = std::exchange(into.lines, into.lines + next.lines);
    if (into.carried.done) return;  // a halt: nothing after it counts but its lines' lengths
    for (UnrecognisedBlock& u : b.unrecognised) {
        u.line += lines;
        u.recordsBefore += a.toRun.size();
        a.unrecognised.push_back(std::move(u));
    }
    if (!b.toRun.empty()) b.toRun.front().skippedBefore += a.trailingSkips;
    a.trailingSkips = b.toRun.empty() ? a.trailingSkips + b.trailingSkips : b.trailingSkips;
    for (RunnableRecord r : b.toRun) {
        r.blockLine += lines;
        r.kept += a.kept.size();
        if (r.hashThreshold == kInherited) r.hashThreshold = into.carried.threshold;
        a.toRun.push_back(r);
    }
    a.kept += b.kept;
    a.records += b.records;
    into.created.add(next.created);
}

// Where the script can be cut in two with no block across the cut: the start of the line after
// the first empty line from `near` on. None when there is none in the next few megabytes (a
// block that large is walked whole).
std::optional<std::uint64_t> cutAt(int fd, std::uint64_t near) {
    constexpr std::uint64_t kLookFor = std::uint64_t{4} << 20;
    std::string buf(std::size_t{1} << 16, '\0');
    for (std::uint64_t at = near; at < near + kLookFor;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
        if (n < 3) return std::nullopt;
        const std::string_view s(buf.data(), static_cast<std::size_t>(n));
        for (std::size_t i = s.find('\n'); i != std::string_view::npos; i = s.find('\n', i + 1)) {
            std::size_t j = i + 1;  // the line after this line feed: empty, or a lone "\r"
            if (j < s.size() && s[j] == '\r') ++j;
            if (j < s.size() && s[j] == '\n') return at + j + 1;
        }
        at += static_cast<std::uint64_t>(n) - 2;  // "\n\r\n" may stand across the end
    }
    return std::nullopt;
}

// Walks the stretches before and after `cut` at once, the later one on a thread of its own
// that guesses what the earlier one passes on: no skip asked for, and a threshold that is
// filled in afterwards. A skip asked for across the cut, which is rare, walks the later
// stretch again.
Result<Walked> walkHalves(int fd, const std::string& path, std::uint64_t cut,
                          const LoadOptions& opts) {
    const Stretch first{ByteSpan{0, cut}};
    const Stretch second{ByteSpan{cut, std::numeric_limits<std::uint64_t>::max() - cut}};
    Result<Walked> later = std::unexpected(Error());
    std::thread thread;
    try {
        thread = std::thread(
            [&] { later = walk(fd, path, second, {.threshold = kInherited}, opts, nullptr); });
    } catch (const std::system_error&) {
        return walk(fd, path, {ByteSpan{0, std::numeric_limits<std::uint64_t>::max()}}, {}, opts,
                    nullptr);
    }
    Result<Walked> early = walk(fd, path, first, {}, opts, nullptr);
    thread.join();
    if (!early) return early;
    if (early->carried.skipNext && !early->carried.done)
        later = walk(fd, path, second, early->carried, opts, nullptr);
    if (!later) return later;
    append(*early, std::move(*later));
    return early;
}

}  // namespace

Result<LoadedScript> loadScript(const std::string& path, LoadOptions opts) {
    ScriptText text;
    auto fd = openStamped(path, opts.keepWhole, text);
    if (!fd) return std::unexpected(std::move(fd.error()));
    const auto size = static_cast<std::uint64_t>(text.stamp.size);
    std::optional<std::uint64_t> cut;
    if (text.stamp.regular && !opts.keepWhole && size >= opts.splitFrom)
        cut = cutAt(fd->get(), opts.splitNear != 0 ? opts.splitNear : size / 2);
    // Otherwise a regular file of more than a piece is read ahead while it is walked.
    const Stretch whole{std::nullopt, text.stamp.regular && size > PieceReader::kPiece};
    auto walked = cut && *cut < size ? walkHalves(fd->get(), path, *cut, opts)
                                     : walk(fd->get(), path, whole, {}, opts,
                                            opts.keepWhole ? &text.whole : nullptr);
    if (!walked) return std::unexpected(std::move(walked.error()));
    LoadedScript out = std::move(walked->part);
    out.text = std::move(text);
    out.dropStatements = walked->created.dropStatements();
    return out;
}

}  // namespace slt
