#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace slt {

// Takes a JSON text piece by piece, as it arrives, and keeps the text of its first value, so
// that a reader can stop as soon as that value is whole and never holds what follows it.
// White space before the value is counted, not kept. The value is not checked: a JSON reader
// decodes the kept text and reports what is wrong with it.
//
// Two things that JSON allows but a strict reader refuses are mended in the kept text, each
// without moving any byte after it:
//  - an escaped surrogate that is not half of a pair (a \uD800-\uDBFF not followed at once by
//    a \uDC00-\uDFFF escape, or such a low half on its own) becomes \ufffd;
//  - a number whose integer part is too long for the reader (it gives up on integer digits
//    past the double range, even where the exponent brings the value back) is replaced by
//    the number 0 padded with blanks; its own text is kept aside, under its position among
//    the numbers of the value.
class JsonValueScanner {
  public:
    struct LongNumber {
        std::size_t ordinal;  // 1 for the value's first number, and so on
        std::string text;
    };

    // Takes the next piece of the text; what follows the first value is ignored.
    void feed(std::string_view piece);
    // Ends the text: a number that ran up to its end is now whole.
    void finish();
    // Forgets everything, ready for the next text (buffers are kept for reuse).
    void reset();

    // The first value has ended: nothing after it is needed.
    bool complete() const { return state_ == State::Done; }
    // The value's text as kept so far.
    std::string_view text() const { return text_; }
    // How many bytes of white space stood before the value.
    std::size_t skipped() const { return skipped_; }
    const std::vector<LongNumber>& longNumbers() const { return longNumbers_; }

  private:
    enum class State { Lead, Structure, String, Escape, Hex, Number, Literal, Done };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void step(char c);
    void lead(char c);
    void structure(char c);
    void string(char c);
    void hexDigit(char c);
    void beginNumber();
    void endNumber();
    void endScalar() { state_ = depth_ == 0 ? State::Done : State::Structure; }
    void mendPendingHigh();
    void mend(std::size_t at);
    // Where the byte at `at` of the current piece stands (or will stand) in text_.
    std::size_t position(std::size_t at) const { return text_.size() + (at - flushed_); }
    void flush(std::size_t upTo);

    State state_ = State::Lead;
    std::string text_;
    std::size_t skipped_ = 0;
    std::size_t depth_ = 0;            // open arrays and objects
    std::size_t literalLeft_ = 0;      // bytes of a top-level literal still to come
    std::size_t escapeAt_ = 0;         // position of the backslash of the \u escape being read
    unsigned hexDigits_ = 0;           // digits of that escape read so far
    unsigned codeUnit_ = 0;            // their value
    std::size_t pendingHigh_ = kNone;  // position of a high surrogate escape awaiting its pair
    std::size_t numberAt_ = 0;         // position of the number being read
    std::size_t numbers_ = 0;          // numbers begun so far
    std::vector<LongNumber> longNumbers_;

    // The piece being fed: bytes before flushed_ are in text_ (or were skipped).
    std::string_view piece_;
    std::size_t at_ = 0;
    std::size_t flushed_ = 0;
};

}  // namespace slt
