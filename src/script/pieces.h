#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "core/record.h"

namespace slt {

// A buffer of script bytes: a piece as read, with room before it for the bytes that the piece
// before left over, or the lines of a long block still growing.
struct PieceBuffer {
    std::unique_ptr<char[]> mem;
    std::size_t cap = 0;
    std::size_t begin = 0;  // the bytes in use: [begin, end)
    std::size_t end = 0;
    int error = 0;  // the read's errno when it failed
};

// The bytes to work on next: `carried` bytes left over from before, then `fresh` bytes just
// read (none at the end of the file).
struct Piece {
    char* start = nullptr;
    std::size_t carried = 0;
    std::size_t fresh = 0;
};

// Reads a file in pieces: from where it stands to its end, or only the bytes of `range` (by
// position, without moving the file's own). With `ahead` the next piece is read on a thread of
// its own, into one buffer while the caller works on the other: for regular files only, as a
// pipe or a device may block for good, and the caller must be able to stop at once.
class PieceReader {
  public:
    static constexpr std::size_t kPiece = 1 << 20;  // the most one read asks for
    static constexpr std::size_t kRoom = 1 << 16;   // room kept before a piece

    PieceReader(int fd, std::string path, bool ahead, std::optional<ByteSpan> range = {});
    ~PieceReader();  // stops the reading ahead and waits for it
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece, with `carry` (bytes at the end of the piece before that are still
    // needed, or none) right before it. Not to be asked for again after the end or an error.
    Result<Piece> next(std::string_view carry);

  private:
    void readAhead();
    void fill(PieceBuffer& b);
    PieceBuffer* take();
    void giveBack(PieceBuffer* b);
    Piece joined(PieceBuffer* got, std::string_view carry);

    int fd_;
    std::string path_;
    bool positioned_ = false;  // reads `range_` by position
    ByteSpan range_;           // what is left of it: read by the filling side only
    PieceBuffer buffers_[2];
    PieceBuffer* current_ = nullptr;  // the buffer the caller works on

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<PieceBuffer*> free_;    // to read into next
    std::deque<PieceBuffer*> filled_;  // read, in the file's order
    bool stop_ = false;
    std::thread thread_;  // started last, so that it sees everything above
};

}  // namespace slt
