#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono;

Date at(int y, unsigned mo, unsigned d, int h, int mi, int s, microseconds extra = microseconds{0}) {
    return Date{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + extra;
}

TEST(ISODate, ReadsTimestampsAsOtherProgramsWriteThem) {
    struct Case {
        std::string text;
        std::optional<Date> expected;
    };
    const std::vector<Case> cases = {
        {"2026-12-17T08:20:05Z", at(2026, 12, 17, 8, 20, 5)},
        {"2026-12-17T08:20:05.123Z", at(2026, 12, 17, 8, 20, 5, milliseconds{123})},
        {"2026-12-17T08:20:05.5Z", at(2026, 12, 17, 8, 20, 5, milliseconds{500})},
        {"2026-12-17T08:20:05.123456789Z", at(2026, 12, 17, 8, 20, 5, microseconds{123456})},
        {"2026-12-17T10:20:05+0200", at(2026, 12, 17, 8, 20, 5)},
        {"2026-12-17T05:50:05.250-0230", at(2026, 12, 17, 8, 20, 5, milliseconds{250})},
        {"2026-12-17T10:20:05+02:00", at(2026, 12, 17, 8, 20, 5)},
        {"2026-12-17T08:20:05", std::nullopt},
        {"2026-12-17 08:20:05Z", std::nullopt},
        {"2026-12-17T08:20:05.Z", std::nullopt},
        {"2026-13-17T08:20:05Z", std::nullopt},
        {"2026-12-17T08:20:05+2", std::nullopt},
        {"2026-12-17T08:20:05+02000", std::nullopt},
        {"2026-12-17T08:20:05Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ISODate::parse(Json(c.text)), c.expected) << c.text;
    }
}

TEST(ISODate, OnlyTextIsATimestamp) {
    for (const auto& value : {Json(1500), Json(1.5), Json(nullptr), Json(true), Json::object(), Json::array()}) {
        EXPECT_EQ(ISODate::parse(value), std::nullopt) << value.dump();
    }
}

TEST(ISODate, MillisecondsSince1970) {
    struct Case {
        Json value;
        std::optional<Date> expected;
    };
    const std::vector<Case> cases = {
        {Json(1500), Date{microseconds{1'500'000}}},
        {Json(0), Date{}},
        {Json(-1500), Date{microseconds{-1'500'000}}},
        {Json(1781684405123LL), at(2026, 6, 17, 8, 20, 5, milliseconds{123})},
        {Json(1781684405123ULL), at(2026, 6, 17, 8, 20, 5, milliseconds{123})},
        {Json(2.5), Date{microseconds{2'500}}},
        {Json(1e300), std::nullopt},
        {Json("1500"), std::nullopt},
        {Json(true), std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ISODate::fromMilliseconds(c.value), c.expected) << c.value.dump();
    }
}

}  // namespace
}  // namespace nuvik::host
