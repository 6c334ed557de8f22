#include "Hooks/OrderedJSON.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

using ParseError = OrderedJSON::ParseError;

class Parser {
public:
    explicit Parser(std::string_view input) : in_(input) {}

    std::expected<OrderedJSON, ParseError> document() {
        skipWhitespace();
        auto value = readValue(0);
        if (!value) return value;
        skipWhitespace();
        if (pos_ < in_.size()) return std::unexpected(ParseError::invalid(pos_));
        return value;
    }

private:
    bool atEnd() const { return pos_ >= in_.size(); }
    char current() const { return in_[pos_]; }

    void skipWhitespace() {
        while (!atEnd() && (current() == ' ' || current() == '\t' || current() == '\n' || current() == '\r')) ++pos_;
    }

    std::expected<OrderedJSON, ParseError> readValue(int depth) {
        if (depth > OrderedJSON::maximumDepth) return std::unexpected(ParseError::tooDeep());
        if (atEnd()) return std::unexpected(ParseError::invalid(in_.size()));
        switch (current()) {
            case '"': {
                auto raw = readString();
                if (!raw) return std::unexpected(raw.error());
                return OrderedJSON(OrderedJSON::String{std::move(*raw)});
            }
            case '[': return readArray(depth);
            case '{': return readObject(depth);
            case 't': return readLiteral("true", OrderedJSON(true));
            case 'f': return readLiteral("false", OrderedJSON(false));
            case 'n': return readLiteral("null", OrderedJSON());
            default: return readNumber();
        }
    }

    std::expected<OrderedJSON, ParseError> readLiteral(std::string_view literal, OrderedJSON value) {
        if (in_.substr(pos_, literal.size()) != literal) return std::unexpected(ParseError::invalid(pos_));
        pos_ += literal.size();
        return value;
    }

    std::expected<std::string, ParseError> readString() {
        if (atEnd() || current() != '"') return std::unexpected(ParseError::invalid(pos_));
        const std::size_t open = pos_;
        std::size_t i = pos_ + 1;
        while (true) {
            if (i >= in_.size()) return std::unexpected(ParseError::invalid(open));
            const auto byte = static_cast<unsigned char>(in_[i]);
            if (byte == '\\') {
                i += 2;
                continue;
            }
            if (byte == '"') break;
            if (byte <= 0x1F) return std::unexpected(ParseError::invalid(i));
            ++i;
        }
        auto raw = in_.substr(open, i + 1 - open);
        if (!text::isValidUTF8(raw)) return std::unexpected(ParseError::invalid(open));
        pos_ = i + 1;
        return std::string(raw);
    }

    std::expected<OrderedJSON, ParseError> readNumber() {
        const std::size_t start = pos_;
        std::size_t end = pos_;
        auto isNumberByte = [](char c) {
            return c == '+' || c == '-' || (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
        };
        while (end < in_.size() && isNumberByte(in_[end])) ++end;
        auto run = in_.substr(start, end - start);
        if (run.empty() || !readsAsNumber(run)) return std::unexpected(ParseError::invalid(start));
        pos_ = end;
        return OrderedJSON::number(std::string(run));
    }

    // Any spelling a decimal reader takes (a leading plus, leading zeros, a
    // bare point on one side); a magnitude out of range still reads as one.
    static bool readsAsNumber(std::string_view run) {
        if (run.front() == '+') {
            run.remove_prefix(1);
            if (run.empty() || run.front() == '+' || run.front() == '-') return false;
        }
        double value = 0;
        auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::general);
        if (ptr != run.data() + run.size()) return false;
        return ec == std::errc() || ec == std::errc::result_out_of_range;
    }

    std::expected<OrderedJSON, ParseError> readObject(int depth) {
        ++pos_;  // {
        OrderedJSON::Object members;
        skipWhitespace();
        if (!atEnd() && current() == '}') {
            ++pos_;
            return OrderedJSON(std::move(members));
        }
        while (true) {
            skipWhitespace();
            auto rawKey = readString();
            if (!rawKey) return std::unexpected(rawKey.error());
            auto key = OrderedJSON::decodeString(*rawKey).value_or(*rawKey);
            skipWhitespace();
            if (atEnd() || current() != ':') return std::unexpected(ParseError::invalid(pos_));
            ++pos_;
            skipWhitespace();
            auto value = readValue(depth + 1);
            if (!value) return value;
            members.push_back({std::move(key), std::move(*rawKey), std::move(*value)});
            skipWhitespace();
            if (atEnd()) return std::unexpected(ParseError::invalid(in_.size()));
            if (current() == ',') {
                ++pos_;
                continue;
            }
            if (current() == '}') {
                ++pos_;
                return OrderedJSON(std::move(members));
            }
            return std::unexpected(ParseError::invalid(pos_));
        }
    }

    std::expected<OrderedJSON, ParseError> readArray(int depth) {
        ++pos_;  // [
        OrderedJSON::Array elements;
        skipWhitespace();
        if (!atEnd() && current() == ']') {
            ++pos_;
            return OrderedJSON(std::move(elements));
        }
        while (true) {
            auto value = readValue(depth + 1);
            if (!value) return value;
            elements.push_back(std::move(*value));
            skipWhitespace();
            if (atEnd()) return std::unexpected(ParseError::invalid(in_.size()));
            if (current() == ',') {
                ++pos_;
                skipWhitespace();
                continue;
            }
            if (current() != ']') return std::unexpected(ParseError::invalid(pos_));
            ++pos_;
            return OrderedJSON(std::move(elements));
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

void appendUTF8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

void print(const OrderedJSON& value, int indent, std::string& out) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, OrderedJSON::String> || std::is_same_v<V, OrderedJSON::Number>) {
                out += v.raw;
            } else if constexpr (std::is_same_v<V, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<V, OrderedJSON::Null>) {
                out += "null";
            } else {
                constexpr bool isObject = std::is_same_v<V, OrderedJSON::Object>;
                const char open = isObject ? '{' : '[';
                const char close = isObject ? '}' : ']';
                out += open;
                if (v.empty()) {
                    out += close;
                    return;
                }
                out += '\n';
                const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
                bool first = true;
                for (const auto& item : v) {
                    if (!first) out += ",\n";
                    first = false;
                    out += inner;
                    if constexpr (isObject) {
                        out += item.rawKey;
                        out += ": ";
                        print(item.value, indent + 2, out);
                    } else {
                        print(item, indent + 2, out);
                    }
                }
                out += '\n';
                out.append(static_cast<std::size_t>(indent), ' ');
                out += close;
            }
        },
        value.storage());
}

}  // namespace

OrderedJSON OrderedJSON::fields(const std::vector<std::pair<std::string, OrderedJSON>>& pairs) {
    Object members;
    members.reserve(pairs.size());
    for (const auto& [key, value] : pairs) members.push_back({key, encodeString(key), value});
    return OrderedJSON(std::move(members));
}

std::expected<OrderedJSON, OrderedJSON::ParseError> OrderedJSON::parse(std::string_view bytes) {
    return Parser(bytes).document();
}

std::string OrderedJSON::serialized(int indent) const {
    std::string out;
    print(*this, indent, out);
    return out;
}

const OrderedJSON* OrderedJSON::operator[](std::string_view key) const {
    const auto* members = objectMembers();
    if (!members) return nullptr;
    for (auto it = members->rbegin(); it != members->rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

void OrderedJSON::set(std::string_view key, OrderedJSON value) {
    auto* members = objectMembers();
    if (!members) return;
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
        if (it->key == key) {
            it->value = std::move(value);
            return;
        }
    }
    members->push_back({std::string(key), encodeString(key), std::move(value)});
}

void OrderedJSON::remove(std::string_view key) {
    auto* members = objectMembers();
    if (!members) return;
    std::erase_if(*members, [&](const Member& m) { return m.key == key; });
}

std::optional<std::string> OrderedJSON::stringValue() const {
    const auto* string = std::get_if<String>(&storage_);
    if (!string) return std::nullopt;
    return decodeString(string->raw);
}

std::string OrderedJSON::encodeString(std::string_view text) {
    if (!text::isValidUTF8(text)) return "\"\"";
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte <= 0x1F) {
                    out += "\\u00";
                    out += digits[byte >> 4];
                    out += digits[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> OrderedJSON::decodeString(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    const auto body = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (static_cast<unsigned char>(c) <= 0x1F || c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        switch (body[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = hex4(body, i + 1);
                if (!unit) return std::nullopt;
                i += 4;
                std::uint32_t scalar = *unit;
                if (scalar >= 0xDC00 && scalar <= 0xDFFF) return std::nullopt;  // lone low surrogate
                if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                    if (i + 2 >= body.size() || body[i + 1] != '\\' || body[i + 2] != 'u') return std::nullopt;
                    auto low = hex4(body, i + 3);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    i += 6;
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
                }
                appendUTF8(out, scalar);
                break;
            }
            default: return std::nullopt;
        }
    }
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace nuvik::host
