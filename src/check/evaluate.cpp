/*
 * Executes one script record through execQuery and reports exactly one pass or fail for it.
 * Statements are judged only by whether the server returned an error. Queries have their rendered
 * values sorted as the record asks, then compared with the values stored under the record's label,
 * with an "N values hashing to D" line, or with the expected lines. hashValues and hashCount serve
 * the hash comparison.
 */
#include "check/evaluate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "check/render.h"
#include "check/sort.h"
#include "common/quote.h"
#include "common/text.h"
#include "report/outcome.h"

namespace slt {

namespace {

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
    // 2^63 is the magnitude of the smallest 64-bit value, so it is the one magnitude let through:
    // "-9223372036854775808" gives the minimum, while the same digits unsigned give the maximum.
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(1) << 63;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        // After overflow the remaining characters are still scanned, so a non-digit anywhere still
        // makes the count 0.
        if (!overflow) {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            if (v > kLimit) overflow = true;
        }
    }
    if (neg) {
        if (overflow) return std::numeric_limits<std::int64_t>::min();
        return v == kLimit ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(v);
    }
    if (overflow || v >= kLimit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

}  // namespace

// The four-iterator std::equal compares lengths too, so a shorter list never matches a prefix of a
// longer one.
bool equalSlices(std::span<const std::string> a, std::span<const std::string> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool equalSlices(std::span<const std::string> a, std::span<const std::string_view> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, std::string_view y) { return x == y; });
}

std::string hashValues(std::span<const std::string> values) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (const std::string& v : values) {
        EVP_DigestUpdate(ctx, v.data(), v.size());
        EVP_DigestUpdate(ctx, "\n", 1);
    }
    // An empty list hashes a single "\n", which is also the input for the one-value list [""], so
    // both give the same digest.
    if (values.empty()) EVP_DigestUpdate(ctx, "\n", 1);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    // Each digest byte becomes two hex digits, high nibble first; MD5's 16 bytes give 32
    // characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0xF]);
    }
    return out;
}

void runRecord(Runner& r, const Record& rec, LabelCache& labelCache) {
    auto resp = execQuery(r, rec.sql);
    // A failed call is reported as an http error before the record's kind is looked at.
    if (!resp) {
        fail(r, rec, "http error: " + resp.error().text());
        return;
    }
    if (rec.isStatement) {
        if (rec.expectOK) {
            if (resp->Error) {
                fail(r, rec, "expected ok, got error: " + resp->Error->Message);
            } else {
                pass(r, rec);
            }
        } else if (resp->Error) {
            pass(r, rec);
        } else {
            fail(r, rec, "expected error, got ok");
        }
        return;
    }
    if (resp->Error) {
        fail(r, rec, "unexpected error: " + resp->Error->Message);
        return;
    }

    std::vector<std::string> got = formatResults(*resp, rec.typeStr);
    // An empty type string counts as one column, so rowsort then sorts single values.
    const std::int64_t ncols =
        rec.typeStr.empty() ? 1 : static_cast<std::int64_t>(rec.typeStr.size());
    const bool rowsort = rec.sortMode == "rowsort";
    const bool valuesort = rec.sortMode == "valuesort";
    // Sorting values one by one is sorting rows of one value.
    if (rowsort || valuesort) got = sortRowsMoving(std::move(got), valuesort ? 1 : ncols);

    // A label's first use stores the values and still goes on to the expected lines; every later
    // use is judged only against the stored values.
    if (!rec.label.empty()) {
        const std::string label(rec.label);
        if (auto it = labelCache.find(label); it != labelCache.end()) {
            if (equalSlices(got, it->second)) {
                pass(r, rec);
            } else {
                fail(r, rec,
                     "label " + quote(label) + " result mismatch\n    want: " +
                         formatList(it->second) + "\n    got:  " + formatList(got));
            }
            return;
        }
        labelCache.emplace(label, got);
    }

    // Up to six words are read so that a sixth word makes n 6 and the line is not taken as a hash
    // line, which has exactly five.
    if (rec.expected.size() == 1) {
        std::string_view w[6];
        std::size_t n = 0;
        std::size_t pos = 0;
        while (n < 6) {
            const std::string_view word = text::nextWord(rec.expected[0], pos);
            if (word.empty()) break;
            w[n++] = word;
        }
        if (n == 5 && w[1] == "values" && w[2] == "hashing" && w[3] == "to") {
            const std::int64_t wantCount = hashCount(w[0]);
            // The count is checked first, so a wrong count is reported without computing the
            // digest.
            if (static_cast<std::int64_t>(got.size()) != wantCount) {
                fail(r, rec,
                     "hash record: want " + std::to_string(wantCount) + " values got " +
                         std::to_string(got.size()));
                return;
            }
            const std::string gotHash = hashValues(got);
            if (w[4] == gotHash) {
                pass(r, rec);
            } else {
                fail(r, rec, "hash mismatch: want " + std::string(w[4]) + " got " + gotHash);
            }
            return;
        }
    }

    std::vector<std::string_view> exp(rec.expected.begin(), rec.expected.end());
    // Expected lines are sorted with the same width as the got values, so both sides are compared
    // in one order.
    if (rowsort || valuesort) exp = sortRows(exp, valuesort ? 1 : ncols);
    if (equalSlices(got, exp)) {
        pass(r, rec);
    } else {
        fail(r, rec,
             "result mismatch\n    want: " + formatList(exp) + "\n    got:  " + formatList(got));
    }
}

}  // namespace slt
