// Rendering throughput: formatResults over a large response of mixed values.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "check/render.h"

namespace {

slt::QueryResponse makeResponse(std::int64_t rows) {
    slt::QueryResponse resp;
    resp.Rows.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
        const double d = static_cast<double>(i) / 7.0;
        resp.Rows.push_back({
            slt::Value::real(d),                            // under R: real form
            slt::Value::real(static_cast<double>(i)),       // under I: integral double
            slt::Value::integer(i * 1000003),               // under I
            slt::Value::text("name-" + std::to_string(i)),  // under T
            slt::Value::real(d * 1e-3),                     // under T: shortest form
            slt::Value::text(std::to_string(d)),            // under R: parsed, then real form
        });
    }
    return resp;
}

void BM_FormatResults(benchmark::State& state) {
    const auto resp = makeResponse(state.range(0));
    for (auto _ : state) {
        auto out = slt::formatResults(resp, "RIITTR");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 6);
}
BENCHMARK(BM_FormatResults)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
