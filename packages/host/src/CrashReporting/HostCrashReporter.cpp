#include "CrashReporting/HostCrashReporter.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "Platform/PlatformProcess.hpp"
#include "nuvik/crash/CrashScrubbing.hpp"

namespace nuvik::host {

HostCrashReporter::HostCrashReporter(std::optional<SentryDSN> dsn, bool enabled, CrashTransport transport)
    : dsn_(std::move(dsn)), enabled_(enabled && dsn_.has_value()), transport_(std::move(transport)) {}

std::optional<SentryDSN> HostCrashReporter::resolveDSN(const Environment& environment) {
    for (const char* name : {"NUVIK_SENTRY_DSN", "SENTRY_DSN_HOST"}) {
        auto it = environment.find(name);
        if (it == environment.end()) continue;
        if (auto dsn = SentryDSN::parse(it->second)) return dsn;
    }
    return std::nullopt;  // no DSN is built into the program
}

HostCrashReporter HostCrashReporter::configured(const HostConfig& config, bool fixtures,
                                                const Environment& environment, bool allowInTests,
                                                CrashTransport transport) {
    auto processName = PlatformProcess::currentExecutablePath().value_or("").filename().string();
    bool off = fixtures || !config.crashReportingEnabled ||
               (!allowInTests &&
                CrashScrubbing::isTestProcess(environment, processName, CrashScrubbing::defaultHasXCTestClass()));
    if (off) return HostCrashReporter(std::nullopt, false, std::move(transport));
    auto dsn = resolveDSN(environment);
    bool found = dsn.has_value();
    return HostCrashReporter(std::move(dsn), found, std::move(transport));
}

std::expected<std::string, std::string> HostCrashReporter::serializeEnvelope(
    const HostCrashEvent& event, const std::map<std::string, std::string>& tags,
    const std::map<std::string, std::string>& context) const {
    auto line = [](const Json& value) -> std::expected<std::string, std::string> {
        std::string text;
        try {
            text = value.dump();
        } catch (const nlohmann::json::exception&) {
            return std::unexpected(std::string("The crash report holds text that is not UTF-8."));
        }
        // The service's own writers escape "/"; the JSON library never does.
        std::string escaped;
        escaped.reserve(text.size());
        for (char c : text) {
            if (c == '/') escaped += '\\';
            escaped += c;
        }
        return escaped + "\n";
    };

    Json header = Json::object();
    header["event_id"] = event.eventID;
    header["sent_at"] = DateCoding::format(event.timestamp);
    header["dsn"] = dsn_->rawValue;

    Json item = {{"type", "event"}, {"content_type", "application/json"}};

    std::string type = CrashScrubbing::scrubText(event.exceptionType, 128);
    Json body = Json::object();
    body["event_id"] = event.eventID;
    body["timestamp"] =
        std::chrono::duration<double>(event.timestamp.time_since_epoch()).count();
    body["level"] = event.level;
    body["platform"] = eventPlatform;
    body["release"] = CrashScrubbing::scrubText(event.release, 64);
    body["exception"] = {{"values", Json::array({{{"type", type.empty() ? std::string("Error") : type},
                                                  {"value", CrashScrubbing::scrubText(event.exceptionValue, 512)}}})}};
    body["tags"] = Json::object();
    for (const auto& [k, v] : tags) body["tags"][k] = v;
    if (!context.empty()) {
        Json nuvik = Json::object();
        for (const auto& [k, v] : context) nuvik[k] = v;
        body["contexts"] = {{"nuvik", nuvik}};
    }

    std::string envelope;
    for (const Json* part : {&header, &item, &body}) {
        auto text = line(*part);
        if (!text) return std::unexpected(text.error());
        envelope += *text;
    }
    return envelope;
}

std::expected<std::optional<CrashRequest>, std::string> HostCrashReporter::buildEnvelopeRequest(
    const HostCrashEvent& event, std::size_t maxBytes) const {
    if (!enabled_ || !dsn_) return std::nullopt;
    auto tags = CrashScrubbing::scrubDictionary(event.tags, maxDictionaryEntries);
    auto context = CrashScrubbing::scrubDictionary(event.context, maxDictionaryEntries);
    auto envelope = serializeEnvelope(event, tags, context);
    if (!envelope) return std::unexpected(envelope.error());
    if (envelope->size() > maxBytes && (!tags.empty() || !context.empty())) {
        envelope = serializeEnvelope(event, {}, {});
        if (!envelope) return std::unexpected(envelope.error());
    }
    if (envelope->size() > maxBytes) return std::nullopt;
    CrashRequest request;
    request.url = dsn_->envelopeURL;
    request.headers["Content-Type"] = "application/x-sentry-envelope";
    request.headers["X-Sentry-Auth"] = dsn_->authHeader(clientName);
    request.body = std::move(*envelope);
    request.timeout = std::chrono::milliseconds(3000);
    return request;
}

bool HostCrashReporter::captureError(const std::string& errorType, const std::string& description,
                                     const std::string& component, const std::string& level,
                                     std::map<std::string, std::string> tags) {
    if (!enabled_ || !dsn_) return false;
    tags["nuvik.component"] = component;
    tags["nuvik.protocol"] = "v" + std::to_string(ProtocolVersion::current);
    tags["nuvik.platform"] = platformTag;

    HostCrashEvent event;
    auto id = UUID::random().uuidString();
    for (char c : id)
        if (c != '-') event.eventID += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    event.timestamp = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    event.level = level;
    event.exceptionType = errorType;
    event.exceptionValue = description;
    event.release = release;
    event.tags = std::move(tags);

    auto request = buildEnvelopeRequest(event, maxEnvelopeBytes);
    if (!request || !*request) return false;
    auto status = transport_(**request);
    return status && *status >= 200 && *status <= 299;
}

std::expected<int, std::string> HostCrashReporter::defaultTransport(const CrashRequest& request) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(std::string("cannot start an HTTP request"));
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
    return static_cast<int>(status);
}

}  // namespace nuvik::host
