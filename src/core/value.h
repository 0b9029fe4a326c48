#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace slt {

// A date-time value as the PostgreSQL back-end delivers it.
struct DateTime {
    std::int64_t year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanos = 0;          // fraction of the second, 0..999999999
    int offsetSeconds = 0;  // zone offset east of UTC
    std::string zone;       // zone abbreviation; empty when the zone has no name
    bool operator==(const DateTime&) const = default;
};

// A value kept on the heap with value semantics (copies copy the value, == compares it), so
// that a rare, large alternative does not make every Value large. A moved-from box holds no
// value: it can still be copied, assigned, compared and destroyed, and reads as T{}.
template <class T>
class Boxed {
  public:
    Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit on purpose
    Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    const T& operator*() const { return p_ ? *p_ : empty(); }
    const T* operator->() const { return &**this; }
    bool operator==(const Boxed& o) const { return **this == *o; }

  private:
    static const T& empty() {
        static const T kEmpty{};
        return kEmpty;
    }
    std::unique_ptr<T> p_;
};

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::vector<std::pair<std::string, Value>>;  // keys unique, in arrival order

// One dynamically typed value of a result row.
struct Value {
    enum class Kind { Absent, Bool, Double, Int, Text, DateTime, List, Map };
    // The alternatives are in the order of Kind.
    std::variant<std::monostate, bool, double, std::int64_t, std::string, Boxed<slt::DateTime>,
                 slt::ValueList, slt::ValueMap>
        v;

    Value() = default;
    static Value absent() { return Value(); }
    static Value boolean(bool b) { return Value(b); }
    static Value real(double d) { return Value(d); }
    static Value integer(std::int64_t i) { return Value(i); }
    static Value text(std::string s) { return Value(std::move(s)); }
    static Value dateTime(slt::DateTime t) { return Value(Boxed<slt::DateTime>(std::move(t))); }
    static Value list(slt::ValueList l) { return Value(std::move(l)); }
    static Value map(slt::ValueMap m) { return Value(std::move(m)); }

    Kind kind() const { return static_cast<Kind>(v.index()); }
    // The date-time of a value of that kind.
    const slt::DateTime& dateTimeValue() const { return *std::get<Boxed<slt::DateTime>>(v); }
    bool operator==(const Value&) const = default;

  private:
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) explicit Value(T&& x)
        : v(std::forward<T>(x)) {}
};

using Row = std::vector<Value>;

struct Column {
    std::string Name;
    std::string Type;
};

struct ServerError {
    std::string Code;
    std::string Message;
};

// The result of executing one SQL text. `Error` present marks a failed SQL text.
struct QueryResponse {
    std::vector<Column> Columns;
    std::vector<Row> Rows;
    std::optional<ServerError> Error;
};

}  // namespace slt
