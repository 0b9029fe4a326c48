/*
 * Runs a function on its own thread and lets callers wait for it until a deadline. The done flag
 * lives in a State shared by the Task and its thread, so a detached thread can still set it.
 * CancelRequests keeps one Task per cancel request and drops finished ones on each send.
 */
#include "backend/pg/pg_task.h"

#include <libpq-fe.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace slt::pg {

struct Task::State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool done = false;
};

std::unique_ptr<Task> Task::start(std::function<void()> fn) {
    std::unique_ptr<Task> t(new Task());
    t->state_ = std::make_shared<State>();
    try {
        t->thread_ = std::thread([state = t->state_, fn = std::move(fn)] {
            fn();
            const std::lock_guard lock(state->mu);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return t;
}

Task::~Task() {
    if (!thread_.joinable()) return;
    // finished() waits until time_point::min(), which has always passed, so it only reads the
    // flag.
    if (finished()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

bool Task::waitUntil(Clock::time_point until) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_until(lock, until, [&] { return state_->done; });
}

CancelRequests::~CancelRequests() {
    // One deadline serves every task, so the destructor waits at most grace_ in total, not grace_
    // per task.
    const Clock::time_point until = Clock::now() + grace_;
    for (const auto& t : tasks_) {
        t->waitUntil(until);
    }
}

void CancelRequests::send(PGcancel* cancel) {
    if (cancel == nullptr) return;
    std::erase_if(tasks_, [](const std::unique_ptr<Task>& t) { return t->finished(); });
    auto task = Task::start([cancel] {
        char err[256];
        PQcancel(cancel, err, sizeof err);
        PQfreeCancel(cancel);
    });
    if (task) {
        tasks_.push_back(std::move(task));
    } else {
        PQfreeCancel(cancel);
    }
}

}  // namespace slt::pg
