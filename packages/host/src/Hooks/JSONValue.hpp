#pragma once
// A generic JSON tree for the parts of agents' hook bodies whose shape the
// host does not fix (a tool call's input, a start event's model). Every
// number is a double; object member order carries no meaning.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nuvik::host {

class JSONValue {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    // In the order of the cases: bool, number, string, array, object, null.
    using Storage = std::variant<bool, double, std::string, Array, Object, Null>;

    // Deeper documents are refused: the tree is walked recursively.
    static constexpr int maximumDepth = 512;

    JSONValue() : storage_(Null{}) {}
    JSONValue(bool value) : storage_(value) {}
    JSONValue(double value) : storage_(value) {}
    JSONValue(int value) : storage_(static_cast<double>(value)) {}
    JSONValue(std::string value) : storage_(std::move(value)) {}
    JSONValue(const char* value) : storage_(std::string(value)) {}
    JSONValue(Array value) : storage_(std::move(value)) {}
    JSONValue(Object value) : storage_(std::move(value)) {}
    JSONValue(Null) : storage_(Null{}) {}

    // A whole JSON document; none when it is not JSON or nests too deep.
    static std::optional<JSONValue> decode(std::string_view text);
    // One value of an already parsed document.
    static std::optional<JSONValue> decode(const nlohmann::json& value);

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<Null>(storage_); }
    bool isObject() const { return std::holds_alternative<Object>(storage_); }

    // The member of an object; none for a missing key and for every other case.
    const JSONValue* operator[](std::string_view key) const;
    // Only a string's own text: nothing is converted.
    std::optional<std::string> stringValue() const;
    const Array* arrayValue() const;
    const Object* objectValue() const;
    std::optional<bool> boolValue() const;

    // One line of JSON: no white space, keys sorted, "/" unescaped, whole
    // numbers without ".0". Empty when the value cannot be written (a
    // string that is not UTF-8, a number that is not finite).
    std::string compactText() const;

    bool operator==(const JSONValue& other) const;
    // Equal values hash alike; member order never counts.
    std::size_t hash() const;

private:
    Storage storage_;
};

}  // namespace nuvik::host

template <> struct std::hash<nuvik::host::JSONValue> {
    std::size_t operator()(const nuvik::host::JSONValue& value) const noexcept { return value.hash(); }
};
