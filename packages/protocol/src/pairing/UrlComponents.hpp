#pragma once
// A strict RFC 3986 reading of a URL into its components, for the pairing
// link and relay origins. Private to the protocol library.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::url {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // none when the item has no "="
};

struct Components {
    std::optional<std::string> scheme;
    std::optional<std::string> user;      // percent-encoded, as written
    std::optional<std::string> password;  // percent-encoded, as written
    std::optional<std::string> host;      // as written (IP literals keep their brackets)
    std::optional<std::string> port;      // decimal digits, as written
    std::string path;                     // percent-encoded, as written
    std::optional<std::string> query;     // percent-encoded, without "?"
    std::optional<std::string> fragment;

    // Names and values percent-decoded ("+" stays "+"). An item whose name
    // does not decode to valid UTF-8 is left out; such a value reads as none.
    std::vector<QueryItem> queryItems() const;
};

// None when the text is not a URI reference.
std::optional<Components> parse(std::string_view text);

// Decoded bytes, or none for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text);

// Escapes every byte that may not stand literally inside a query value, and
// also "&", "=", "+" and "#", so the value reads back unchanged.
std::string percentEncodedQueryValue(std::string_view text);

// ASCII letters lower-cased and every other byte kept: schemes and host names
// compare this way, whatever the user's locale.
std::string asciiLowercased(std::string_view text);

}  // namespace nuvik::url
