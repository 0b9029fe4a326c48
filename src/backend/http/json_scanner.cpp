#include "backend/http/json_scanner.h"

namespace slt {

namespace {

// The reader stops at about 308 integer digits; numbers with fewer never need the detour.
constexpr std::size_t kLongIntegerPart = 300;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNumberByte(char c) {
    return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t skipDigits(std::string_view s, std::size_t i) {
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i;
}

// A well-formed JSON number whose integer part has at least kLongIntegerPart digits.
bool hasLongIntegerPart(std::string_view s) {
    std::size_t i = s.starts_with('-') ? 1 : 0;
    const std::size_t intStart = i;
    i = skipDigits(s, i);
    if (i - intStart < kLongIntegerPart || s[intStart] == '0') return false;
    if (i < s.size() && s[i] == '.') {
        const std::size_t from = i + 1;
        i = skipDigits(s, from);
        if (i == from) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t from = i;
        i = skipDigits(s, from);
        if (i == from) return false;
    }
    return i == s.size();
}

}  // namespace

// state_ carries over between pieces, so a string, escape or number split across two pieces goes
// on. Positions restart with each piece, and piece_ is cleared because it views the caller's
// bytes.
void JsonValueScanner::feed(std::string_view piece) {
    piece_ = piece;
    at_ = 0;
    flushed_ = 0;
    while (at_ < piece_.size() && state_ != State::Done)
        step(piece_[at_]);
    flush(at_);
    piece_ = {};
}

// A number that ends the body has no byte after it to end it; every other unfinished value is left
// for the reader to report.
void JsonValueScanner::finish() {
    if (state_ == State::Number) {
        endNumber();
        endScalar();
    }
}

void JsonValueScanner::reset() {
    state_ = State::Lead;
    text_.clear();
    skipped_ = 0;
    depth_ = 0;
    literalLeft_ = 0;
    pendingHigh_ = kNone;
    numbers_ = 0;
    longNumbers_.clear();
}

// Each state takes the byte at at_ and moves on, or leaves it to the next state.
void JsonValueScanner::step(char c) {
    switch (state_) {
        case State::Lead:
            lead(c);
            return;
        case State::Structure:
            structure(c);
            return;
        case State::String:
            string(c);
            return;
        case State::Escape:
            if (c == 'u') {
                hexDigits_ = 0;
                codeUnit_ = 0;
                state_ = State::Hex;
            } else {
                mendPendingHigh();
                state_ = State::String;
            }
            ++at_;
            return;
        case State::Hex:
            hexDigit(c);
            return;
        case State::Number:
            // The byte that ends a number is not consumed, so the state endScalar leaves sees it.
            if (!isNumberByte(c)) {
                endNumber();
                endScalar();
                return;
            }
            while (at_ < piece_.size() && isNumberByte(piece_[at_]))
                ++at_;
            return;
        // Only counts the bytes of null, true or false; the reader checks them.
        case State::Literal:
            ++at_;
            if (--literalLeft_ == 0) state_ = State::Done;
            return;
        case State::Done:
            return;
    }
}

void JsonValueScanner::lead(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            // Dropped from text_ by moving flushed_ past it; skipped_ turns reader offsets back
            // into body offsets.
            ++skipped_;
            ++at_;
            flushed_ = at_;
            return;
        case '{':
        case '[':
            depth_ = 1;
            state_ = State::Structure;
            ++at_;
            return;
        case '"':
            state_ = State::String;
            ++at_;
            return;
        case 'n':
        case 't':
            literalLeft_ = 4;
            state_ = State::Literal;
            return;
        case 'f':
            literalLeft_ = 5;
            state_ = State::Literal;
            return;
        default:
            if (c == '-' || isDigit(c)) {
                beginNumber();
                return;
            }
            // No value starts so: the reader reports it at this byte.
            ++at_;
            state_ = State::Done;
    }
}

// Brackets are only counted, not matched, and the value ends when the count returns to 0.
void JsonValueScanner::structure(char c) {
    switch (c) {
        case '"':
            state_ = State::String;
            break;
        case '{':
        case '[':
            ++depth_;
            break;
        case '}':
        case ']':
            if (--depth_ == 0) state_ = State::Done;
            break;
        default:
            if (c == '-' || isDigit(c)) {
                beginNumber();
                return;
            }
    }
    ++at_;
}

void JsonValueScanner::string(char c) {
    if (c == '"') {
        mendPendingHigh();
        ++at_;
        endScalar();
        return;
    }
    if (c == '\\') {
        escapeAt_ = position(at_);
        ++at_;
        state_ = State::Escape;
        return;
    }
    // A plain byte after a high surrogate escape leaves it unpaired. The run up to the next quote
    // or backslash is then skipped at once.
    mendPendingHigh();
    ++at_;
    while (at_ < piece_.size() && piece_[at_] != '"' && piece_[at_] != '\\')
        ++at_;
}

void JsonValueScanner::hexDigit(char c) {
    const int v = hexValue(c);
    if (v < 0) {
        // Not an escape at all: the reader refuses the text here.
        pendingHigh_ = kNone;
        state_ = State::String;
        return;
    }
    codeUnit_ = codeUnit_ * 16 + static_cast<unsigned>(v);
    ++at_;
    if (++hexDigits_ < 4) return;
    state_ = State::String;
    if (codeUnit_ >= 0xD800 && codeUnit_ <= 0xDBFF) {
        mendPendingHigh();
        pendingHigh_ = escapeAt_;
    } else if (codeUnit_ >= 0xDC00 && codeUnit_ <= 0xDFFF) {
        if (pendingHigh_ == kNone) mend(escapeAt_);
        pendingHigh_ = kNone;  // else the pair is whole
    } else {
        mendPendingHigh();
    }
}

void JsonValueScanner::beginNumber() {
    ++numbers_;
    numberAt_ = position(at_);
    state_ = State::Number;
    ++at_;
}

void JsonValueScanner::endNumber() {
    flush(at_);
    const std::size_t length = text_.size() - numberAt_;
    if (length < kLongIntegerPart) return;
    const std::string_view number = std::string_view(text_).substr(numberAt_);
    if (!hasLongIntegerPart(number)) return;
    longNumbers_.push_back(LongNumber{numbers_, std::string(number)});
    // A 350-digit integer becomes 0 and 349 spaces, so the reader parses 0 and white space and the
    // length does not change.
    text_.replace(numberAt_, length, length, ' ');
    text_[numberAt_] = '0';
}

void JsonValueScanner::mendPendingHigh() {
    if (pendingHigh_ == kNone) return;
    mend(pendingHigh_);
    pendingHigh_ = kNone;
}

// Writes U+FFFD over the six bytes of the \u escape at `at`.
void JsonValueScanner::mend(std::size_t at) {
    // The escape may still lie partly in the unflushed piece, so it is copied first.
    flush(at_);
    text_.replace(at, 6, "\\ufffd");
}

void JsonValueScanner::flush(std::size_t upTo) {
    if (upTo > flushed_) text_.append(piece_.data() + flushed_, upTo - flushed_);
    flushed_ = upTo;
}

}  // namespace slt
