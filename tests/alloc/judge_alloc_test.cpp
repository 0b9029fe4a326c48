// Counts the heap allocations of rendering and judging: this program replaces the global
// allocation functions, so it is built on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "check/judge.h"
#include "check/render.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace slt {
namespace {

// Heap allocations made by fn().
template <typename Fn>
long allocationsOf(Fn&& fn) {
    const long before = allocations.load();
    fn();
    return allocations.load() - before;
}

TEST(RenderAllocation, ShortValuesOfEveryCommonTypeRenderWithoutAllocating) {
    const std::vector<std::pair<Value, char>> cases = {
        {Value::integer(-1234567890123), 'I'},
        {Value::integer(42), 'R'},
        {Value::real(3.25), 'R'},
        {Value::real(-1.5e300), 'R'},
        {Value::real(7), 'I'},
        {Value::real(0.125), 'T'},
        {Value::text("fifteen chars!!"), 'T'},
        {Value::text("17"), 'I'},
        {Value::text("2.5"), 'R'},
        {Value::absent(), 'T'},
        {Value::boolean(true), 'I'},
    };
    for (const auto& [value, letter] : cases) {
        std::string out;
        EXPECT_EQ(allocationsOf([&] { out = formatValue(value, letter); }), 0)
            << letter << " " << out;
    }
}

// A passing query of `rows` rows of an integer, a real and a text value, in descending order
// (the judge sorts both sides under rowsort and valuesort).
long passingJudgeAllocations(std::size_t rows, SortMode mode) {
    QueryResponse resp;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto n = static_cast<std::int64_t>(rows - i);
        resp.Rows.push_back({Value::integer(n), Value::real(0.5), Value::text("row")});
        lines.push_back(std::to_string(n));
        lines.push_back("0.5");
        lines.push_back("row");
    }
    const std::vector<std::string_view> expected(lines.begin(), lines.end());
    Record rec;
    rec.kind = RecordKind::Query;
    rec.typeStr = "IRT";
    rec.sortMode = mode;
    rec.expected = expected;
    LabelCache labels;
    const Result<QueryResponse> answer(std::move(resp));
    Verdict v;
    const long n = allocationsOf([&] { v = judge(rec, answer, labels); });
    EXPECT_TRUE(v.passed) << rows << " rows: " << v.message;
    return n;
}

TEST(JudgeAllocation, APassingRecordAllocatesNothingPerValue) {
    for (const SortMode mode : {SortMode::NoSort, SortMode::RowSort, SortMode::ValueSort}) {
        const long one = passingJudgeAllocations(1, mode);
        EXPECT_EQ(passingJudgeAllocations(3, mode), one) << static_cast<int>(mode);
        EXPECT_EQ(passingJudgeAllocations(40, mode), one) << static_cast<int>(mode);
    }
}

}  // namespace
}  // namespace slt
