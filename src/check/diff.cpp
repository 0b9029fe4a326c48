#include "check/diff.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "common/quote.h"

namespace slt {

namespace {

constexpr std::string_view kIndent = "      ";
constexpr std::size_t kMaxLines = 20;
// Beyond this many edits or row comparisons the middle of the lists is shown as removed, then
// added: the search for a shortest edit costs time that grows with the lists' length times
// the number of edits, and memory that grows with the square of that number.
constexpr std::size_t kMaxEdits = 500;
constexpr std::size_t kMaxComparisons = std::size_t{1} << 21;

enum class Op : char { Keep = ' ', Del = '-', Add = '+' };

// One step of the edit script: `a` is the row of `want` it keeps or removes (else the next
// one), `b` the row of `got` it keeps or adds (else the next one).
struct Edit {
    Op op;
    std::size_t a;
    std::size_t b;
};

using RowsEqual = std::function<bool(std::size_t a, std::size_t b)>;

// The furthest-reaching paths of a shortest edit of the middle (n rows against m), one array
// of positions per number of edits; empty when the search goes past its limits.
std::vector<std::vector<long>> searchEdits(std::size_t from, std::size_t n, std::size_t m,
                                           const RowsEqual& eq) {
    const long cap = static_cast<long>(std::min(n + m, kMaxEdits));
    const long off = cap + 1;
    std::vector<long> v(static_cast<std::size_t>(2 * off + 1), 0);
    std::vector<std::vector<long>> trace;
    const auto N = static_cast<long>(n), M = static_cast<long>(m);
    std::size_t comparisons = 0;
    for (long d = 0; d <= cap; ++d) {
        trace.push_back(v);
        for (long k = -d; k <= d; k += 2) {
            const auto at = [&](long kk) -> long& { return v[static_cast<std::size_t>(kk + off)]; };
            long x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            long y = x - k;
            while (x < N && y < M && ++comparisons <= kMaxComparisons &&
                   eq(from + static_cast<std::size_t>(x), from + static_cast<std::size_t>(y))) {
                ++x;
                ++y;
            }
            if (comparisons > kMaxComparisons) return {};
            at(k) = x;
            if (x >= N && y >= M) return trace;
        }
    }
    return {};
}

// Appends the edits of `rev` in reverse, the rows removed in each run of changes first, as
// `diff -u` shows them.
void appendRemovedFirst(const std::vector<Edit>& rev, std::vector<Edit>& out) {
    for (auto run = rev.rbegin(); run != rev.rend();) {
        auto end = std::find_if(run, rev.rend(), [](const Edit& e) { return e.op == Op::Keep; });
        if (run == end) {
            out.push_back(*run++);
            continue;
        }
        const std::size_t a = run->a, b = run->b;  // where the run starts on each side
        const auto first = out.insert(out.end(), run, end);
        const auto adds =
            std::stable_partition(first, out.end(), [](const Edit& e) { return e.op == Op::Del; });
        for (auto e = first; e != adds; ++e)
            e->b = b;
        for (auto e = adds; e != out.end(); ++e)
            e->a = a + static_cast<std::size_t>(adds - first);
        run = end;
    }
}

// The edits of the middle rows [from, from + n) of want against [from, from + m) of got.
void editMiddle(std::size_t from, std::size_t n, std::size_t m, const RowsEqual& eq,
                std::vector<Edit>& out) {
    const auto trace = searchEdits(from, n, m, eq);
    if (trace.empty()) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({Op::Del, from + i, from});
        for (std::size_t j = 0; j < m; ++j)
            out.push_back({Op::Add, from + n, from + j});
        return;
    }
    const long off = static_cast<long>(trace[0].size() / 2);
    std::vector<Edit> rev;
    long x = static_cast<long>(n), y = static_cast<long>(m);
    auto row = [from](long i) { return from + static_cast<std::size_t>(i); };
    for (long d = static_cast<long>(trace.size()) - 1; d >= 0; --d) {
        const auto& v = trace[static_cast<std::size_t>(d)];
        const auto at = [&](long kk) { return v[static_cast<std::size_t>(kk + off)]; };
        const long k = x - y;
        const long pk = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const long px = at(pk), py = px - pk;
        for (; x > px && y > py; --x, --y)
            rev.push_back({Op::Keep, row(x - 1), row(y - 1)});
        if (d == 0) break;
        if (x == px) {
            rev.push_back({Op::Add, row(x), row(y - 1)});
        } else {
            rev.push_back({Op::Del, row(x - 1), row(y)});
        }
        x = px;
        y = py;
    }
    appendRemovedFirst(rev, out);
}

// A shortest edit script of n rows wanted into m rows got (past kMaxEdits, a short one).
std::vector<Edit> editScript(std::size_t n, std::size_t m, const RowsEqual& eq) {
    std::size_t head = 0, tail = 0;
    while (head < n && head < m && eq(head, head))
        ++head;
    while (tail < n - head && tail < m - head && eq(n - 1 - tail, m - 1 - tail))
        ++tail;
    std::vector<Edit> out;
    for (std::size_t i = 0; i < head; ++i)
        out.push_back({Op::Keep, i, i});
    editMiddle(head, n - head - tail, m - head - tail, eq, out);
    for (std::size_t i = tail; i > 0; --i)
        out.push_back({Op::Keep, n - i, m - i});
    return out;
}

// "-3,2" in a hunk's head: the first row (1-based; the row before when there is none) and
// the count, left out when it is 1.
std::string rangeText(char sign, std::size_t start, std::size_t count) {
    std::string s(1, sign);
    s += std::to_string(count == 0 ? start : start + 1);
    if (count != 1) s += "," + std::to_string(count);
    return s;
}

struct RowText {
    std::span<const std::string_view> want;
    std::span<const std::string> got;
    std::size_t width;

    template <class T>
    static std::string join(std::span<const T> vals, std::size_t row, std::size_t width) {
        std::string s;
        for (std::size_t k = 0; k < width; ++k) {
            if (k > 0) s += " | ";
            s += diffValue(vals[row * width + k]);
        }
        return s;
    }
    std::string operator()(const Edit& e) const {
        return e.op == Op::Add ? join(got, e.b, width) : join(want, e.a, width);
    }
};

// The hunks of the edit script: unchanged rows only next to a change.
std::string rowDiff(const std::vector<Edit>& edits, const RowText& rows) {
    std::vector<bool> shown(edits.size(), false);
    std::size_t changes = 0;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (edits[i].op == Op::Keep) continue;
        ++changes;
        for (std::size_t j = i == 0 ? 0 : i - 1; j <= i + 1 && j < edits.size(); ++j)
            shown[j] = true;
    }
    std::string out;
    std::size_t lines = 0, changesShown = 0;
    for (std::size_t i = 0; i < edits.size() && lines + 2 <= kMaxLines; ++i) {
        if (!shown[i]) continue;
        std::size_t end = i, a = 0, b = 0;
        for (; end < edits.size() && shown[end]; ++end) {
            if (edits[end].op != Op::Add) ++a;
            if (edits[end].op != Op::Del) ++b;
        }
        out += "\n" + std::string(kIndent) + "@@ " + rangeText('-', edits[i].a, a) + " " +
               rangeText('+', edits[i].b, b) + " @@";
        ++lines;
        for (; i < end && lines < kMaxLines; ++i, ++lines) {
            out += "\n" + std::string(kIndent) + static_cast<char>(edits[i].op) + rows(edits[i]);
            if (edits[i].op != Op::Keep) ++changesShown;
        }
        i = end - 1;
    }
    if (const std::size_t more = changes - changesShown; more > 0) {
        out += "\n" + std::string(kIndent) + "\u2026 and " + std::to_string(more) + " more " +
               (more == 1 ? "row differs" : "rows differ");
    }
    return out;
}

// "first difference at value 4: want "z", got nothing"
std::string firstDifference(std::span<const std::string_view> want,
                            std::span<const std::string> got, ValueMatch match) {
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && match(want[i], got[i]))
        ++i;
    const std::string w = i < want.size() ? quote(want[i]) : "nothing";
    const std::string g = i < got.size() ? quote(got[i]) : "nothing";
    return "\n" + std::string(kIndent) + "first difference at value " + std::to_string(i + 1) +
           ": want " + w + ", got " + g;
}

std::string countOf(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " value" : " values");
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string diffValue(std::string_view v) {
    const bool control = std::any_of(v.begin(), v.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (v.empty() || isSpace(v.front()) || isSpace(v.back()) || control ||
        v.find(" | ") != std::string_view::npos) {
        return quote(v);
    }
    return std::string(v);
}

std::string mismatchDiff(std::span<const std::string_view> want, std::span<const std::string> got,
                         std::size_t width, ValueMatch match) {
    width = std::max<std::size_t>(width, 1);
    std::string out = std::string(kIndent) + "want " + countOf(want.size()) + ", got " +
                      std::to_string(got.size()) + " (" + std::to_string(width) + " per row)";
    if (want.size() % width != 0 || got.size() % width != 0)
        return out + firstDifference(want, got, match);
    const RowsEqual eq = [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < width; ++k) {
            if (!match(want[a * width + k], got[b * width + k])) return false;
        }
        return true;
    };
    return out + rowDiff(editScript(want.size() / width, got.size() / width, eq),
                         RowText{want, got, width});
}

}  // namespace slt
