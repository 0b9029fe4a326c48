/*
 * Gives each script of the run list to runScript, either one after another on the calling thread
 * or across worker threads that share an atomic position in a largest-first order. The stop check
 * reads both the reporter's stop request and the interrupt before each script, so a script already
 * running finishes but no new one starts.
 */
#include "driver/workers.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "driver/run_list.h"
#include "driver/script_run.h"

namespace slt {

void runScripts(const std::vector<std::string>& files,
                const std::vector<std::unique_ptr<Backend>>& backends, Reporter& reporter,
                const RunSettings& settings) {
    auto stopping = [&] { return reporter.stopRequested() || settings.interrupt.raised(); };
    // No more workers than scripts.
    const std::size_t count = std::min(backends.size(), files.size());
    if (count <= 1) {
        for (std::size_t i = 0; i < files.size() && !stopping(); ++i)
            runScript(files[i], i, *backends.front(), reporter, settings);
        return;
    }
    // The largest scripts first, so that the workers finish together.
    const std::vector<std::size_t> order = largestFirst(files);
    std::atomic<std::size_t> next{0};
    auto work = [&](Backend& backend) {
        while (!stopping()) {
            // fetch_add hands each worker a different position, so no script runs twice; a
            // position past the end makes that worker return.
            const std::size_t k = next.fetch_add(1);
            if (k >= order.size()) return;
            runScript(files[order[k]], order[k], backend, reporter, settings);
        }
    };
    // Each jthread joins when this vector is destroyed at the end of the function, which is what
    // makes runScripts wait for every worker.
    std::vector<std::jthread> workers;
    workers.reserve(count);
    for (std::size_t w = 0; w < count; ++w)
        workers.emplace_back(work, std::ref(*backends[w]));
}

}  // namespace slt
