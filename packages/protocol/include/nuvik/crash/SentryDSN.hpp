#pragma once
// Where crash reports go: a Sentry-style DSN turned into the envelope address
// and the authentication header value. The DSN itself is a credential, so its
// printable form never shows it.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik {

struct SentryDSN {
    std::string rawValue;     // as configured, trimmed
    std::string publicKey;    // the DSN's user name
    std::string envelopeURL;  // https://host[:port][/prefix]/api/<project>/envelope/

    // None when the text is not an https DSN with a key, a host and a numeric
    // project identifier. Never touches the network.
    static std::optional<SentryDSN> parse(std::string_view text);

    const std::string& dsn() const { return rawValue; }

    // The value of the "X-Sentry-Auth" header; `client` names the reporting
    // program and its version.
    std::string authHeader(std::string_view client) const;

    // "<redacted-dsn>", whatever the DSN.
    std::string description() const;

    bool operator==(const SentryDSN&) const = default;
};

// Prints the description only.
std::ostream& operator<<(std::ostream& out, const SentryDSN& dsn);

}  // namespace nuvik
