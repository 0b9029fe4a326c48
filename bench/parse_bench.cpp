// Script reading speed: a generated script of realistic records, walked by the reader as a
// run reads it and with every record kept, and for comparison the plain count of its line
// feeds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "script/block_walk.h"
#include "script/load.h"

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

// What the file runner does before sending anything: one walk that finds what the script
// creates, counts the records marked skip and makes the steps of the others.
void walk(benchmark::State& state, const slt::ReadOptions& opts) {
    const std::string& s = script();
    std::size_t steps = 0;
    for (auto _ : state) {
        slt::LoadedScript loaded;
        loaded.storage->path = "bench.test";
        auto ok = slt::walkScript(s, opts, loaded);
        benchmark::DoNotOptimize(ok);
        steps = loaded.steps.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.counters["steps"] = static_cast<double>(steps);
}

void BM_WalkScript(benchmark::State& state) {
    walk(state, {});
}
BENCHMARK(BM_WalkScript)->Unit(benchmark::kMillisecond);

// Every record kept, those marked skip too: no body is passed over unread.
void BM_WalkKeepingEveryRecord(benchmark::State& state) {
    walk(state, {.keepSkipped = true});
}
BENCHMARK(BM_WalkKeepingEveryRecord)->Unit(benchmark::kMillisecond);

// Every public script read from its file as a run reads it (SLT_CORPUS_DIR, beside the
// sources; skipped when it is not there).
void BM_LoadPublicScripts(benchmark::State& state) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(SLT_CORPUS_DIR, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".test") paths.push_back(it->path().string());
    if (paths.empty()) {
        state.SkipWithError("no public scripts beside the sources");
        return;
    }
    std::sort(paths.begin(), paths.end());
    std::size_t records = 0;
    for (auto _ : state) {
        records = 0;
        for (const std::string& p : paths) {
            auto loaded = slt::loadScript(p);
            if (loaded) records += static_cast<std::size_t>(loaded->recordCount);
        }
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_LoadPublicScripts)->Unit(benchmark::kMillisecond);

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
