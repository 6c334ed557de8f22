#pragma once
// One HTTP request and its reply as the routes see them, apart from the
// library that parses and writes them, so route handlers stay plain functions.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace nuvik::host {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the target without its query
    std::string query;   // after '?', empty when none
    // Header names in lower case; the values of a repeated header are joined
    // by a comma and a space, as HTTP combines them.
    std::map<std::string, std::string> headers;
    std::string body;
    // The peer's address as text on the TCP listener; none on the hook socket.
    std::optional<std::string> peerAddress;
    // The values of the route's ":name" path segments, by name.
    std::map<std::string, std::string> pathParameters;
    // On the hook socket: whether the process at the other end runs this
    // program as our user. Empty elsewhere, which counts as untrusted.
    std::function<bool()> trustedHookPeer;

    const std::string* header(const std::string& lowerCaseName) const {
        auto it = headers.find(lowerCaseName);
        return it == headers.end() ? nullptr : &it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;

    // A refusal carries its status and the standard reason phrase only.
    static HttpResponse error(int status);
    static HttpResponse json(std::string body, int status = 200);
};

// "Forbidden" for 403 and so on; empty for a status it does not know.
std::string reasonPhrase(int status);

}  // namespace nuvik::host
