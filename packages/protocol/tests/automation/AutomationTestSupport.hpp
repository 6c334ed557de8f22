#pragma once
// Encoding and decoding shortcuts for the automation tests.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "nuvik/WireCoding.hpp"

namespace nuvik::test {

template <class T> std::string automationWire(const T& value) {
    auto r = WireCoding::wireEncoder().encode(value);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or("");
}

template <class T> std::expected<T, DecodingError> automationRead(std::string_view text) {
    return WireCoding::decoder().decode<T>(text);
}

}  // namespace nuvik::test
