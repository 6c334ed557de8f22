#pragma once
// Reports a fatal failure of `serve` to a Sentry-envelope service, scrubbed,
// once, with short time-outs and no redirects. Off unless the environment
// names a DSN; the program carries none of its own.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Config/HostConfig.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/crash/SentryDSN.hpp"

namespace nuvik::host {

struct HostCrashEvent {
    std::string eventID;
    Date timestamp;
    std::string level;
    std::string exceptionType;
    std::string exceptionValue;
    std::string release;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> context;
    bool operator==(const HostCrashEvent&) const = default;
};

struct CrashRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
    std::chrono::milliseconds timeout{3000};
};

// Sends one request; the HTTP status, or the failure's text.
using CrashTransport = std::function<std::expected<int, std::string>(const CrashRequest&)>;

class HostCrashReporter {
public:
    static constexpr std::size_t maxEnvelopeBytes = 16384;
    static constexpr std::size_t maxDictionaryEntries = 32;
    static constexpr const char* clientName = "nuvik-host/0.0.1";
    static constexpr const char* release = "nuvik-host@0.0.1";
    static constexpr const char* platformTag = "linux";
    static constexpr const char* eventPlatform = "native";

    HostCrashReporter(std::optional<SentryDSN> dsn, bool enabled, CrashTransport transport);

    static HostCrashReporter configured(const HostConfig& config, bool fixtures, const Environment& environment,
                                        bool allowInTests, CrashTransport transport = defaultTransport);
    static std::optional<SentryDSN> resolveDSN(const Environment& environment);
    // libcurl: 3 s to connect, 5 s in all, no redirects followed, no cookies.
    static std::expected<int, std::string> defaultTransport(const CrashRequest& request);

    void setEnabled(bool enabled) { enabled_ = enabled && dsn_.has_value(); }
    bool enabled() const { return enabled_; }
    const std::optional<SentryDSN>& dsn() const { return dsn_; }

    // True when the service accepted the event.
    bool captureError(const std::string& errorType, const std::string& description, const std::string& component,
                      const std::string& level, std::map<std::string, std::string> tags = {});
    // None when nothing is to be sent (off, or too large even without tags).
    std::expected<std::optional<CrashRequest>, std::string> buildEnvelopeRequest(const HostCrashEvent& event,
                                                                                 std::size_t maxBytes) const;

private:
    std::expected<std::string, std::string> serializeEnvelope(const HostCrashEvent& event,
                                                              const std::map<std::string, std::string>& tags,
                                                              const std::map<std::string, std::string>& context) const;

    std::optional<SentryDSN> dsn_;
    bool enabled_;
    CrashTransport transport_;
};

}  // namespace nuvik::host
