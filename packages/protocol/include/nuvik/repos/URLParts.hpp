#pragma once
// A strict splitter of absolute URLs (RFC 3986), for the few rules that judge
// an address by its parts. The scheme is kept as written, never lower-cased,
// and nothing is percent-decoded or normalised.
#include <optional>
#include <string>
#include <string_view>

namespace nuvik {

struct URLParts {
    std::string scheme;                   // as written, without ":"
    bool hasAuthority = false;            // "//" follows the scheme
    std::optional<std::string> userInfo;  // before the last "@" of the authority
    std::string host;                     // may be empty
    std::optional<std::string> port;      // digits after ":"
    std::string rest;                     // path, query and fragment, as written

    // The URL again, without its user name and password.
    std::string textWithoutUserInfo() const;
    bool operator==(const URLParts&) const = default;
};

// None unless the text is an absolute URL of printable ASCII with a valid
// scheme, authority and percent escapes.
std::optional<URLParts> parseURL(std::string_view text);

}  // namespace nuvik
