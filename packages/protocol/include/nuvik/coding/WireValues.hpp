#pragma once
// Value types with a fixed wire form: instants, UUIDs and byte data.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik {

// An instant, kept at full precision in memory; the wire carries whole seconds.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

namespace DateCoding {
// "2026-12-17T08:20:05Z": UTC, whole seconds (floored).
std::string format(Date date);
// The wire form, also with a numeric offset in place of "Z". Fractional
// seconds are refused: the wire never carries them, and accepting them would
// let a decoded value differ from what encoding it gives back.
std::optional<Date> parse(std::string_view text);
// Also accepts fractional seconds, for dates in other tools' files.
std::optional<Date> parseLenient(std::string_view text);
}  // namespace DateCoding

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    // Either case in; anything but 8-4-4-4-12 hexadecimal digits fails.
    static std::optional<UUID> parse(std::string_view text);
    // Upper case, 36 characters.
    std::string uuidString() const;

    auto operator<=>(const UUID&) const = default;
};

// Byte data; on the wire, standard base64 with padding.
struct Data {
    std::vector<std::uint8_t> bytes;

    Data() = default;
    explicit Data(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    static Data fromString(std::string_view s) { return Data({s.begin(), s.end()}); }
    std::string toString() const { return {bytes.begin(), bytes.end()}; }
    std::size_t size() const { return bytes.size(); }
    bool empty() const { return bytes.empty(); }

    bool operator==(const Data&) const = default;
};

namespace Base64 {
std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(const Data& d) { return encode(std::span<const std::uint8_t>(d.bytes)); }
// Strict: standard alphabet, padding required, no white space.
std::optional<Data> decode(std::string_view text);
}  // namespace Base64

}  // namespace nuvik
