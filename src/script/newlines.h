#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace slt {

// Finds the line feeds of a text in order, 64 bytes at a time: lines are short, so a search
// that starts over at every line costs more than the lines themselves.
class NewlineFinder {
  public:
    NewlineFinder(const char* p, const char* end) : base_(p), end_(end) { load(); }

    // The next line feed, or the end of the text.
    const char* next() {
        while (mask_ == 0) {
            if (end_ - base_ <= 64) return end_;
            base_ += 64;
            load();
        }
        const int i = __builtin_ctzll(mask_);
        mask_ &= mask_ - 1;
        return base_ + i;
    }

  private:
    void load() {
        const auto left = end_ - base_;
        if (left >= 64) {
            mask_ = maskOf(base_);
        } else {
            char tail[64] = {};
            std::memcpy(tail, base_, static_cast<std::size_t>(std::max<std::ptrdiff_t>(left, 0)));
            mask_ = maskOf(tail);
        }
    }

    static std::uint64_t maskOf(const char* p) {
#if defined(__SSE2__)
        const __m128i nl = _mm_set1_epi8('\n');
        std::uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, nl)));
            m |= static_cast<std::uint64_t>(bits) << (16 * k);
        }
        return m;
#else
        std::uint64_t m = 0;
        for (int k = 0; k < 64; ++k)
            m |= static_cast<std::uint64_t>(p[k] == '\n') << k;
        return m;
#endif
    }

    const char* base_;
    const char* end_;
    std::uint64_t mask_ = 0;
};

}  // namespace slt
