/*
 * Hashes answer values with MD5 through the OpenSSL EVP interface and renders the digest as
 * lower-case hexadecimal. hashLineText builds a script's hash line from the values, and
 * parseHashLine splits one back into its count and digest. hashCount reads the count leniently.
 */
#include "common/hash_line.h"

#include <openssl/evp.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "common/text.h"

namespace slt {

namespace {

// Lets the unique_ptr free the digest context on every return path.
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// The count of a hash line: an optional sign and digits; anything else counts as 0, and
// a value beyond the 64-bit range as the nearest end of it.
std::int64_t hashCount(std::string_view w) {
    std::string_view digits = w;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        neg = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    std::uint64_t v = 0;
    bool overflow = false;
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(1) << 63;
    for (char c : digits) {
        // Any non-digit makes the whole count 0, even after digits: "12x" counts as 0.
        if (c < '0' || c > '9') return 0;
        if (!overflow) {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            if (v > kLimit) overflow = true;
        }
    }
    if (neg) {
        if (overflow) return std::numeric_limits<std::int64_t>::min();
        // "-9223372036854775808" reaches the minimum exactly, since its magnitude 2^63 has no
        // positive counterpart.
        return v == kLimit ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(v);
    }
    // A positive magnitude of 2^63 or more saturates at the maximum.
    if (overflow || v >= kLimit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::string hashValues(std::span<const std::string> values) {
    const DigestContext ctx(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 cannot fail on memory we own, short of the context not being made at all.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
    for (const std::string& v : values) {
        EVP_DigestUpdate(ctx.get(), v.data(), v.size());
        EVP_DigestUpdate(ctx.get(), "\n", 1);
    }
    // With no values a lone "\n" is hashed.
    if (values.empty()) EVP_DigestUpdate(ctx.get(), "\n", 1);
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first, then low: byte 0x3c gives "3c".
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0xF]);
    }
    return out;
}

std::string hashLineText(std::span<const std::string> values) {
    return std::to_string(values.size()) + " values hashing to " + hashValues(values);
}

std::optional<HashLine> parseHashLine(std::string_view line) {
    std::string_view w[6];
    std::size_t n = 0;
    std::size_t pos = 0;
    // Reading up to six words lets a sixth word make n == 6 and fail the match.
    while (n < 6) {
        const std::string_view word = text::nextWord(line, pos);
        if (word.empty()) break;
        w[n++] = word;
    }
    if (n != 5 || w[1] != "values" || w[2] != "hashing" || w[3] != "to") return std::nullopt;
    // The digest is a view into `line`, so the line must outlive the result; its length and digits
    // are not checked here.
    return HashLine{hashCount(w[0]), w[4]};
}

}  // namespace slt
