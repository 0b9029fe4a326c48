#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "backend/backend.h"

namespace slt {

// The HTTP back-end: one POST of {"sql": ...} to <baseURL>/query per SQL text, over one
// reused connection, with an overall time limit per exchange that covers reading the body.
// When `interruptFd` becomes readable, the exchange in flight is abandoned at once.
class HttpBackend : public Backend {
  public:
    static Result<std::unique_ptr<HttpBackend>> create(
        std::string baseURL, std::chrono::milliseconds timeLimit = std::chrono::seconds(120),
        int interruptFd = -1);
    ~HttpBackend() override;

    Result<QueryResponse> execQuery(std::string_view sql) override;

  private:
    HttpBackend();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slt
