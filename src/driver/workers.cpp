#include "driver/workers.h"

#include <atomic>
#include <thread>

#include "driver/run_list.h"
#include "driver/script_run.h"

namespace slt {

void runScripts(const std::vector<std::string>& files,
                const std::vector<std::unique_ptr<Backend>>& backends, Reporter& reporter,
                ScriptOptions opts) {
    if (backends.size() <= 1) {
        for (std::size_t i = 0; i < files.size() && !reporter.stopRequested(); ++i)
            runScript(files[i], i, *backends.front(), reporter, opts);
        return;
    }
    // The largest scripts first, so that the workers finish together.
    const std::vector<std::size_t> order = largestFirst(files);
    std::atomic<std::size_t> next{0};
    auto work = [&](Backend& backend) {
        while (!reporter.stopRequested()) {
            const std::size_t k = next.fetch_add(1);
            if (k >= order.size()) return;
            runScript(files[order[k]], order[k], backend, reporter, opts);
        }
    };
    std::vector<std::jthread> workers;
    workers.reserve(backends.size());
    for (const auto& b : backends)
        workers.emplace_back(work, std::ref(*b));
}

}  // namespace slt
