#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace slt::pg {

// Reads a text from left to right; every reading step either takes what it wants and moves
// on, or takes nothing.
class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool eat(char c) {
        if (done() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool eat(std::string_view w) {
        if (!rest().starts_with(w)) return false;
        i_ += w.size();
        return true;
    }
    // Between minDigits and maxDigits decimal digits.
    std::optional<std::int64_t> number(std::size_t minDigits, std::size_t maxDigits) {
        std::size_t n = 0;
        std::int64_t v = 0;
        while (n < maxDigits && i_ + n < s_.size() && s_[i_ + n] >= '0' && s_[i_ + n] <= '9') {
            v = v * 10 + (s_[i_ + n] - '0');
            ++n;
        }
        if (n < minDigits) return std::nullopt;
        i_ += n;
        return v;
    }
    // Up to maxDigits digits of a fraction (at most 9), as nanoseconds.
    std::optional<int> fraction(std::size_t maxDigits) {
        const std::size_t start = i_;
        const auto v = number(1, maxDigits);
        if (!v) return std::nullopt;
        std::int64_t nanos = *v;
        for (std::size_t n = i_ - start; n < 9; ++n) {
            nanos *= 10;
        }
        return static_cast<int>(nanos);
    }
    // Up to n bytes.
    std::string_view take(std::size_t n) {
        const std::string_view r = s_.substr(std::min(i_, s_.size()), n);
        i_ += r.size();
        return r;
    }
    // The bytes up to the next `stop` or the end.
    std::string_view takeUntil(char stop) {
        const std::string_view r = rest();
        return take(std::min(r.find(stop), r.size()));
    }
    std::string_view rest() const { return s_.substr(std::min(i_, s_.size())); }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace slt::pg
