/*
 * Renders query answer values as the text lines a script compares against, choosing the form by
 * the value's kind and its column's type letter ('I', 'R', or anything else as text).
 * formatResults walks the rows row-major and hands each value to formatValue with the letter of
 * its position. Kinds with no case of their own (DateTime, List, Map) go to appendGenericForm
 * whatever the letter.
 */
#include "check/render.h"

#include <cmath>

namespace slt {

std::string formatValue(const Value& v, char colType) {
    std::string out;
    switch (v.kind()) {
        case Value::Kind::Absent:
            return "NULL";
        case Value::Kind::Int: {
            auto i = std::get<std::int64_t>(v.v);
            if (colType == 'R') {
                // The integer goes through double and gets three significant digits, so 1234
                // renders as "1.23e+03".
                appendRealForm(out, static_cast<double>(i));
            } else {
                appendDecimal(out, i);
            }
            return out;
        }
        case Value::Kind::Double: {
            double d = std::get<double>(v.v);
            if (colType == 'R') {
                appendRealForm(out, d);
            } else if (colType == 'I' || (std::isfinite(d) && std::trunc(d) == d)) {
                appendDecimal(out, doubleToInt(d));
            } else {
                appendShortestForm(out, d);
            }
            return out;
        }
        case Value::Kind::Bool: {
            bool b = std::get<bool>(v.v);
            if (colType == 'R') return b ? "true" : "false";
            return b ? "1" : "0";
        }
        case Value::Kind::Text: {
            const auto& s = std::get<std::string>(v.v);
            if (colType == 'I') {
                // Text that is not a plain signed integer renders as "0", e.g. "12a" or " 5".
                appendDecimal(out, parseIntText(s).value_or(0));
                return out;
            }
            if (colType == 'R') {
                auto d = parseDoubleText(s);
                if (!d) return "0";
                appendRealForm(out, *d);
                return out;
            }
            return s;
        }
        case Value::Kind::DateTime:
        case Value::Kind::List:
        case Value::Kind::Map:
            break;
    }
    appendGenericForm(out, v);
    return out;
}

std::vector<std::string> formatResults(const QueryResponse& resp, std::string_view typeStr) {
    std::size_t total = 0;
    for (const auto& row : resp.Rows)
        total += row.size();
    std::vector<std::string> out;
    out.reserve(total);
    for (const auto& row : resp.Rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // A type string shorter than the row makes the extra positions text.
            out.push_back(formatValue(row[i], i < typeStr.size() ? typeStr[i] : 'T'));
        }
    }
    return out;
}

}  // namespace slt
