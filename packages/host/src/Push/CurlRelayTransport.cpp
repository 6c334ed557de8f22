#include "Push/CurlRelayTransport.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace nuvik::host::Push {
namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps the first bytes of the reply and drains the rest, so a long reply
// still ends with its status rather than a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t length = size * count;
    if (body->size() < RelayTransport::maxBodyBytes)
        body->append(data, std::min(length, RelayTransport::maxBodyBytes - body->size()));
    return length;
}

}  // namespace

CurlRelayTransport::CurlRelayTransport() : CurlRelayTransport(Options{}) {}

CurlRelayTransport::CurlRelayTransport(Options options) : options_(options) { initialiseCurlOnce(); }

std::expected<RelayReply, RelayTransportError> CurlRelayTransport::send(const RelayRequest& request) {
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(RelayTransportError{"cannot start an HTTP request"});

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto append = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return false;
        headers.release();
        headers.reset(grown);
        return true;
    };
    bool complete = true;
    for (const auto& [name, value] : request.headers) complete = complete && append(name + ": " + value);
    // No "Expect: 100-continue" round trip, and no form content type made up by curl.
    complete = complete && append("Expect:");
    if (!request.headers.contains("content-type")) complete = complete && append("Content-Type:");
    if (!complete) return std::unexpected(RelayTransportError{"cannot build the request headers"});

    CURL* handle = curl.get();
    std::string body;
    const long dataSeconds = std::max<long>(1, static_cast<long>((options_.dataTimeout.count() + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, options_.allowPlainHTTP ? "http,https" : "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.dataTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, dataSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) return std::unexpected(RelayTransportError{curl_easy_strerror(result)});
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return RelayReply{static_cast<int>(status), std::move(body)};
}

}  // namespace nuvik::host::Push
