#include "nuvik/crash/SentryDSN.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace nuvik::test {

TEST(SentryDSN, ValidDSNsGiveEnvelopeAddressAndKey) {
    struct Row {
        std::string text, key, envelope;
    } rows[] = {
        {"https://abc123@o1.ingest.sentry.io/4506", "abc123", "https://o1.ingest.sentry.io/api/4506/envelope/"},
        {" \n\thttps://abc@sentry.example.com/42\r\n", "abc", "https://sentry.example.com/api/42/envelope/"},
        {"HTTPS://abc@sentry.example.com/42", "abc", "https://sentry.example.com/api/42/envelope/"},
        {"https://abc:pw0rd@sentry.example.com:9443/42", "abc", "https://sentry.example.com:9443/api/42/envelope/"},
        {"https://abc@example.com/reports/sentry/42", "abc", "https://example.com/reports/sentry/api/42/envelope/"},
        {"https://abc@example.com//reports//42/", "abc", "https://example.com/reports/api/42/envelope/"},
        {"https://abc@example.com/42?x=1#frag", "abc", "https://example.com/api/42/envelope/"},
    };
    for (const auto& row : rows) {
        auto dsn = SentryDSN::parse(row.text);
        ASSERT_TRUE(dsn) << row.text;
        EXPECT_EQ(dsn->publicKey, row.key);
        EXPECT_EQ(dsn->envelopeURL, row.envelope);
    }
    auto trimmed = SentryDSN::parse(" \nhttps://abc@sentry.example.com/42\n");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->rawValue, "https://abc@sentry.example.com/42");
    EXPECT_EQ(trimmed->dsn(), trimmed->rawValue);
    EXPECT_EQ(trimmed, SentryDSN::parse("https://abc@sentry.example.com/42"));
}

TEST(SentryDSN, MalformedDSNsAreRefused) {
    for (std::string_view text : {"", "   ", "http://abc@example.com/42", "wss://abc@example.com/42",
                                  "abc@example.com/42", "https://example.com/42", "https://@example.com/42",
                                  "https://:pw@example.com/42", "https://abc@/42", "https://abc@example.com",
                                  "https://abc@example.com/", "https://abc@example.com/4a2",
                                  "https://abc@example.com/proj", "https://abc@exa mple.com/42",
                                  "https://abc@example.com:99999/42"})
        EXPECT_FALSE(SentryDSN::parse(text)) << text;
}

TEST(SentryDSN, PasswordStaysOnlyInRawValueAndPrintingIsRedacted) {
    auto dsn = SentryDSN::parse("https://key1:hunter2@example.com/7");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->publicKey.find("hunter2"), std::string::npos);
    EXPECT_EQ(dsn->envelopeURL.find("hunter2"), std::string::npos);
    EXPECT_EQ(dsn->envelopeURL.find("key1"), std::string::npos);
    EXPECT_EQ(dsn->description(), "<redacted-dsn>");
    std::ostringstream out;
    out << *dsn;
    EXPECT_EQ(out.str(), "<redacted-dsn>");
    EXPECT_EQ(dsn->authHeader("nuvik-host/1.4.0"),
              "Sentry sentry_version=7, sentry_key=key1, sentry_client=nuvik-host/1.4.0");
}

}  // namespace nuvik::test
