#include <gtest/gtest.h>

#include <array>

#include "nuvik/marks/InstalledAgentMarks.hpp"

namespace nuvik {
namespace {

// Writes real PNG files: 8-bit grey, image data in one stored deflate block.
class PNGWriter {
public:
    static std::vector<std::uint8_t> grey(std::uint32_t width, std::uint32_t height, bool animated = false,
                                          std::size_t padTo = 0) {
        std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<std::uint8_t> ihdr;
        put32(ihdr, width);
        put32(ihdr, height);
        ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
        chunk(out, "IHDR", ihdr);
        if (animated) {
            std::vector<std::uint8_t> actl;
            put32(actl, 2);
            put32(actl, 0);
            chunk(out, "acTL", actl);
        }
        std::vector<std::uint8_t> raw;
        for (std::uint32_t y = 0; y < height; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), width, 0x80);
        }
        std::vector<std::uint8_t> z{0x78, 0x01, 0x01, std::uint8_t(raw.size() & 0xFF), std::uint8_t(raw.size() >> 8),
                                    std::uint8_t(~raw.size() & 0xFF), std::uint8_t((~raw.size() >> 8) & 0xFF)};
        z.insert(z.end(), raw.begin(), raw.end());
        std::uint32_t a = 1, b = 0;
        for (auto byte : raw) {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        put32(z, (b << 16) | a);
        chunk(out, "IDAT", z);
        if (padTo > out.size() + 24) {
            // A text chunk brings the file to an exact size.
            std::vector<std::uint8_t> text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
            text.resize(padTo - out.size() - 12 - 12, 'x');
            chunk(out, "tEXt", text);
        }
        chunk(out, "IEND", {});
        return out;
    }

    static void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        v.insert(v.end(), {std::uint8_t(x >> 24), std::uint8_t(x >> 16), std::uint8_t(x >> 8), std::uint8_t(x)});
    }

private:
    static std::uint32_t crc(const std::vector<std::uint8_t>& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (auto byte : bytes) {
            c ^= byte;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    }
    static void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
        put32(out, std::uint32_t(data.size()));
        std::vector<std::uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        put32(out, crc(typed));
    }
};

Data png(std::uint32_t w, std::uint32_t h) { return Data(PNGWriter::grey(w, h)); }

TEST(InstalledAgentMarks, JSON) {
    for (const char* text : {"{}", R"({"claude":null,"codex":null,"gemini":null})", R"({"other":"AAAA"})"}) {
        auto r = WireCoding::decoder().decode<InstalledAgentMarks>(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, InstalledAgentMarks{});
    }
    EXPECT_EQ(WireCoding::wireEncoder().encode(InstalledAgentMarks{}).value(), "{}");
    InstalledAgentMarks onlyCodex{std::nullopt, Data::fromString("hi!"), std::nullopt};
    EXPECT_EQ(WireCoding::wireEncoder().encode(onlyCodex).value(), R"({"codex":"aGkh"})");
    InstalledAgentMarks all{Data::fromString("a"), Data::fromString("b"), Data::fromString("c")};
    EXPECT_EQ(WireCoding::wireEncoder().encode(all).value(), R"({"claude":"YQ==","codex":"Yg==","gemini":"Yw=="})");
    EXPECT_FALSE(WireCoding::decoder().decode<InstalledAgentMarks>(R"({"claude":"not base64!"})"));
    EXPECT_FALSE(WireCoding::decoder().decode<InstalledAgentMarks>(R"({"claude":5})"));
    EXPECT_NE(InstalledAgentMarks{}, (InstalledAgentMarks{Data{}, std::nullopt, std::nullopt}));
}

TEST(InstalledAgentMarks, ClientAcceptanceRule) {
    auto padded = [](std::size_t size) { return Data(PNGWriter::grey(16, 16, false, size)); };
    ASSERT_EQ(padded(49'152).size(), 49'152u);
    ASSERT_EQ(padded(49'153).size(), 49'153u);
    std::vector<std::uint8_t> truncated = PNGWriter::grey(8, 8);
    truncated.resize(truncated.size() - 5);
    std::vector<std::uint8_t> badCRC = PNGWriter::grey(8, 8);
    badCRC[29] ^= 0xFF;  // IHDR's checksum
    std::vector<std::uint8_t> notPNG = PNGWriter::grey(8, 8);
    notPNG[1] = 'J';

    struct Case {
        const char* name;
        std::optional<Data> mark;
        bool usable;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"empty", Data{}, false},
        {"1 by 1", png(1, 1), true},
        {"96 by 96", png(96, 96), true},
        {"97 by 96", png(97, 96), false},
        {"96 by 97", png(96, 97), false},
        {"0 wide", png(0, 10), false},
        {"exactly maxBytes", padded(49'152), true},
        {"one byte over", padded(49'153), false},
        {"animated", Data(PNGWriter::grey(16, 16, true)), false},
        {"truncated", Data(truncated), false},
        {"bad checksum", Data(badCRC), false},
        {"not a PNG", Data(notPNG), false},
        {"JPEG", Data({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledAgentMarks::isUsableMark(c.mark), c.usable) << c.name;
}

}  // namespace
}  // namespace nuvik
