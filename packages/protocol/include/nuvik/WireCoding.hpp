#pragma once
// The one JSON coding shared by host and clients. Light on purpose: the JSON
// library stays behind the per-type coders, which live in .cpp files.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "nuvik/coding/CodingError.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik {

using Json = nlohmann::json;

// Declares the coder of a wire type; the type's .cpp defines it with one of
// the NUVIK_WIRE_* macros of coding/WireCoder.hpp.
#define NUVIK_WIRE_CODABLE(T)                                            \
    void wireEncode(::nuvik::Json& out, const T& value, ::nuvik::CodingPath& path); \
    void wireDecode(const ::nuvik::Json& in, T& value, ::nuvik::CodingPath& path)

// The same, for an enumeration with raw values; also declares its raw-value
// functions (see fromRawValue).
#define NUVIK_WIRE_RAW_ENUM_CODABLE(T)                                   \
    NUVIK_WIRE_CODABLE(T);                                               \
    std::string_view rawValue(T value);                                  \
    std::optional<T> parseRawValue(std::string_view raw, T*)

template <class E> std::optional<E> fromRawValue(std::string_view raw) {
    return parseRawValue(raw, static_cast<E*>(nullptr));
}

namespace ProtocolVersion {
inline constexpr int current = 1;
}

namespace detail {
using EncodeFn = std::function<void(Json&, CodingPath&)>;
using DecodeFn = std::function<void(const Json&, CodingPath&)>;
std::expected<std::string, EncodingError> encodeErased(const EncodeFn& fn, bool pretty);
std::expected<void, DecodingError> decodeErased(std::string_view text, const DecodeFn& fn);
}  // namespace detail

class JSONEncoder {
public:
    explicit JSONEncoder(bool pretty) : pretty_(pretty) {}

    template <class T>
    std::expected<std::string, EncodingError> encode(const T& value) const {
        return detail::encodeErased(
            [&](Json& j, CodingPath& p) { wireEncode(j, value, p); }, pretty_);
    }

private:
    bool pretty_;
};

class JSONDecoder {
public:
    template <class T>
    std::expected<T, DecodingError> decode(std::string_view text) const {
        T value{};
        auto r = detail::decodeErased(text, [&](const Json& j, CodingPath& p) { wireDecode(j, value, p); });
        if (!r) return std::unexpected(r.error());
        return value;
    }
};

namespace WireCoding {
// Compact, keys sorted at every level, "/" unescaped: frames, bodies, state files.
inline JSONEncoder wireEncoder() { return JSONEncoder(false); }
// The same, pretty-printed: device, pairing and automation files.
inline JSONEncoder encoder() { return JSONEncoder(true); }
inline JSONDecoder decoder() { return JSONDecoder(); }
}  // namespace WireCoding

}  // namespace nuvik
