#include "script/pieces.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace slt {

PieceReader::PieceReader(int fd, std::string path, bool ahead, std::optional<ByteSpan> range)
    : fd_(fd),
      path_(std::move(path)),
      positioned_(range.has_value()),
      range_(range.value_or(ByteSpan{})) {
    free_ = {&buffers_[0], &buffers_[1]};
    if (!ahead) return;
    try {
        thread_ = std::thread([this] { readAhead(); });
    } catch (const std::system_error&) {
        // No thread to be had: the file is read when asked for instead.
    }
}

PieceReader::~PieceReader() {
    {
        const std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Result<Piece> PieceReader::next(std::string_view carry) {
    PieceBuffer* got = take();
    if (got->error != 0) {
        const int err = got->error;
        giveBack(got);
        return std::unexpected(pathError("read", path_, err));
    }
    return joined(got, carry);
}

void PieceReader::readAhead() {
    for (;;) {
        PieceBuffer* b = nullptr;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
            if (stop_) return;
            b = free_.front();
            free_.pop_front();
        }
        fill(*b);
        const bool last = b->error != 0 || b->end == b->begin;
        {
            const std::lock_guard lock(mu_);
            filled_.push_back(b);
        }
        cv_.notify_all();
        if (last) return;
    }
}

// One read, of up to a piece, into `b` after its room.
void PieceReader::fill(PieceBuffer& b) {
    if (b.mem == nullptr) {
        b.cap = kRoom + kPiece;
        b.mem = std::make_unique_for_overwrite<char[]>(b.cap);
    }
    b.begin = b.end = kRoom;
    b.error = 0;
    for (;;) {
        char* to = b.mem.get() + kRoom;
        const ssize_t n = positioned_
                              ? ::pread(fd_, to, std::min<std::uint64_t>(kPiece, range_.length),
                                        static_cast<off_t>(range_.offset))
                              : ::read(fd_, to, kPiece);
        if (n >= 0) {
            b.end += static_cast<std::size_t>(n);
            range_.offset += static_cast<std::uint64_t>(n);
            range_.length -= positioned_ ? static_cast<std::uint64_t>(n) : 0;
            return;
        }
        if (errno != EINTR) {
            b.error = errno;
            return;
        }
    }
}

PieceBuffer* PieceReader::take() {
    if (!thread_.joinable()) {
        PieceBuffer* b = free_.front();
        free_.pop_front();
        fill(*b);
        return b;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !filled_.empty(); });
    PieceBuffer* b = filled_.front();
    filled_.pop_front();
    return b;
}

void PieceReader::giveBack(PieceBuffer* b) {
    {
        const std::lock_guard lock(mu_);
        free_.push_back(b);
    }
    cv_.notify_all();
}

// Puts the carry and the fresh bytes of `got` side by side, copying the fewer bytes: a short
// carry (the rest of a line, a block of a few lines) moves into the room before the piece; a
// long one (a block larger than the room) stays, and the piece joins it, so that a block of
// any size costs only one copy of each byte and a doubling now and then.
Piece PieceReader::joined(PieceBuffer* got, std::string_view carry) {
    const std::size_t fresh = got->end - got->begin;
    if (current_ == nullptr || carry.size() <= got->begin) {
        got->begin -= carry.size();
        if (!carry.empty()) std::memcpy(got->mem.get() + got->begin, carry.data(), carry.size());
        if (current_ != nullptr) giveBack(current_);
        current_ = got;
        return {got->mem.get() + got->begin, carry.size(), fresh};
    }
    PieceBuffer& cur = *current_;
    auto at = static_cast<std::size_t>(carry.data() - cur.mem.get());  // the carry ends at cur.end
    if (cur.cap - cur.end < fresh) {
        if (at > 0 && cur.cap >= carry.size() + fresh) {
            std::memmove(cur.mem.get(), carry.data(), carry.size());
        } else {
            std::size_t cap = cur.cap;
            while (cap < carry.size() + fresh)
                cap *= 2;
            auto bigger = std::make_unique_for_overwrite<char[]>(cap);
            std::memcpy(bigger.get(), carry.data(), carry.size());
            cur.mem = std::move(bigger);
            cur.cap = cap;
        }
        at = 0;
    }
    std::memcpy(cur.mem.get() + at + carry.size(), got->mem.get() + got->begin, fresh);
    cur.begin = at;
    cur.end = at + carry.size() + fresh;
    giveBack(got);
    return {cur.mem.get() + at, carry.size(), fresh};
}

}  // namespace slt
