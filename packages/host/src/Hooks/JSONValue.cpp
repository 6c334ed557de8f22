#include "Hooks/JSONValue.hpp"

#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Hooks/OrderedJSON.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

using Json = nlohmann::json;

std::optional<JSONValue> fromJson(const Json& value, int depth) {
    if (depth > JSONValue::maximumDepth) return std::nullopt;
    switch (value.type()) {
    case Json::value_t::null: return JSONValue(JSONValue::Null{});
    case Json::value_t::boolean: return JSONValue(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return JSONValue(value.get<double>());
    case Json::value_t::string: return JSONValue(value.get<std::string>());
    case Json::value_t::array: {
        JSONValue::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value) {
            auto decoded = fromJson(element, depth + 1);
            if (!decoded) return std::nullopt;
            elements.push_back(std::move(*decoded));
        }
        return JSONValue(std::move(elements));
    }
    case Json::value_t::object: {
        JSONValue::Object members;
        for (const auto& [key, member] : value.items()) {
            auto decoded = fromJson(member, depth + 1);
            if (!decoded) return std::nullopt;
            members.insert_or_assign(key, std::move(*decoded));
        }
        return JSONValue(std::move(members));
    }
    default: return std::nullopt;
    }
}

bool writeString(std::string& out, const std::string& text) {
    // Text that is not UTF-8 fails the whole value rather than turning empty.
    if (!text::isValidUTF8(text)) return false;
    out += OrderedJSON::encodeString(text);
    return true;
}

bool write(std::string& out, const JSONValue& value) {
    struct Writer {
        std::string& out;
        bool operator()(bool b) const {
            out += b ? "true" : "false";
            return true;
        }
        bool operator()(double d) const {
            if (!std::isfinite(d)) return false;
            // The shortest text that reads back as the same double.
            out += fmt::format("{}", d);
            return true;
        }
        bool operator()(const std::string& s) const { return writeString(out, s); }
        bool operator()(const JSONValue::Array& array) const {
            out.push_back('[');
            bool first = true;
            for (const auto& element : array) {
                if (!first) out.push_back(',');
                first = false;
                if (!write(out, element)) return false;
            }
            out.push_back(']');
            return true;
        }
        bool operator()(const JSONValue::Object& object) const {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : object) {
                if (!first) out.push_back(',');
                first = false;
                if (!writeString(out, key)) return false;
                out.push_back(':');
                if (!write(out, member)) return false;
            }
            out.push_back('}');
            return true;
        }
        bool operator()(const JSONValue::Null&) const {
            out += "null";
            return true;
        }
    };
    return std::visit(Writer{out}, value.storage());
}

void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::optional<JSONValue> JSONValue::decode(std::string_view text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return fromJson(parsed, 0);
}

std::optional<JSONValue> JSONValue::decode(const Json& value) { return fromJson(value, 0); }

const JSONValue* JSONValue::operator[](std::string_view key) const {
    const auto* object = std::get_if<Object>(&storage_);
    if (!object) return nullptr;
    auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &found->second;
}

std::optional<std::string> JSONValue::stringValue() const {
    if (const auto* s = std::get_if<std::string>(&storage_)) return *s;
    return std::nullopt;
}

const JSONValue::Array* JSONValue::arrayValue() const { return std::get_if<Array>(&storage_); }
const JSONValue::Object* JSONValue::objectValue() const { return std::get_if<Object>(&storage_); }

std::optional<bool> JSONValue::boolValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) return *b;
    return std::nullopt;
}

std::string JSONValue::compactText() const {
    std::string out;
    if (!write(out, *this)) return {};
    return out;
}

bool JSONValue::operator==(const JSONValue& other) const { return storage_ == other.storage_; }

std::size_t JSONValue::hash() const {
    std::size_t seed = storage_.index() == 5 ? 0 : storage_.index() + 1;
    struct Hasher {
        std::size_t& seed;
        void operator()(bool b) const { combine(seed, b ? 1 : 0); }
        void operator()(double d) const { combine(seed, std::hash<double>{}(d == 0 ? 0.0 : d)); }
        void operator()(const std::string& s) const { combine(seed, std::hash<std::string>{}(s)); }
        void operator()(const Array& array) const {
            combine(seed, array.size());
            for (const auto& element : array) combine(seed, element.hash());
        }
        void operator()(const Object& object) const {
            // Summed per member, so no order of members can change it.
            std::size_t members = 0;
            for (const auto& [key, member] : object) {
                std::size_t one = std::hash<std::string>{}(key);
                combine(one, member.hash());
                members += one;
            }
            combine(seed, members);
        }
        void operator()(const Null&) const {}
    };
    std::visit(Hasher{seed}, storage_);
    return seed;
}

}  // namespace nuvik::host
