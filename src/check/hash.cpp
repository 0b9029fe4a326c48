/*
 * Computes the MD5 digest that hash lines are compared against and builds that line's text; the
 * digest context is owned by a unique_ptr, so every return frees it.
 */
#include "check/hash.h"

#include <openssl/evp.h>

#include <memory>

namespace slt {

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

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
    if (values.empty()) EVP_DigestUpdate(ctx.get(), "\n", 1);
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0xF]);
    }
    return out;
}

// For no values this gives "0 values hashing to " followed by the digest of a single "\n".
std::string hashLineText(std::span<const std::string> values) {
    return std::to_string(values.size()) + " values hashing to " + hashValues(values);
}

}  // namespace slt
