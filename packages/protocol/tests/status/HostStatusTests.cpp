#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/status/HostStatus.hpp"

namespace nuvik::test {
namespace {

const Date noon = DateCoding::parse("2026-12-17T12:00:00Z").value();

TEST(HostStatus, WireForms) {
    auto bare = HostStatus::make("Studio", std::nullopt, noon, std::nullopt);
    EXPECT_EQ(wire(bare), R"({"asOf":"2026-12-17T12:00:00Z","hostName":"Studio"})");
    EXPECT_EQ(read<HostStatus>(R"({"hostName":"Studio","asOf":"2026-12-17T12:00:00Z","power":null})"), bare);

    auto full = HostStatus::make("Studio", HostPower{false, 150, true}, noon, false);
    EXPECT_EQ(full.localModelsVersion, std::nullopt);
    full.localModelsVersion = 1;
    auto text = wire(full);
    EXPECT_EQ(text, R"({"asOf":"2026-12-17T12:00:00Z","hostName":"Studio","keepAwakeActive":false,"localModelsVersion":1,)"
                    R"("power":{"batteryPercent":150,"charging":true,"onACPower":false}})");
    EXPECT_EQ(read<HostStatus>(text), full) << "a percentage outside 0-100 is kept";
    EXPECT_EQ(wire(HostPower{true, std::nullopt, std::nullopt}), R"({"onACPower":true})");

    auto later = bare;
    later.asOf = noon + std::chrono::seconds(1);
    EXPECT_NE(later, bare);

    for (const char* bad : {R"({"asOf":"2026-12-17T12:00:00Z"})", R"({"hostName":"h"})",
                            R"({"hostName":"h","asOf":"2026-12-17T12:00:00Z","power":{}})",
                            R"({"hostName":"h","asOf":"2026-12-17T12:00:00Z","keepAwakeActive":1})",
                            R"({"hostName":"h","asOf":"2026-12-17T12:00:00Z","power":{"onACPower":true,"batteryPercent":"5"}})"})
        EXPECT_FALSE(read<HostStatus>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
