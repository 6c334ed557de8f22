#pragma once
// Raw-value enumerations that read any text they do not know as `unknown`,
// so a newer peer's words never fail a whole record. Included by .cpp files.
#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::coding {

template <class E> void decodeRawEnumOrUnknown(const Json& in, E& value, const RawTable<E>& table, CodingPath& path) {
    const std::string& raw = readString(in, path);
    value = caseIn(table, raw).value_or(E::unknown);
}

}  // namespace nuvik::coding

// Like NUVIK_WIRE_RAW_ENUM (raw values are the case names), but an unknown
// string decodes as E::unknown; a value that is not a string still fails.
#define NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(T)                                                 \
    static const ::nuvik::coding::RawTable<T>& rawTableOf(T) {                            \
        static const ::nuvik::coding::RawTable<T> table = ::nuvik::coding::describedRawTable<T>(); \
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
        ::nuvik::coding::decodeRawEnumOrUnknown(in, value, rawTableOf(T{}), path);        \
    }
