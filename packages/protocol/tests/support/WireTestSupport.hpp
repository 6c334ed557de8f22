#pragma once
// Shortcuts shared by the protocol tests: compact wire text of a value, a
// decode from text, and the checks of a round trip and of a refusal.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "nuvik/WireCoding.hpp"

namespace nuvik::test {

// The compact wire text; a value that fails to encode fails the test and reads "".
template <class T> std::string wire(const T& value) {
    auto r = WireCoding::wireEncoder().encode(value);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or("");
}

template <class T> std::expected<T, DecodingError> read(std::string_view text) {
    return WireCoding::decoder().decode<T>(text);
}

// The value encodes to exactly `json`, and `json` decodes back to the value.
template <class T> void expectRoundTrip(const T& value, const char* json) {
    EXPECT_EQ(wire(value), json);
    auto back = read<T>(json);
    ASSERT_TRUE(back) << json << ": " << back.error().message();
    EXPECT_EQ(*back, value);
}

// `text` does not decode as T: the error is of `kind`, at `path` as
// describePath writes it.
template <class T> void expectDecodeFailure(std::string_view text, DecodingError::Kind kind, std::string_view path) {
    auto r = read<T>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, kind) << text << ": " << r.error().message();
    EXPECT_EQ(describePath(r.error().codingPath), path) << text;
}

}  // namespace nuvik::test
