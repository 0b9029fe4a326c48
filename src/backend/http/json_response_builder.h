/*
 * Builds a QueryResponse from the events of a rapidjson SAX read. A stack of frames says what kind
 * of value is open, and field_ says which read member of the current object the next value fills.
 * values_ and keys_ hold the lists and maps of a row while they are built, and each finished one
 * moves into its parent. Numbers arrive as text and are counted, so that one the scanner blanked
 * is swapped for the text it kept. A value of the wrong kind sets typeError and returns false,
 * which stops the reader.
 */
#pragma once

// The handler of the JSON reader's events that builds a query response: private to the
// response decoder (json_codec.cpp).

#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/json_scanner.h"
#include "core/value.h"

namespace slt::json_detail {

// Only A to Z are folded, so keys that differ in the case of other bytes do not match.
inline bool asciiEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Builds the response from the reader's events. Frames on a stack say what the next
// value belongs to.
class ResponseBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ResponseBuilder> {
  public:
    enum class Frame {
        Top,       // the document's value
        Response,  // inside the response object
        Columns,   // inside "columns"
        Column,    // inside one column object
        Rows,      // inside "rows"
        Row,       // inside one row
        ErrorObj,  // inside "error"
        List,      // inside an array value of a row
        Map,       // inside an object value of a row
        Skip,      // inside a member that is not read
    };
    // Which read member of the current response, column or error object the next value fills; None
    // for members that are skipped.
    enum class Field { None, Columns, Rows, Error, Name, Type, Code, Message };

    // Holds a reference to the scanner's list, so the scanner must outlive the builder.
    explicit ResponseBuilder(const std::vector<JsonValueScanner::LongNumber>& longNumbers)
        : longNumbers_(longNumbers) {}

    QueryResponse resp;
    // Set just before a handler returns false; the decoder prefers it to the reader's own message.
    std::string typeError;

    bool Null() { return scalar(Kind::Null, {}, Value::absent()); }
    bool Bool(bool b) { return scalar(Kind::Bool, {}, Value::boolean(b)); }
    // The decoder asks for numbers as strings, so numbers reach RawNumber; these handlers refuse
    // without giving a reason.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
        std::string_view s(str, len);
        // The scanner put 0 where a number too long for the reader stood.
        ++numbers_;
        // This count and the scanner's ordinals both number the values in document order, skipped
        // members included. When the third number of the body had a 350-digit integer part, the
        // reader sees 0 here and the kept digits are converted instead.
        if (nextLong_ < longNumbers_.size() && longNumbers_[nextLong_].ordinal == numbers_) {
            s = longNumbers_[nextLong_++].text;
        }
        double d = 0;
        // from_chars rounds to the nearest double using every digit, and it reports out of range
        // for both overflow and underflow, which strtod then tells apart: 1e-400 becomes 0, while
        // 1e400 becomes infinity and is refused.
        const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
        if (res.ec == std::errc::result_out_of_range) {
            // Underflow gives the nearest double (zero); overflow is an error.
            const std::string copy(s);
            d = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(d)) {
                typeError = "number " + shortened(s) + " is out of range";
                return false;
            }
        } else if (res.ec != std::errc()) {
            typeError = "bad number " + std::string(s);
            return false;
        }
        return scalar(Kind::Number, {}, Value::real(d));
    }
    bool String(const char* str, rapidjson::SizeType len, bool) {
        return scalar(Kind::String, std::string_view(str, len), Value::text(std::string(str, len)));
    }

    bool StartObject() {
        // Depth is checked before each push, so frames_ holds at most kMaxDepth + 1 frames.
        if (tooDeep()) return false;
        const Frame f = frames_.back();
        switch (f) {
            case Frame::Top:
                frames_.push_back(Frame::Response);
                return true;
            case Frame::Response:
                // A later "error" object replaces an earlier one. An object under "columns" or
                // "rows" is refused, and one under an unknown member is skipped.
                if (field_ == Field::Error) {
                    resp.Error.emplace();
                    frames_.push_back(Frame::ErrorObj);
                    return true;
                }
                if (field_ == Field::None) return skipStart();
                return wrongKind("object");
            case Frame::Columns:
                // The column is added before its members are read, so name and type fill the last
                // one.
                resp.Columns.emplace_back();
                frames_.push_back(Frame::Column);
                return true;
            // A row must be an array or null.
            case Frame::Rows:
                return wrongKind("object");
            default:
                // Covers row, list and map values, and objects inside columns, the error or
                // skipped members.
                return startNested(Value::map({}), Frame::Map, "object");
        }
    }

    bool Key(const char* str, rapidjson::SizeType len, bool) {
        const std::string_view k(str, len);
        switch (frames_.back()) {
            case Frame::Response:
                // Keys of the response, a column and the error are matched by name; any other key
                // sets None, so its value is skipped.
                field_ = asciiEqualFold(k, "columns") ? Field::Columns
                         : asciiEqualFold(k, "rows")  ? Field::Rows
                         : asciiEqualFold(k, "error") ? Field::Error
                                                      : Field::None;
                return true;
            case Frame::Column:
                field_ = asciiEqualFold(k, "name")   ? Field::Name
                         : asciiEqualFold(k, "type") ? Field::Type
                                                     : Field::None;
                return true;
            case Frame::ErrorObj:
                field_ = asciiEqualFold(k, "code")      ? Field::Code
                         : asciiEqualFold(k, "message") ? Field::Message
                                                        : Field::None;
                return true;
            case Frame::Map:
                // A map key waits on keys_ until its value arrives in addValue.
                keys_.emplace_back(k);
                return true;
            default:
                return true;  // inside a skipped member
        }
    }

    bool EndObject(rapidjson::SizeType) {
        const Frame f = frames_.back();
        frames_.pop_back();
        field_ = Field::None;
        if (f == Frame::Map) return endValue();
        return true;
    }

    bool StartArray() {
        if (tooDeep()) return false;
        switch (frames_.back()) {
            case Frame::Response:
                if (field_ == Field::Columns) {
                    // Clearing lets a repeated "columns" or "rows" replace the earlier one rather
                    // than add to it.
                    resp.Columns.clear();
                    frames_.push_back(Frame::Columns);
                    return true;
                }
                if (field_ == Field::Rows) {
                    resp.Rows.clear();
                    frames_.push_back(Frame::Rows);
                    return true;
                }
                if (field_ == Field::None) return skipStart();
                return wrongKind("array");
            case Frame::Rows: {
                // Rows are mostly as wide as the one before.
                const std::size_t width = resp.Rows.empty() ? 0 : resp.Rows.back().size();
                resp.Rows.emplace_back().reserve(width);
                frames_.push_back(Frame::Row);
                return true;
            }
            // An array as the whole document or as one column is refused.
            case Frame::Top:
            case Frame::Columns:
                return wrongKind("array");
            default:
                return startNested(Value::list({}), Frame::List, "array");
        }
    }

    bool EndArray(rapidjson::SizeType) {
        const Frame f = frames_.back();
        frames_.pop_back();
        // A finished list goes into its parent, and a skipped array keeps field_; ending a row or
        // the columns or rows array clears it.
        if (f == Frame::List) return endValue();
        if (f == Frame::Skip) return true;
        field_ = Field::None;
        return true;
    }

  private:
    enum class Kind { Null, Bool, Number, String };

    static const char* kindName(Kind k) {
        switch (k) {
            case Kind::Null:
                return "null";
            case Kind::Bool:
                return "boolean";
            case Kind::Number:
                return "number";
            case Kind::String:
                return "string";
        }
        return "value";
    }

    static const char* fieldName(Field f) {
        switch (f) {
            case Field::Columns:
                return "columns";
            case Field::Rows:
                return "rows";
            case Field::Error:
                return "error";
            case Field::Name:
                return "name";
            case Field::Type:
                return "type";
            case Field::Code:
                return "code";
            case Field::Message:
                return "message";
            case Field::None:
                break;
        }
        return "";
    }

    // Names where the value stood: [1] under "columns" gives "cannot read number as a column", and
    // {"columns":[{"name":5}]} gives "cannot read number as \"name\"" from field_.
    bool wrongKind(const char* kind) {
        const Frame f = frames_.back();
        std::string where;
        if (f == Frame::Top) {
            where = "the response";
        } else if (f == Frame::Columns) {
            where = "a column";
        } else if (f == Frame::Rows) {
            where = "a row";
        } else {
            where = std::string("\"") + fieldName(field_) + "\"";
        }
        typeError = std::string("cannot read ") + kind + " as " + where;
        return false;
    }

    // Nesting deeper than this is refused rather than risking the stack later on.
    static constexpr std::size_t kMaxDepth = 10000;
    bool tooDeep() {
        if (frames_.size() <= kMaxDepth) return false;
        typeError = "exceeded max depth";
        return true;
    }

    // Inside a Skip frame every scalar and key is ignored, and every nested object or array pushes
    // another Skip, so the whole member is passed over.
    bool skipStart() {
        frames_.push_back(Frame::Skip);
        return true;
    }

    // An object or array opened where both are read alike: as a value inside a row, list or
    // map (`container`, filled in the frame `inner`), inside a skipped member, or as a member
    // of a column or of the error (skipped unless it is one that is read).
    bool startNested(Value container, Frame inner, const char* kind) {
        switch (frames_.back()) {
            case Frame::Row:
            case Frame::List:
            case Frame::Map:
                values_.push_back(std::move(container));
                frames_.push_back(inner);
                return true;
            case Frame::Column:
            case Frame::ErrorObj:
                if (field_ != Field::None) return wrongKind(kind);
                return skipStart();
            default:  // inside a skipped member
                return skipStart();
        }
    }

    // A completed value inside a row, list or map.
    bool addValue(Value v) {
        // values_ ends with the innermost open list or map, which is the one the top frame names.
        switch (frames_.back()) {
            case Frame::Row:
                resp.Rows.back().push_back(std::move(v));
                return true;
            case Frame::List:
                std::get<slt::ValueList>(values_.back().v).push_back(std::move(v));
                return true;
            case Frame::Map: {
                auto& m = std::get<slt::ValueMap>(values_.back().v);
                std::string key = std::move(keys_.back());
                keys_.pop_back();
                for (auto& kv : m) {
                    if (kv.first == key) {  // a repeated key: the later value wins
                        kv.second = std::move(v);
                        return true;
                    }
                }
                m.emplace_back(std::move(key), std::move(v));
                return true;
            }
            default:
                return false;
        }
    }

    // Called after the frame of a finished list or map is popped, so addValue sees the parent
    // frame.
    bool endValue() {
        Value v = std::move(values_.back());
        values_.pop_back();
        return addValue(std::move(v));
    }

    // s carries a string's text for the column and error members; v is the value a row stores.
    bool scalar(Kind kind, std::string_view s, Value v) {
        const Frame f = frames_.back();
        switch (f) {
            case Frame::Top:
                if (kind == Kind::Null) return true;  // null: an empty response
                return wrongKind(kindName(kind));
            case Frame::Response:
                if (field_ == Field::None) return true;
                // A read member given null clears what it held, so {"error":null} leaves no error;
                // any other scalar there is refused.
                if (kind != Kind::Null) return wrongKind(kindName(kind));
                if (field_ == Field::Columns) resp.Columns.clear();
                if (field_ == Field::Rows) resp.Rows.clear();
                if (field_ == Field::Error) resp.Error.reset();
                return true;
            case Frame::Column:
            case Frame::ErrorObj:
                // Null or an unknown member leaves the field as it is; only a string fills a name,
                // type, code or message.
                if (field_ == Field::None || kind == Kind::Null) return true;
                if (kind != Kind::String) return wrongKind(kindName(kind));
                if (f == Frame::Column) {
                    (field_ == Field::Name ? resp.Columns.back().Name : resp.Columns.back().Type) =
                        std::string(s);
                } else {
                    (field_ == Field::Code ? resp.Error->Code : resp.Error->Message) =
                        std::string(s);
                }
                return true;
            case Frame::Columns:
                // A null inside columns or rows adds an empty column or row.
                if (kind == Kind::Null) {
                    resp.Columns.emplace_back();
                    return true;
                }
                return wrongKind(kindName(kind));
            case Frame::Rows:
                if (kind == Kind::Null) {
                    resp.Rows.emplace_back();
                    return true;
                }
                return wrongKind(kindName(kind));
            case Frame::Row:
            case Frame::List:
            case Frame::Map:
                return addValue(std::move(v));
            case Frame::Skip:
                return true;
        }
        return false;
    }

    // A number as an error message shows it: long ones cut in the middle.
    static std::string shortened(std::string_view s) {
        // Keeps 20 leading and 17 trailing characters around "...", 40 in all: a 100-digit number
        // shows its first 20 digits and its last 17.
        if (s.size() <= 40) return std::string(s);
        return std::string(s.substr(0, 20)) + "..." + std::string(s.substr(s.size() - 17));
    }

    // Ordered by ordinal, so nextLong_ only moves forward through it.
    const std::vector<JsonValueScanner::LongNumber>& longNumbers_;
    std::size_t nextLong_ = 0;
    std::size_t numbers_ = 0;
    // Begins with Top, under which the document's value is read.
    std::vector<Frame> frames_{Frame::Top};
    Field field_ = Field::None;
    std::vector<Value> values_;      // lists and maps being built
    std::vector<std::string> keys_;  // pending keys of the maps being built
};

}  // namespace slt::json_detail
