#pragma once
// The generic coder behind every wire type. Included by .cpp files only:
// it pulls in the JSON library and Boost.Describe.
//
// A record is a struct described with BOOST_DESCRIBE_STRUCT; its keys are
// the member names (a trailing "_" is dropped, for keys that are C++ words).
// An enumeration with payloads derives from std::variant of case structs,
// each a described record with `static constexpr std::string_view wireCase`.
// An enumeration with raw values is described with BOOST_DESCRIBE_ENUM, or
// given an explicit table.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <nlohmann/json.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::coding {

struct DecodingFailure {
    DecodingError error;
};
struct EncodingFailure {
    EncodingError error;
};

[[noreturn]] void fail(DecodingError::Kind kind, const CodingPath& path, std::string description);
[[noreturn]] void failEncoding(const CodingPath& path, std::string description);
[[noreturn]] void failTypeMismatch(const Json& found, const CodingPath& path, std::string_view expected);
[[noreturn]] void failEnvelopeKeyCount(const CodingPath& path);

// Replaces invalid UTF-8 with U+FFFD, so no terminal byte can break a frame.
std::string validUTF8(std::string_view text);
bool isValidUTF8(std::string_view text);

class PathScope {
public:
    PathScope(CodingPath& path, std::string key) : path_(path) { path_.push_back({std::move(key), CodingPathElement::noIndex}); }
    PathScope(CodingPath& path, std::size_t index) : path_(path) { path_.push_back({{}, index}); }
    ~PathScope() { path_.pop_back(); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

private:
    CodingPath& path_;
};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T, class C, class A> struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

std::int64_t readSignedInteger(const Json& in, const CodingPath& path, std::int64_t min, std::int64_t max,
                               std::string_view typeName);
std::uint64_t readUnsignedInteger(const Json& in, const CodingPath& path, std::uint64_t max,
                                  std::string_view typeName);
double readDouble(const Json& in, const CodingPath& path);
const std::string& readString(const Json& in, const CodingPath& path);

template <class T> std::string_view integerTypeName() {
    if constexpr (std::is_same_v<T, std::int8_t>) return "Int8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "Int16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "Int32";
    else if constexpr (std::is_signed_v<T>) return "Int64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "UInt8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "UInt16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "UInt32";
    else return "UInt64";
}

template <class T> void encodeValue(Json& out, const T& value, CodingPath& path);
template <class T> void decodeValue(const Json& in, T& value, CodingPath& path);

template <class T> void encodeValue(Json& out, const T& value, CodingPath& path) {
    if constexpr (std::is_same_v<T, bool>) {
        out = value;
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) out = static_cast<std::int64_t>(value);
        else out = static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) failEncoding(path, "Unable to encode a number that is not finite.");
        // Whole numbers are written without a fraction ("11", not "11.0"), as
        // peers write them, so digests over encoded records agree.
        if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
            out = static_cast<std::int64_t>(value);
        else
            out = static_cast<double>(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (isValidUTF8(value)) out = value;
        else out = validUTF8(value);
    } else if constexpr (std::is_same_v<T, Json>) {
        out = value;
    } else if constexpr (std::is_same_v<T, Date>) {
        out = DateCoding::format(value);
    } else if constexpr (std::is_same_v<T, UUID>) {
        out = value.uuidString();
    } else if constexpr (std::is_same_v<T, Data>) {
        out = Base64::encode(value);
    } else if constexpr (IsOptional<T>::value) {
        if (value) encodeValue(out, *value, path);
        else out = nullptr;
    } else if constexpr (IsVector<T>::value) {
        out = Json::array();
        for (std::size_t i = 0; i < value.size(); ++i) {
            PathScope scope(path, i);
            Json element;
            encodeValue(element, value[i], path);
            out.push_back(std::move(element));
        }
    } else if constexpr (IsStringMap<T>::value) {
        out = Json::object();
        for (const auto& [key, element] : value) {
            PathScope scope(path, key);
            encodeValue(out[validUTF8(key)], element, path);
        }
    } else {
        wireEncode(out, value, path);
    }
}

template <class T> void decodeValue(const Json& in, T& value, CodingPath& path) {
    if constexpr (!IsOptional<T>::value && !std::is_same_v<T, Json>) {
        if (in.is_null()) fail(DecodingError::Kind::valueNotFound, path, "Expected a value but found null instead.");
    }

    if constexpr (IsOptional<T>::value) {
        if (in.is_null()) {
            value.reset();
        } else {
            value.emplace();
            decodeValue(in, *value, path);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!in.is_boolean()) failTypeMismatch(in, path, "Bool");
        value = in.template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>)
            value = static_cast<T>(readSignedInteger(in, path, std::numeric_limits<T>::min(),
                                                     std::numeric_limits<T>::max(), integerTypeName<T>()));
        else
            value = static_cast<T>(readUnsignedInteger(in, path, std::numeric_limits<T>::max(), integerTypeName<T>()));
    } else if constexpr (std::is_floating_point_v<T>) {
        value = static_cast<T>(readDouble(in, path));
    } else if constexpr (std::is_same_v<T, std::string>) {
        value = readString(in, path);
    } else if constexpr (std::is_same_v<T, Json>) {
        value = in;
    } else if constexpr (std::is_same_v<T, Date>) {
        auto date = DateCoding::parse(readString(in, path));
        if (!date) fail(DecodingError::Kind::dataCorrupted, path, "Expected date string to be ISO8601-formatted.");
        value = *date;
    } else if constexpr (std::is_same_v<T, UUID>) {
        auto uuid = UUID::parse(readString(in, path));
        if (!uuid) fail(DecodingError::Kind::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
        value = *uuid;
    } else if constexpr (std::is_same_v<T, Data>) {
        auto data = Base64::decode(readString(in, path));
        if (!data) fail(DecodingError::Kind::dataCorrupted, path, "Encountered Data is not valid Base64.");
        value = std::move(*data);
    } else if constexpr (IsVector<T>::value) {
        if (!in.is_array()) failTypeMismatch(in, path, "Array");
        value.clear();
        value.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            PathScope scope(path, i);
            typename T::value_type element{};
            decodeValue(in[i], element, path);
            value.push_back(std::move(element));
        }
    } else if constexpr (IsStringMap<T>::value) {
        if (!in.is_object()) failTypeMismatch(in, path, "Dictionary");
        value.clear();
        for (auto it = in.begin(); it != in.end(); ++it) {
            PathScope scope(path, it.key());
            typename T::mapped_type element{};
            decodeValue(it.value(), element, path);
            value.emplace(it.key(), std::move(element));
        }
    } else {
        wireDecode(in, value, path);
    }
}

// A member's key: its name, less a trailing "_" (for keys that are C++ words).
inline std::string wireKey(const char* name) {
    std::string key(name);
    if (!key.empty() && key.back() == '_') key.pop_back();
    return key;
}

// A record may list keys that keep the member's initial value when missing,
// for the few fields whose meaning gives them a default:
//   static constexpr std::array<std::string_view, 1> wireDefaultedKeys{"port"};
template <class T> bool isDefaultedKey(std::string_view key) {
    if constexpr (requires { T::wireDefaultedKeys; }) {
        for (std::string_view k : T::wireDefaultedKeys)
            if (k == key) return true;
    }
    return false;
}

template <class T> void encodeRecord(Json& out, const T& value, CodingPath& path) {
    out = Json::object();
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto member) {
        const auto& field = value.*member.pointer;
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (IsOptional<Field>::value) {
            if (!field) return;
        }
        std::string key = wireKey(member.name);
        PathScope scope(path, key);
        encodeValue(out[key], field, path);
    });
}

template <class T> void decodeRecord(const Json& in, T& value, CodingPath& path) {
    if (!in.is_object()) failTypeMismatch(in, path, "Dictionary");
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto member) {
        auto& field = value.*member.pointer;
        using Field = std::remove_cvref_t<decltype(field)>;
        std::string key = wireKey(member.name);
        auto it = in.find(key);
        if constexpr (IsOptional<Field>::value) {
            if (it == in.end() || it->is_null()) {
                field.reset();
                return;
            }
        } else {
            if (it == in.end()) {
                if (isDefaultedKey<T>(key)) return;
                fail(DecodingError::Kind::keyNotFound, path, "No value associated with key \"" + key + "\".");
            }
        }
        PathScope scope(path, key);
        decodeValue(*it, field, path);
    });
}

template <class V> using VariantBase = typename V::variant;

template <class V> void encodeEnvelope(Json& out, const V& value, CodingPath& path) {
    std::visit(
        [&](const auto& payload) {
            using Case = std::remove_cvref_t<decltype(payload)>;
            std::string key(Case::wireCase);
            out = Json::object();
            PathScope scope(path, key);
            encodeRecord(out[key], payload, path);
        },
        static_cast<const VariantBase<V>&>(value));
}

template <class V> void decodeEnvelope(const Json& in, V& value, CodingPath& path) {
    if (!in.is_object()) failTypeMismatch(in, path, "Dictionary");
    std::size_t found = 0;
    std::size_t index = 0;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<VariantBase<V>>>>([&](auto i) {
        using Case = std::variant_alternative_t<i, VariantBase<V>>;
        if (in.contains(std::string_view(Case::wireCase))) {
            ++found;
            index = i;
        }
    });
    if (found != 1) failEnvelopeKeyCount(path);
    boost::mp11::mp_with_index<std::variant_size_v<VariantBase<V>>>(index, [&](auto i) {
        using Case = std::variant_alternative_t<i, VariantBase<V>>;
        std::string key(Case::wireCase);
        const Json& payload = in.at(key);
        PathScope scope(path, key);
        if (!payload.is_object()) failTypeMismatch(payload, path, "Dictionary");
        Case decoded{};
        decodeRecord(payload, decoded, path);
        value = V(std::move(decoded));
    });
}

template <class E> using RawTable = std::vector<std::pair<E, std::string_view>>;

template <class E> RawTable<E> describedRawTable() {
    RawTable<E> table;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>(
        [&](auto d) { table.emplace_back(d.value, std::string_view(d.name)); });
    return table;
}

template <class E> std::string_view rawValueIn(const RawTable<E>& table, E value) {
    for (const auto& [e, raw] : table)
        if (e == value) return raw;
    return {};
}

template <class E> std::optional<E> caseIn(const RawTable<E>& table, std::string_view raw) {
    for (const auto& [e, r] : table)
        if (r == raw) return e;
    return std::nullopt;
}

template <class E> void encodeRawEnum(Json& out, E value, const RawTable<E>& table, CodingPath& path) {
    auto raw = rawValueIn(table, value);
    if (raw.empty()) failEncoding(path, "Unable to encode a value that names no case.");
    out = std::string(raw);
}

template <class E> void decodeRawEnum(const Json& in, E& value, const RawTable<E>& table, CodingPath& path) {
    const std::string& raw = readString(in, path);
    auto e = caseIn(table, raw);
    if (!e) fail(DecodingError::Kind::dataCorrupted, path, "Cannot initialize from invalid String value " + raw);
    value = *e;
}

// Any string the table does not know reads as E::unknown, so a newer peer's
// words never fail a whole record; a value that is not a string still fails.
template <class E> void decodeRawEnumOrUnknown(const Json& in, E& value, const RawTable<E>& table, CodingPath& path) {
    const std::string& raw = readString(in, path);
    value = caseIn(table, raw).value_or(E::unknown);
}

}  // namespace nuvik::coding

// Defines the coder of a described record, in the record's namespace.
#define NUVIK_WIRE_RECORD(T)                                                          \
    void wireEncode(::nuvik::Json& out, const T& value, ::nuvik::CodingPath& path) {  \
        ::nuvik::coding::encodeRecord(out, value, path);                              \
    }                                                                                 \
    void wireDecode(const ::nuvik::Json& in, T& value, ::nuvik::CodingPath& path) {   \
        ::nuvik::coding::decodeRecord(in, value, path);                               \
    }

// Defines the coder of an enumeration with payloads (the one-key envelope).
#define NUVIK_WIRE_ENVELOPE(T)                                                        \
    void wireEncode(::nuvik::Json& out, const T& value, ::nuvik::CodingPath& path) {  \
        ::nuvik::coding::encodeEnvelope(out, value, path);                            \
    }                                                                                 \
    void wireDecode(const ::nuvik::Json& in, T& value, ::nuvik::CodingPath& path) {   \
        ::nuvik::coding::decodeEnvelope(in, value, path);                             \
    }

// Defines the coder and raw-value functions of an enumeration whose raw values
// are given by TABLE_EXPR, an expression yielding RawTable<T>; DECODE is the
// coding:: function that reads the raw text (strict or lenient).
#define NUVIK_WIRE_RAW_ENUM_CODER(T, TABLE_EXPR, DECODE)                                  \
    static const ::nuvik::coding::RawTable<T>& rawTableOf(T) {                            \
        static const ::nuvik::coding::RawTable<T> table = TABLE_EXPR;                     \
        return table;                                                                     \
    }                                                                                     \
    std::string_view rawValue(T value) { return ::nuvik::coding::rawValueIn(rawTableOf(T{}), value); } \
    std::optional<T> parseRawValue(std::string_view raw, T*) {                            \
        return ::nuvik::coding::caseIn(rawTableOf(T{}), raw);                              \
    }                                                                                     \
    void wireEncode(::nuvik::Json& out, const T& value, ::nuvik::CodingPath& path) {      \
        ::nuvik::coding::encodeRawEnum(out, value, rawTableOf(T{}), path);                \
    }                                                                                     \
    void wireDecode(const ::nuvik::Json& in, T& value, ::nuvik::CodingPath& path) {       \
        ::nuvik::coding::DECODE(in, value, rawTableOf(T{}), path);                        \
    }

// Raw values from TABLE_EXPR; an unknown raw value fails decoding.
#define NUVIK_WIRE_RAW_ENUM_TABLE(T, TABLE_EXPR) NUVIK_WIRE_RAW_ENUM_CODER(T, TABLE_EXPR, decodeRawEnum)

// Raw values are the case names as declared.
#define NUVIK_WIRE_RAW_ENUM(T) NUVIK_WIRE_RAW_ENUM_TABLE(T, ::nuvik::coding::describedRawTable<T>())

// Like NUVIK_WIRE_RAW_ENUM, but an unknown string decodes as T::unknown.
#define NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(T) \
    NUVIK_WIRE_RAW_ENUM_CODER(T, ::nuvik::coding::describedRawTable<T>(), decodeRawEnumOrUnknown)
