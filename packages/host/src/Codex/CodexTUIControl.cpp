#include "Codex/CodexTUIControl.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Peer/PeerIdentity.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::CodexTUIControl {
namespace asio = boost::asio;

namespace {

using Socket = asio::local::stream_protocol::socket;
template <class T> using Result = std::expected<T, CodexTUIFailure>;

constexpr std::size_t maxHandshakeBytes = 16'384;
constexpr std::string_view acceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::unexpected<CodexTUIFailure> failed(CodexTUIFailure failure) { return std::unexpected(failure); }

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (::RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return std::nullopt;
    return bytes;
}

std::string acceptFor(const std::string& key) {
    const std::string input = key + std::string(acceptGUID);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (::EVP_Digest(input.data(), input.size(), digest.data(), &length, ::EVP_sha1(), nullptr) != 1) return {};
    return Base64::encode(std::span<const std::uint8_t>(digest.data(), length));
}

// Whether the upgrade answer accepts this key: status 101, the upgrade
// headers, and the key's digest.
bool acceptsUpgrade(std::string_view head, const std::string& key) {
    auto lineEnd = head.find("\r\n");
    const auto statusLine = head.substr(0, lineEnd);
    if (!statusLine.starts_with("HTTP/1.1 101")) return false;
    if (statusLine.size() > 12 && statusLine[12] != ' ') return false;
    bool upgrade = false;
    bool connection = false;
    std::string accept;
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const auto line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = lowercased(trimmed(line.substr(0, colon)));
        const auto value = trimmed(line.substr(colon + 1));
        if (name == "upgrade") upgrade = lowercased(value) == "websocket";
        if (name == "connection") connection = lowercased(value).find("upgrade") != std::string::npos;
        if (name == "sec-websocket-accept") accept = value;
    }
    return upgrade && connection && !accept.empty() && accept == acceptFor(key);
}

double numberOr(const JSONValue* value, double fallback) {
    if (!value) return fallback;
    if (const auto* number = std::get_if<double>(&value->storage())) return *number;
    return fallback;
}

// One WebSocket over one connected socket: reads complete text frames, writes
// masked text frames.
class Connection final : public CodexTUIMetadataRPC {
public:
    explicit Connection(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}

    asio::awaitable<Result<void>> upgrade() {
        const auto keyBytes = randomBytes(16);
        if (!keyBytes) co_return failed(CodexTUIFailure::transport);
        const std::string key = Base64::encode(std::span<const std::uint8_t>(*keyBytes));
        const std::string request =
            "GET / HTTP/1.1\r\n"
            "Host: localhost\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: " + key + "\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        auto writing = writeAll(request);
        auto written = co_await std::move(writing);
        if (!written) co_return failed(written.error());

        std::size_t end = std::string::npos;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (buffer_.size() > maxHandshakeBytes) co_return failed(CodexTUIFailure::badServerResponse);
            auto reading = readMore();
            auto more = co_await std::move(reading);
            if (!more) co_return failed(more.error());
        }
        const std::string head = buffer_.substr(0, end);
        // Bytes after the head are the first frames.
        buffer_.erase(0, end + 4);
        if (!acceptsUpgrade(head, key)) co_return failed(CodexTUIFailure::badServerResponse);
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> send(JSONValue message) {
        const std::string payload = message.compactText();
        if (payload.empty()) co_return failed(CodexTUIFailure::transport);
        const auto mask = randomBytes(4);
        if (!mask) co_return failed(CodexTUIFailure::transport);
        std::string frame;
        frame.push_back(static_cast<char>(0x81));
        const auto size = payload.size();
        if (size < 126) {
            frame.push_back(static_cast<char>(0x80 | size));
        } else if (size <= 0xFFFF) {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>((size >> 8) & 0xFF));
            frame.push_back(static_cast<char>(size & 0xFF));
        } else {
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF));
        }
        for (const auto byte : *mask) frame.push_back(static_cast<char>(byte));
        for (std::size_t i = 0; i < size; ++i)
            frame.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ (*mask)[i % 4]));
        auto writing = writeAll(frame);
        co_return co_await std::move(writing);
    }

    asio::awaitable<Result<JSONValue>> call(std::string method, JSONValue::Object params) override {
        const int id = ++sequence_;
        JSONValue::Object request{{"id", JSONValue(id)}, {"method", JSONValue(method)},
                                  {"params", JSONValue(std::move(params))}};
        auto sending = send(JSONValue(std::move(request)));
        auto sent = co_await std::move(sending);
        if (!sent) co_return failed(sent.error());

        int notifications = 0;
        for (;;) {
            auto reading = nextText();
            auto text = co_await std::move(reading);
            if (!text) co_return failed(text.error());
            const auto value = JSONValue::decode(*text);
            if (!value) co_return failed(CodexTUIFailure::cannotParseResponse);
            const auto* method = (*value)["method"];
            if (value->isObject() && !(*value)["id"] && method && method->stringValue()) {
                if (++notifications > maxNotifications) co_return failed(CodexTUIFailure::badServerResponse);
                continue;
            }
            const auto* result = (*value)["result"];
            if (!value->isObject() || numberOr((*value)["id"], -1) != id || (*value)["error"] || !result)
                co_return failed(CodexTUIFailure::badServerResponse);
            co_return *result;
        }
    }

private:
    asio::awaitable<Result<void>> writeAll(std::string bytes) {
        boost::system::error_code error;
        auto writing = asio::async_write(*socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
        co_await std::move(writing);
        if (error) co_return failed(CodexTUIFailure::transport);
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> readMore() {
        std::array<char, 16'384> chunk{};
        boost::system::error_code error;
        auto reading = socket_->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        const std::size_t count = co_await std::move(reading);
        // The stream ending, or the deadline closing it, fails the call.
        if (error || count == 0) co_return failed(CodexTUIFailure::transport);
        buffer_.append(chunk.data(), count);
        co_return Result<void>{};
    }

    asio::awaitable<Result<std::string>> take(std::size_t count) {
        while (buffer_.size() < count) {
            auto reading = readMore();
            auto more = co_await std::move(reading);
            if (!more) co_return failed(more.error());
        }
        std::string bytes = buffer_.substr(0, count);
        buffer_.erase(0, count);
        co_return bytes;
    }

    // The payload of the next frame, which must be one whole unmasked text
    // frame: a ping, a close, a continuation or a fragment ends the dialogue.
    asio::awaitable<Result<std::string>> nextText() {
        auto heading = take(2);
        auto head = co_await std::move(heading);
        if (!head) co_return failed(head.error());
        const auto first = static_cast<std::uint8_t>((*head)[0]);
        const auto second = static_cast<std::uint8_t>((*head)[1]);
        const bool final = (first & 0x80) != 0;
        const bool reserved = (first & 0x70) != 0;
        const int opcode = first & 0x0F;
        const bool masked = (second & 0x80) != 0;
        if (!final || reserved || opcode != 0x1 || masked) co_return failed(CodexTUIFailure::badServerResponse);

        std::uint64_t length = second & 0x7F;
        if (length >= 126) {
            const std::size_t extra = length == 126 ? 2 : 8;
            auto sizing = take(extra);
            auto bytes = co_await std::move(sizing);
            if (!bytes) co_return failed(bytes.error());
            length = 0;
            for (const auto byte : *bytes) length = (length << 8) | static_cast<std::uint8_t>(byte);
        }
        if (length > maxFrameBytes) co_return failed(CodexTUIFailure::badServerResponse);
        auto payload = take(static_cast<std::size_t>(length));
        co_return co_await std::move(payload);
    }

    std::shared_ptr<Socket> socket_;
    std::string buffer_;
    int sequence_ = 0;
};

asio::awaitable<Result<std::map<std::uint16_t, CodexTUIInventory::Registration>>> registrations(
    const std::set<std::string>& threads, CodexTUIMetadataRPC& rpc) {
    CodexTUIInventory inventory;
    for (const auto& thread : threads) {
        JSONValue::Object params{{"threadId", JSONValue(thread)},
                                 {"serverName", JSONValue("codex_tui")},
                                 {"detail", JSONValue("toolsAndAuthOnly")},
                                 {"limit", JSONValue(static_cast<int>(CodexTUIInventory::maxServerStatuses))}};
        auto calling = rpc.call("mcpServerStatus/list", std::move(params));
        auto result = co_await std::move(calling);
        if (!result) co_return failed(result.error());
        if (auto recorded = inventory.record(*result, thread); !recorded) co_return failed(recorded.error());
    }
    co_return std::move(inventory.ports);
}

asio::awaitable<Result<std::set<std::string>>> loadedThreads(CodexTUIMetadataRPC& rpc) {
    JSONValue::Object params{{"limit", JSONValue(static_cast<int>(CodexTUIInventory::maxLoadedThreads))}};
    auto calling = rpc.call("thread/loaded/list", std::move(params));
    auto result = co_await std::move(calling);
    if (!result) co_return failed(result.error());
    co_return CodexTUIInventory::threadIDs(*result);
}

// The whole dialogue on one strand, which the time-outs' handlers share.
asio::awaitable<Result<CodexTUIInventory>> converse(std::filesystem::path path) {
    const auto executor = co_await asio::this_coro::executor;
    auto socket = std::make_shared<Socket>(executor);

    auto connectTimer = std::make_shared<asio::steady_timer>(executor, connectTimeout);
    connectTimer->async_wait([socket](boost::system::error_code error) {
        if (!error) socket->close();
    });
    boost::system::error_code error;
    auto connecting = socket->async_connect(asio::local::stream_protocol::endpoint(path.string()),
                                            asio::redirect_error(asio::use_awaitable, error));
    co_await std::move(connecting);
    connectTimer->cancel();
    if (error || !socket->is_open()) co_return failed(CodexTUIFailure::transport);

    // Whatever answers must run as this user.
    if (!peer::socketPeer(socket->native_handle())) co_return failed(CodexTUIFailure::transport);

    auto deadline = std::make_shared<asio::steady_timer>(executor, exchangeDeadline);
    deadline->async_wait([socket](boost::system::error_code waited) {
        if (!waited) socket->close();
    });
    struct Closing {
        std::shared_ptr<Socket> socket;
        std::shared_ptr<asio::steady_timer> deadline;
        ~Closing() {
            deadline->cancel();
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    } closing{socket, deadline};

    Connection connection(socket);
    auto upgrading = connection.upgrade();
    auto upgraded = co_await std::move(upgrading);
    if (!upgraded) co_return failed(upgraded.error());

    JSONValue::Object clientInfo{{"name", JSONValue("nuvik_metadata")}, {"version", JSONValue("1")}};
    JSONValue::Object capabilities{{"experimentalApi", JSONValue(true)}};
    JSONValue::Object params{{"clientInfo", JSONValue(std::move(clientInfo))},
                             {"capabilities", JSONValue(std::move(capabilities))}};
    auto initializing = connection.call("initialize", std::move(params));
    auto initialized = co_await std::move(initializing);
    if (!initialized) co_return failed(initialized.error());
    auto notifying = connection.send(JSONValue(JSONValue::Object{{"method", JSONValue("initialized")}}));
    auto notified = co_await std::move(notifying);
    if (!notified) co_return failed(notified.error());

    auto reading = inventory(connection);
    co_return co_await std::move(reading);
}

}  // namespace

std::filesystem::path socketPath(const std::filesystem::path& codexHome) {
    return codexHome / "app-server-control" / "app-server-control.sock";
}

std::expected<void, CodexTUIFailure> checkSocketFile(const std::filesystem::path& socket) {
    struct ::stat status {};
    if (::lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        return failed(CodexTUIFailure::transport);
    const auto folder = socket.parent_path();
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return failed(CodexTUIFailure::transport);
    return {};
}

asio::awaitable<std::expected<CodexTUIInventory, CodexTUIFailure>> inventory(CodexTUIMetadataRPC& rpc) {
    auto listing = loadedThreads(rpc);
    auto first = co_await std::move(listing);
    if (!first) co_return failed(first.error());

    auto collecting = registrations(*first, rpc);
    auto ports = co_await std::move(collecting);
    if (!ports) co_return failed(ports.error());

    auto relisting = loadedThreads(rpc);
    auto second = co_await std::move(relisting);
    if (!second) co_return failed(second.error());
    if (*second != *first) co_return failed(CodexTUIFailure::badServerResponse);

    auto recollecting = registrations(*first, rpc);
    auto again = co_await std::move(recollecting);
    if (!again) co_return failed(again.error());
    if (*again != *ports) co_return failed(CodexTUIFailure::badServerResponse);

    auto lastListing = loadedThreads(rpc);
    auto third = co_await std::move(lastListing);
    if (!third) co_return failed(third.error());
    if (*third != *first) co_return failed(CodexTUIFailure::badServerResponse);

    CodexTUIInventory result;
    result.ports = std::move(*ports);
    co_return result;
}

asio::awaitable<std::expected<CodexTUIInventory, CodexTUIFailure>> exchange(std::filesystem::path codexHome) {
    const auto path = socketPath(codexHome);
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) != 0) co_return failed(CodexTUIFailure::transport);
    if (auto checked = checkSocketFile(path); !checked) co_return failed(checked.error());
    if (path.string().size() >= sizeof(::sockaddr_un::sun_path)) co_return failed(CodexTUIFailure::transport);

    const auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    auto running = asio::co_spawn(strand, converse(path), asio::use_awaitable);
    co_return co_await std::move(running);
}

asio::awaitable<CodexTUIInventory> read(std::filesystem::path codexHome) {
    auto exchanging = exchange(std::move(codexHome));
    auto result = co_await std::move(exchanging);
    if (!result) co_return CodexTUIInventory{};
    co_return std::move(*result);
}

}  // namespace nuvik::host::CodexTUIControl
