#pragma once
// Codex's app server as the host meets it: a WebSocket server on a Unix socket
// that takes JSON-RPC requests and answers them as the test's responder says.
// Built on the scripted Unix server; each connection is served on its thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Hooks/JSONValue.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "support/ScriptedUnixServer.hpp"

namespace nuvik::host::testing {

class FakeCodexAppServer {
public:
    // The raw frames to send for one request; none: stay silent.
    using Responder = std::function<std::vector<std::string>(const JSONValue& request)>;

    struct Received {
        std::string text;
        bool masked = false;
    };

    // Makes "<home>/app-server-control/" (0700) and listens there.
    FakeCodexAppServer(const std::filesystem::path& codexHome, Responder responder)
        : state_(std::make_shared<State>()) {
        const auto folder = codexHome / "app-server-control";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        state_->responder = std::move(responder);
        auto state = state_;
        server_ = std::make_unique<ScriptedUnixServer>(
            folder / "app-server-control.sock",
            [state](int connection, const std::string& request) { serve(*state, connection, request); });
    }

    // The upgrade requests' heads, one per connection.
    std::vector<std::string> handshakes() const { return server_->requests(); }
    std::vector<Received> received() const {
        std::lock_guard lock(state_->mutex);
        return state_->received;
    }
    // Answer an upgrade with this instead of switching protocols.
    void refuseUpgrade(std::string reply) {
        std::lock_guard lock(state_->mutex);
        state_->refusal = std::move(reply);
    }

    // ---- frames the server sends

    static std::string frame(std::uint8_t first, const std::string& payload) {
        std::string out;
        out.push_back(static_cast<char>(first));
        if (payload.size() < 126) {
            out.push_back(static_cast<char>(payload.size()));
        } else if (payload.size() <= 0xFFFF) {
            out.push_back(static_cast<char>(126));
            out.push_back(static_cast<char>(payload.size() >> 8));
            out.push_back(static_cast<char>(payload.size() & 0xFF));
        } else {
            out.push_back(static_cast<char>(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF));
        }
        return out + payload;
    }
    static std::string text(const std::string& payload) { return frame(0x81, payload); }
    static std::string reply(double id, const std::string& result) {
        return text(R"({"id":)" + JSONValue(id).compactText() + R"(,"result":)" + result + "}");
    }
    static std::string notification() { return text(R"({"method":"thread/status/changed","params":{}})"); }

    static double idOf(const JSONValue& request) {
        const auto* id = request["id"];
        if (!id) return -1;
        const auto* number = std::get_if<double>(&id->storage());
        return number ? *number : -1;
    }
    static std::string methodOf(const JSONValue& request) {
        const auto* method = request["method"];
        return method ? method->stringValue().value_or("") : "";
    }

private:
    struct State {
        std::mutex mutex;
        Responder responder;
        std::vector<Received> received;
        std::optional<std::string> refusal;
    };

    static bool readExactly(int connection, std::string& out, std::size_t count) {
        out.clear();
        char buffer[65'536];
        while (out.size() < count) {
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, 10'000) <= 0) return false;
            const auto got = ::read(connection, buffer, std::min(sizeof buffer, count - out.size()));
            if (got <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    static std::string acceptFor(const std::string& head) {
        const auto at = head.find("Sec-WebSocket-Key: ");
        if (at == std::string::npos) return {};
        const auto end = head.find("\r\n", at);
        const std::string input = head.substr(at + 19, end - at - 19) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        ::EVP_Digest(input.data(), input.size(), digest.data(), &length, ::EVP_sha1(), nullptr);
        return Base64::encode(std::span<const std::uint8_t>(digest.data(), length));
    }

    static void serve(State& state, int connection, const std::string& head) {
        std::optional<std::string> refusal;
        {
            std::lock_guard lock(state.mutex);
            refusal = state.refusal;
        }
        if (refusal) {
            ScriptedUnixServer::send(connection, *refusal);
            return;
        }
        ScriptedUnixServer::send(connection, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                             "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                                 acceptFor(head) + "\r\n\r\n");
        for (;;) {
            std::string bytes;
            if (!readExactly(connection, bytes, 2)) return;
            const bool masked = (static_cast<std::uint8_t>(bytes[1]) & 0x80) != 0;
            std::uint64_t length = static_cast<std::uint8_t>(bytes[1]) & 0x7F;
            if (length >= 126) {
                if (!readExactly(connection, bytes, length == 126 ? 2 : 8)) return;
                length = 0;
                for (const auto byte : bytes) length = (length << 8) | static_cast<std::uint8_t>(byte);
            }
            std::string mask;
            if (masked && !readExactly(connection, mask, 4)) return;
            std::string payload;
            if (!readExactly(connection, payload, length)) return;
            for (std::size_t i = 0; masked && i < payload.size(); ++i) payload[i] ^= mask[i % 4];

            Responder responder;
            {
                std::lock_guard lock(state.mutex);
                state.received.push_back({payload, masked});
                responder = state.responder;
            }
            const auto request = JSONValue::decode(std::string_view(payload));
            // Notifications from the client are never answered.
            if (!request || !(*request)["id"]) continue;
            for (const auto& out : responder(*request))
                if (!ScriptedUnixServer::send(connection, out)) return;
        }
    }

    std::shared_ptr<State> state_;
    std::unique_ptr<ScriptedUnixServer> server_;
};

}  // namespace nuvik::host::testing
