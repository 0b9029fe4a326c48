#include "check/sort.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace slt {

namespace {

// Column by column, byte-wise (unsigned bytes, a proper prefix first); on a tie the row
// with fewer values first.
template <class T>
bool rowLess(std::span<T> a, std::span<T> b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        int c = std::string_view(a[k]).compare(std::string_view(b[k]));
        if (c != 0) return c < 0;
    }
    return a.size() < b.size();
}

// The first eight bytes of a text as a number that orders like the bytes (shorter texts
// padded with zero bytes): rows whose keys differ compare without looking further.
std::uint64_t prefixKey(std::string_view s) {
    std::uint64_t k = 0;
    const std::size_t n = std::min<std::size_t>(s.size(), 8);
    for (std::size_t i = 0; i < 8; ++i) {
        k = (k << 8) | (i < n ? static_cast<unsigned char>(s[i]) : 0U);
    }
    return k;
}

template <class T>
struct KeyedRow {
    std::uint64_t key;  // of the row's first value
    std::span<T> row;
};

// The rows of `vals`, as views into it, in sorted order.
template <class T>
std::vector<std::span<T>> sortedRows(std::span<T> vals, std::int64_t ncols) {
    const std::size_t n = vals.size();
    // A width beyond the value count makes one row of everything.
    const std::size_t width =
        static_cast<std::uint64_t>(ncols) >= n ? n : static_cast<std::size_t>(ncols);

    std::vector<KeyedRow<T>> keyed;
    keyed.reserve(n / width + (n % width != 0 ? 1 : 0));
    for (std::size_t i = 0; i < n; i += width) {
        keyed.push_back({prefixKey(vals[i]), vals.subspan(i, std::min(width, n - i))});
    }
    // Equal keys say nothing (the texts may differ after eight bytes, or in length).
    std::sort(keyed.begin(), keyed.end(), [](const KeyedRow<T>& a, const KeyedRow<T>& b) {
        if (a.key != b.key) return a.key < b.key;
        return rowLess<T>(a.row, b.row);
    });
    std::vector<std::span<T>> rows;
    rows.reserve(keyed.size());
    for (const auto& k : keyed)
        rows.push_back(k.row);
    return rows;
}

// The values of `vals` in sorted row order: moved out when T is not const, copied when it is.
template <class T>
std::vector<std::remove_const_t<T>> sortRowsOf(std::span<T> vals, std::int64_t ncols) {
    std::vector<std::remove_const_t<T>> out;
    out.reserve(vals.size());
    if (ncols < 1 || vals.empty()) {
        for (T& v : vals)
            out.push_back(std::move(v));
        return out;
    }
    for (const auto& row : sortedRows(vals, ncols)) {
        for (T& v : row)
            out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

std::vector<std::string> sortRows(std::span<const std::string> vals, std::int64_t ncols) {
    return sortRowsOf(vals, ncols);
}

std::vector<std::string_view> sortRows(std::span<const std::string_view> vals, std::int64_t ncols) {
    return sortRowsOf(vals, ncols);
}

std::vector<std::string> sortRowsMoving(std::vector<std::string>&& vals, std::int64_t ncols) {
    return sortRowsOf(std::span<std::string>(vals), ncols);
}

}  // namespace slt
