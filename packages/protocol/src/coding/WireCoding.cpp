#include "nuvik/WireCoding.hpp"

#include <fmt/format.h>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

std::string describePath(const CodingPath& path) {
    std::string out;
    for (const auto& element : path) {
        if (element.index == CodingPathElement::noIndex) {
            if (!out.empty()) out += '.';
            out += element.key;
        } else {
            out += fmt::format("[{}]", element.index);
        }
    }
    return out;
}

std::string DecodingError::message() const {
    std::string_view kindText;
    switch (kind) {
        case Kind::typeMismatch: kindText = "type mismatch"; break;
        case Kind::keyNotFound: kindText = "key not found"; break;
        case Kind::valueNotFound: kindText = "value not found"; break;
        case Kind::dataCorrupted: kindText = "data corrupted"; break;
    }
    if (codingPath.empty()) return fmt::format("{}: {}", kindText, debugDescription);
    return fmt::format("{} at {}: {}", kindText, describePath(codingPath), debugDescription);
}

std::string EncodingError::message() const {
    if (codingPath.empty()) return debugDescription;
    return fmt::format("{} ({})", debugDescription, describePath(codingPath));
}

namespace coding {

void fail(DecodingError::Kind kind, const CodingPath& path, std::string description) {
    throw DecodingFailure{DecodingError{kind, path, std::move(description)}};
}

void failEncoding(const CodingPath& path, std::string description) {
    throw EncodingFailure{EncodingError{path, std::move(description)}};
}

static std::string_view foundName(const Json& found) {
    switch (found.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "a dictionary";
        default: return "a value";
    }
}

void failTypeMismatch(const Json& found, const CodingPath& path, std::string_view expected) {
    fail(DecodingError::Kind::typeMismatch, path,
         fmt::format("Expected to decode {} but found {} instead.", expected, foundName(found)));
}

void failEnvelopeKeyCount(const CodingPath& path) {
    fail(DecodingError::Kind::typeMismatch, path, "Invalid number of keys found, expected one.");
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
static std::size_t validSequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = validSequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string validUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = validSequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One replacement per maximal ill-formed prefix, as Unicode advises.
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 &&
                   validSequenceLength(text, i) == 0)
                ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::int64_t readSignedInteger(const Json& in, const CodingPath& path, std::int64_t min, std::int64_t max,
                               std::string_view typeName) {
    auto outOfRange = [&](const std::string& text) {
        fail(DecodingError::Kind::dataCorrupted, path,
             fmt::format("Parsed JSON number <{}> does not fit in {}.", text, typeName));
    };
    if (in.is_number_unsigned()) {
        auto u = in.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(max)) outOfRange(std::to_string(u));
        return static_cast<std::int64_t>(u);
    }
    if (in.is_number_integer()) {
        auto v = in.get<std::int64_t>();
        if (v < min || v > max) outOfRange(std::to_string(v));
        return v;
    }
    if (in.is_number_float()) {
        double d = in.get<double>();
        // Only a whole number that a double holds exactly reads as an integer.
        constexpr double exact = 9007199254740992.0;  // 2^53
        if (!std::isfinite(d) || std::trunc(d) != d || d > exact || d < -exact) outOfRange(in.dump());
        auto v = static_cast<std::int64_t>(d);
        if (v < min || v > max) outOfRange(in.dump());
        return v;
    }
    failTypeMismatch(in, path, typeName);
}

std::uint64_t readUnsignedInteger(const Json& in, const CodingPath& path, std::uint64_t max,
                                  std::string_view typeName) {
    auto outOfRange = [&](const std::string& text) {
        fail(DecodingError::Kind::dataCorrupted, path,
             fmt::format("Parsed JSON number <{}> does not fit in {}.", text, typeName));
    };
    if (in.is_number_unsigned()) {
        auto u = in.get<std::uint64_t>();
        if (u > max) outOfRange(std::to_string(u));
        return u;
    }
    if (in.is_number_integer()) {
        auto v = in.get<std::int64_t>();
        if (v < 0 || static_cast<std::uint64_t>(v) > max) outOfRange(std::to_string(v));
        return static_cast<std::uint64_t>(v);
    }
    if (in.is_number_float()) {
        double d = in.get<double>();
        constexpr double exact = 9007199254740992.0;
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d > exact) outOfRange(in.dump());
        auto u = static_cast<std::uint64_t>(d);
        if (u > max) outOfRange(in.dump());
        return u;
    }
    failTypeMismatch(in, path, typeName);
}

double readDouble(const Json& in, const CodingPath& path) {
    if (!in.is_number()) failTypeMismatch(in, path, "Double");
    double d = in.get<double>();
    // "1e400" parses as infinity, which could never be written back.
    if (!std::isfinite(d)) fail(DecodingError::Kind::dataCorrupted, path, "Parsed JSON number does not fit in Double.");
    return d;
}

const std::string& readString(const Json& in, const CodingPath& path) {
    if (!in.is_string()) failTypeMismatch(in, path, "String");
    return in.get_ref<const std::string&>();
}

}  // namespace coding

namespace detail {

std::expected<std::string, EncodingError> encodeErased(const EncodeFn& fn, bool pretty) {
    try {
        Json document;
        CodingPath path;
        fn(document, path);
        return document.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    } catch (const coding::EncodingFailure& failure) {
        return std::unexpected(failure.error);
    }
}

std::expected<void, DecodingError> decodeErased(std::string_view text, const DecodeFn& fn) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception&) {
        return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, {},
                                             "The given data was not valid JSON."});
    }
    try {
        CodingPath path;
        fn(document, path);
        return {};
    } catch (const coding::DecodingFailure& failure) {
        return std::unexpected(failure.error);
    }
}

}  // namespace detail
}  // namespace nuvik
