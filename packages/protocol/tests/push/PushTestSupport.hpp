#pragma once
// Helpers of the push tests: digests computed through OpenSSL's one-shot
// functions, apart from the library's own path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <openssl/sha.h>

#include "../support/WireTestSupport.hpp"

namespace nuvik::test {

inline std::string hexOf(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string sha256Hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hexOf(digest, sizeof digest);
}

}  // namespace nuvik::test
