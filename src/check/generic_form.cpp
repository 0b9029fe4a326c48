/*
 * Renders a Value as one line of the generic text form. appendGenericForm walks nested lists and
 * maps with an explicit stack of Frame entries, writing each element as it is reached. Scalars go
 * through appendGenericScalar, and date-times through appendDateTime, which uses appendOffset for
 * the offset fields.
 */
#include "check/generic_form.h"

#include <algorithm>
#include <vector>

#include "check/number_text.h"

namespace slt {

namespace {

void appendOffset(std::string& out, int offsetSeconds) {
    // Seconds of the offset are dropped; the sign is that of the whole minutes.
    int minutes = offsetSeconds / 60;
    // Integer division truncates toward zero: 3600 s gives "+0100", -5400 s gives -90 minutes and
    // "-0130", and -30 s gives "+0000".
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    appendZeroPadded(out, minutes / 60, 2);
    appendZeroPadded(out, minutes % 60, 2);
}

void appendDateTime(std::string& out, const DateTime& t) {
    appendZeroPadded(out, t.year, 4);
    out += '-';
    appendZeroPadded(out, t.month, 2);
    out += '-';
    appendZeroPadded(out, t.day, 2);
    out += ' ';
    appendZeroPadded(out, t.hour, 2);
    out += ':';
    appendZeroPadded(out, t.minute, 2);
    out += ':';
    appendZeroPadded(out, t.second, 2);
    // Nanoseconds outside one second are clamped, so the fraction never has more than nine digits.
    const int nanos = std::clamp(t.nanos, 0, 999'999'999);
    if (nanos != 0) {
        char frac[9];
        int rest = nanos;
        // The nine digits are filled from the right with leading zeros, then trailing zeros are
        // cut: 500000000 becomes ".5", 1000 becomes ".000001".
        for (int k = 8; k >= 0; --k) {
            frac[k] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        std::size_t n = 9;
        // This loop ends because nanos is non-zero, so at least one digit is not '0'.
        while (frac[n - 1] == '0')
            --n;
        out += '.';
        out.append(frac, n);
    }
    out += ' ';
    appendOffset(out, t.offsetSeconds);
    out += ' ';
    // Without a zone name the numeric offset is written in its place, giving for example "+0100
    // +0100".
    if (t.zone.empty()) {
        appendOffset(out, t.offsetSeconds);
    } else {
        out += t.zone;
    }
}

// Every kind but lists and maps.
void appendGenericScalar(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Absent:
            out += "<nil>";
            break;
        case Value::Kind::Bool:
            out += std::get<bool>(v.v) ? "true" : "false";
            break;
        case Value::Kind::Double:
            appendShortestForm(out, std::get<double>(v.v));
            break;
        case Value::Kind::Int:
            appendDecimal(out, std::get<std::int64_t>(v.v));
            break;
        case Value::Kind::Text:
            out += std::get<std::string>(v.v);
            break;
        case Value::Kind::DateTime:
            appendDateTime(out, v.dateTimeValue());
            break;
        case Value::Kind::List:
        case Value::Kind::Map:
            break;
    }
}

using MapEntry = std::pair<std::string, Value>;

// One open list or map of the generic form: where it is and which element comes next.
struct Frame {
    // Set for a list frame; null for a map frame, which holds its sorted entries instead.
    const ValueList* list = nullptr;
    std::vector<const MapEntry*> entries;  // a map's entries in byte order of their keys
    std::size_t next = 0;

    std::size_t size() const { return list ? list->size() : entries.size(); }
};

}  // namespace

void appendGenericForm(std::string& out, const Value& v) {
    std::vector<Frame> open;
    // Writes a scalar, or the opening of a list or map and pushes its frame.
    auto start = [&](const Value& x) {
        if (const auto* l = std::get_if<ValueList>(&x.v)) {
            out += '[';
            open.push_back(Frame{.list = l, .entries = {}, .next = 0});
        } else if (const auto* m = std::get_if<ValueMap>(&x.v)) {
            out += "map[";
            Frame f;
            f.entries.reserve(m->size());
            for (const auto& e : *m)
                f.entries.push_back(&e);
            // Entries with equal keys keep their order in the map, so the output is repeatable.
            std::stable_sort(f.entries.begin(), f.entries.end(),
                             [](const MapEntry* a, const MapEntry* b) {
                                 return std::string_view(a->first) < std::string_view(b->first);
                             });
            open.push_back(std::move(f));
        } else {
            appendGenericScalar(out, x);
        }
    };
    start(v);
    while (!open.empty()) {
        Frame& f = open.back();
        if (f.next == f.size()) {
            out += ']';
            open.pop_back();
            continue;
        }
        // A space separates elements, none comes before the first.
        if (f.next > 0) out += ' ';
        const Value* elem;
        if (f.list) {
            elem = &(*f.list)[f.next];
        } else {
            const MapEntry* e = f.entries[f.next];
            // Keys are written as they are, without quoting.
            out += e->first;
            out += ':';
            elem = &e->second;
        }
        // next is advanced before start, which may push onto open and move the frame f refers to.
        ++f.next;
        start(*elem);  // may grow `open`; `f` is not used afterwards
    }
}

std::string genericForm(const Value& v) {
    std::string out;
    appendGenericForm(out, v);
    return out;
}

}  // namespace slt
