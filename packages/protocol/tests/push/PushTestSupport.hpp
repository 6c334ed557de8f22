#pragma once
// Helpers of the push tests: wire text round trips and digests computed
// through OpenSSL's one-shot functions, apart from the library's own path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <openssl/sha.h>

#include "nuvik/WireCoding.hpp"

namespace nuvik::test {

template <class T> std::string wireText(const T& value) {
    auto r = WireCoding::wireEncoder().encode(value);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or("");
}

template <class T> std::expected<T, DecodingError> fromWire(std::string_view text) {
    return WireCoding::decoder().decode<T>(text);
}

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
