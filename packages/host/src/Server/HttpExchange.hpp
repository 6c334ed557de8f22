#pragma once
// One HTTP request and its reply as the routes see them, apart from the
// library that parses and writes them, so route handlers stay plain functions.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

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

// Sends the pieces of a reply whose body is written while it is made.
class BodyWriter {
public:
    virtual ~BodyWriter() = default;
    // Sends the reply's head first, if not yet sent; an empty piece sends
    // only that. False once a piece cannot be sent: the peer left, or stopped
    // reading for too long. Nothing is sent after that.
    virtual boost::asio::awaitable<bool> write(std::string piece) = 0;
};

// Writes a streamed body. Returning finishes the body (and sends the head if
// nothing did); throwing abandons the reply, and the peer sees the
// connection end without the body's end.
using BodyStream = std::function<boost::asio::awaitable<void>(std::shared_ptr<BodyWriter>)>;

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;
    // When set, `body` is not sent: the body goes out piece by piece without
    // a Content-Length (chunked to HTTP/1.1, up to the close to HTTP/1.0),
    // and the connection ends with it.
    BodyStream stream;

    // A refusal carries its status and the standard reason phrase only.
    static HttpResponse error(int status);
    static HttpResponse json(std::string body, int status = 200);
};

// "Forbidden" for 403 and so on; empty for a status it does not know.
std::string reasonPhrase(int status);

}  // namespace nuvik::host
