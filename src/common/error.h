#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace slt {

// An error value: a message text and, for wrapped errors, the cause it wraps.
// The text of a wrapped error is "<prefix>: <cause text>".
class Error {
  public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    static Error wrap(std::string_view prefix, Error cause) {
        Error e(std::string(prefix) + ": " + cause.text_);
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }

    // An error that the server reported for the SQL text itself, after the first rows of its
    // answer, so that no answer could be made of it: the text was refused, the call did not
    // fail.
    bool refusedByServer() const { return refused_; }
    static Error refusal(Error e) {
        e.refused_ = true;
        return e;
    }

  private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
    bool refused_ = false;
};

template <class T>
using Result = std::expected<T, Error>;  // Result<void> for operations with no value

// The system's reason for errno value `err`, in lower case ("no such file or directory").
std::string errnoText(int err);

// "<op> <path>: <reason>", the shape of file-system errors ("open x.test: no such file or
// directory").
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace slt
