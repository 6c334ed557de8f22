#pragma once
// A JSON tree for editing other programs' files: object members stay in file
// order (duplicates included) and every key, string and number keeps the text
// it was written with, so an unchanged value prints back as it was read.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nuvik::host {

class OrderedJSON {
public:
    struct Member;
    // The literal exactly as written, quotes and escapes included.
    struct String {
        std::string raw;
        bool operator==(const String&) const = default;
    };
    // The number exactly as written.
    struct Number {
        std::string raw;
        bool operator==(const Number&) const = default;
    };
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Object = std::vector<Member>;
    using Array = std::vector<OrderedJSON>;
    using Storage = std::variant<Object, Array, String, Number, bool, Null>;

    struct ParseError {
        enum class Kind { invalid, tooDeep };
        Kind kind = Kind::invalid;
        std::size_t offset = 0;  // byte offset of an invalid input; 0 for tooDeep

        static ParseError invalid(std::size_t at) { return {Kind::invalid, at}; }
        static ParseError tooDeep() { return {Kind::tooDeep, 0}; }
        bool operator==(const ParseError&) const = default;
    };

    // Values from 0 to 63 nest inside the document; 64 levels in all.
    static constexpr int maximumDepth = 63;

    OrderedJSON() : storage_(Null{}) {}
    explicit OrderedJSON(Storage storage) : storage_(std::move(storage)) {}

    static OrderedJSON object() { return OrderedJSON(Object{}); }
    static OrderedJSON array(Array elements = {}) { return OrderedJSON(std::move(elements)); }
    // A string value holding `text`, encoded as a JSON literal.
    static OrderedJSON string(std::string_view text) { return OrderedJSON(String{encodeString(text)}); }
    static OrderedJSON number(std::string raw) { return OrderedJSON(Number{std::move(raw)}); }
    static OrderedJSON boolean(bool value) { return OrderedJSON(value); }
    // An object of the pairs in order; duplicate keys are kept.
    static OrderedJSON fields(const std::vector<std::pair<std::string, OrderedJSON>>& pairs);

    static std::expected<OrderedJSON, ParseError> parse(std::string_view bytes);

    // `indent`: the spaces of the line the value starts on (0 for a document).
    // No line feed after the outermost value.
    std::string serialized(int indent = 0) const;

    // The last member named `key` of an object; null when there is none or
    // this is not an object.
    const OrderedJSON* operator[](std::string_view key) const;
    // Sets the last member named `key` (keeping its place and spelling), or
    // appends one. No effect on a value that is not an object.
    void set(std::string_view key, OrderedJSON value);
    // Removes every member named `key`. No effect on a value that is not an object.
    void remove(std::string_view key);

    // The decoded text of a string value; none for other values or a literal
    // that does not decode.
    std::optional<std::string> stringValue() const;

    const Object* objectMembers() const { return std::get_if<Object>(&storage_); }
    Object* objectMembers() { return std::get_if<Object>(&storage_); }
    const Array* arrayElements() const { return std::get_if<Array>(&storage_); }
    Array* arrayElements() { return std::get_if<Array>(&storage_); }
    bool isObject() const { return objectMembers() != nullptr; }
    bool isArray() const { return arrayElements() != nullptr; }
    const Storage& storage() const { return storage_; }

    // Structure and raw texts: 1.0 and 1 differ, as do "\u0041" and "A".
    bool operator==(const OrderedJSON& other) const;

    // The JSON string literal of `text`: quotation mark, backslash and
    // U+0000...U+001F escaped, "/" and non-ASCII written as they are. Text
    // that is not valid UTF-8 gives the empty literal.
    static std::string encodeString(std::string_view text);
    // Resolves the escapes of a string literal (quotes included); none when it
    // is not a well-formed literal.
    static std::optional<std::string> decodeString(std::string_view literal);

private:
    Storage storage_;
};

struct OrderedJSON::Member {
    std::string key;     // decoded, for lookups
    std::string rawKey;  // as written, for printing
    OrderedJSON value;
    bool operator==(const Member&) const = default;
};

inline bool OrderedJSON::operator==(const OrderedJSON& other) const { return storage_ == other.storage_; }

}  // namespace nuvik::host
