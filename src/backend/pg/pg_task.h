#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "backend/pg/pg_wait.h"

extern "C" {
typedef struct pg_cancel PGcancel;
}

namespace slt::pg {

// A function run on a thread of its own. The function must own everything it touches (no
// pointer into its starter), because a task that has not finished when its owner lets it go
// runs on to its end alone.
class Task {
  public:
    // Null when no thread could be started.
    static std::unique_ptr<Task> start(std::function<void()> fn);

    // Joins the thread when the function has returned; lets it run on otherwise.
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Waits until the function has returned or `until` has come; true when it has returned.
    bool waitUntil(Clock::time_point until) const;
    bool finished() const { return waitUntil(Clock::time_point::min()); }

  private:
    struct State;
    Task() = default;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Cancel requests on their way to the server, each sent from a task of its own, so that a
// server that does not answer (stopped, unreachable) holds nothing but that task.
class CancelRequests {
  public:
    // `grace`: how long the destructor waits for requests still on their way.
    explicit CancelRequests(std::chrono::milliseconds grace = std::chrono::seconds(2))
        : grace_(grace) {}
    ~CancelRequests();
    CancelRequests(const CancelRequests&) = delete;
    CancelRequests& operator=(const CancelRequests&) = delete;

    // Sends the request that `cancel` describes (from PQgetCancel) and frees it; returns
    // at once.
    void send(PGcancel* cancel);

  private:
    std::chrono::milliseconds grace_;
    std::vector<std::unique_ptr<Task>> tasks_;
};

}  // namespace slt::pg
