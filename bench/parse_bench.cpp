// Script reading speed: a generated script of realistic records, walked by the reader, and
// for comparison the plain count of its line feeds.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/cleanup.h"
#include "script/parser.h"

namespace {

std::string makeScript(std::size_t bytes) {
    std::string s;
    s.reserve(bytes + 1024);
    for (std::size_t i = 0; s.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
            case 0:
                s +=
                    "statement ok\nINSERT INTO t1(e,c,b,d,a) VALUES(" + n + ",104,102,101,103)\n\n";
                break;
            case 1:
                s += "query III rowsort\nSELECT a, b, c FROM t1\n WHERE a > " + n +
                     "\n   AND b < 1000\n----\n" + n + "\n17\n" + n + "\n\n";
                break;
            case 2:
                s += "skipif mysql\nquery I nosort label-" + std::to_string(i % 10) +
                     "\nSELECT count(*) FROM t1 WHERE c > " + n +
                     "\n----\n30 values hashing to 3c13dee48d9356ae19af2515e05e6b54\n\n";
                break;
            case 3:
                s += "# a comment about record " + n +
                     "\nonlyif mysql\nstatement ok\nCREATE TABLE t" + std::to_string(i % 20) +
                     " (a INTEGER, b INTEGER)\n\n";
                break;
            default:
                s += "query T valuesort\nSELECT 'x" + n + "' FROM t1\n----\nx" + n + "\n\n";
        }
    }
    return s;
}

const std::string& script() {
    static const std::string s = makeScript(64 << 20);
    return s;
}

void BM_WalkRecords(benchmark::State& state) {
    const std::string& s = script();
    std::size_t records = 0;
    for (auto _ : state) {
        records = 0;
        auto ok = slt::forEachRecord("bench.test", s, [&records](const slt::Record& r) {
            benchmark::DoNotOptimize(r.sql.data());
            ++records;
            return true;
        });
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_WalkRecords)->Unit(benchmark::kMillisecond);

// What the file runner does before sending anything: one walk that finds what the script
// creates and keeps the records to run.
void BM_PlanScript(benchmark::State& state) {
    const std::string& s = script();
    for (auto _ : state) {
        slt::CreatedObjects created;
        std::vector<slt::ByteSpan> keep;
        auto ok = slt::forEachRecord(
            "bench.test", s,
            [&](const slt::Record& r) {
                created.add(r);
                if (!r.skip) keep.push_back(r.block);
                return true;
            },
            slt::Walk::SkippedQueriesBare);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(keep.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_PlanScript)->Unit(benchmark::kMillisecond);

// Reading every record that runs again from its block, as a script's run does.
void BM_ReadAgain(benchmark::State& state) {
    const std::string& s = script();
    std::vector<std::pair<slt::ByteSpan, std::int64_t>> blocks;
    (void)slt::forEachRecord("bench.test", s, [&](const slt::Record& r) {
        if (!r.skip) blocks.emplace_back(r.block, r.blockLine);
        return true;
    });
    for (auto _ : state) {
        slt::BlockReader reader("bench.test");
        for (const auto& [block, line] : blocks) {
            benchmark::DoNotOptimize(reader.read(
                std::string_view(s).substr(block.offset, block.length), block.offset, line));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ReadAgain)->Unit(benchmark::kMillisecond);

void BM_CountLineFeeds(benchmark::State& state) {
    const std::string& s = script();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* p = s.data();
        const char* end = p + s.size();
        while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++lines;
            p = static_cast<const char*>(nl) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_CountLineFeeds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
