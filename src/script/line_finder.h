#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text.h"

namespace slt {

// Two masks of 64 bytes, bit k for byte k: its line feeds, and the bytes that, leading a line,
// make it other than printable ASCII led by something other than '#'.
struct ChunkMasks {
    std::uint64_t newlines = 0;
    std::uint64_t unusual = 0;
};

inline ChunkMasks chunkMasks(const char* p) {
    ChunkMasks m;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i printable = _mm_set1_epi8('!');
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Bytes from 0x80 compare as negative: below '!' too.
        const __m128i odd =
            _mm_or_si128(_mm_cmplt_epi8(chunk, printable), _mm_cmpeq_epi8(chunk, hash));
        const auto nlBits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, nl)));
        const auto oddBits = static_cast<unsigned>(_mm_movemask_epi8(odd));
        m.newlines |= static_cast<std::uint64_t>(nlBits) << (16 * k);
        m.unusual |= static_cast<std::uint64_t>(oddBits) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        m.newlines |= static_cast<std::uint64_t>(b == '\n') << k;
        m.unusual |= static_cast<std::uint64_t>(b < '!' || b >= 0x80 || b == '#') << k;
    }
#endif
    return m;
}

// What passing over ordinary lines gave: where the lines passed over end, how many there
// were, and whether one of them, or the line still open where the pass ended, is too long.
struct OrdinaryRun {
    const char* end;
    std::int64_t lines = 0;
    bool tooLong = false;
};

// Finds the line feeds of a text in order, 64 bytes at a time: lines are short, so a search
// that starts over at every line costs more than the lines themselves. It can also pass over
// a run of lines by their lead bytes alone, without looking at them one by one.
class NewlineFinder {
  public:
    NewlineFinder(const char* p, const char* end) : base_(p), end_(end) { load(); }

    // The next line feed, or the end of the text.
    const char* next() {
        while (m_.newlines == 0) {
            if (!advance()) return end_;
        }
        const int i = __builtin_ctzll(m_.newlines);
        m_.newlines &= m_.newlines - 1;
        return base_ + i;
    }

    // Passes over whole lines from `start`, the start of the line after the last line feed
    // found, for as long as each is led by printable ASCII other than '#', after blanks and
    // tabs if any. A line that has no line feed yet is never passed over.
    OrdinaryRun skipOrdinary(const char* start, std::size_t maxLine) {
        OrdinaryRun run{start};
        auto at = start - base_;
        if (at == 64) {
            if (!advance()) return run;
            at = 0;
        }
        std::uint64_t starts = (m_.newlines << 1) | (std::uint64_t{1} << at);
        for (;;) {
            std::uint64_t stops = starts & m_.unusual;
            while (stops != 0 && indentedOrdinary(base_ + __builtin_ctzll(stops)))
                stops &= stops - 1;
            const std::uint64_t ended =
                stops == 0 ? m_.newlines : m_.newlines & lowBits(__builtin_ctzll(stops));
            if (ended != 0) {
                if (static_cast<std::size_t>(base_ + __builtin_ctzll(ended) - run.end) > maxLine) {
                    run.tooLong = true;
                    return run;
                }
                run.lines += popcount(ended);
                run.end = base_ + (64 - __builtin_clzll(ended));
                m_.newlines &= ~ended;
            }
            if (stops != 0) return run;
            const char* chunkEnd = std::min(base_ + 64, end_);
            if (ended == 0 && static_cast<std::size_t>(chunkEnd - run.end) > maxLine) {
                run.tooLong = true;  // the line still open is too long already
                return run;
            }
            const std::uint64_t carry = ended >> 63;
            if (!advance()) return run;
            starts = (m_.newlines << 1) | carry;
        }
    }

  private:
    static std::uint64_t lowBits(int n) { return (std::uint64_t{1} << n) - 1; }
    static int popcount(std::uint64_t x) {
#if defined(__POPCNT__)
        return __builtin_popcountll(x);
#else
        x -= (x >> 1) & 0x5555555555555555;
        x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
        return static_cast<int>((x * 0x0101010101010101) >> 56);
#endif
    }

    // True when the line at `p` is led by blanks and tabs and then by printable ASCII other
    // than '#': indented SQL, as ordinary as the lines that are not indented.
    bool indentedOrdinary(const char* p) const {
        const char* q = p;
        while (q < end_ && (*q == ' ' || *q == '\t'))
            ++q;
        return q != p && q < end_ && *q != '#' && text::plainByte(*q);
    }

    // Moves to the next 64 bytes; false when there are none.
    bool advance() {
        if (end_ - base_ <= 64) return false;
        base_ += 64;
        load();
        return true;
    }

    void load() {
        const auto left = end_ - base_;
        if (left >= 64) {
            m_ = chunkMasks(base_);
        } else {
            char tail[64] = {};
            std::memcpy(tail, base_, static_cast<std::size_t>(std::max<std::ptrdiff_t>(left, 0)));
            m_ = chunkMasks(tail);
        }
    }

    const char* base_;
    const char* end_;
    ChunkMasks m_;  // the line feeds not yet found, and the unusual bytes, of the 64 at base_
};

}  // namespace slt
