#pragma once
// The connection's tests: an in-memory WebSocket whose client side the test
// drives, and the real services (device store and audit log on a temporary
// data directory, the session registry, the write gate, open sockets) with a
// clock the test moves.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "Audit/AuditLog.hpp"
#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Connection/ConnectionServices.hpp"
#include "Connection/LiveClients.hpp"
#include "Connection/RunClient.hpp"
#include "Connection/WriteGate.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Registry/RegistryRig.hpp"
#include "Serve/OpenSockets.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
class StartService;
}

namespace nuvik::host::testing {

// Both halves of an accepted WebSocket, in memory. The test plays the client:
// it sends messages in, reads what the host sent, and can make the socket's
// reads or sends fail or hang.
class MemorySocket final : public WebSocketInbound, public WebSocketOutbound {
public:
    explicit MemorySocket(boost::asio::any_io_executor executor) : inbound_(executor, 4096) {}

    // The client's side.
    void clientSend(const ClientFrame& frame) { clientText(*WireCoding::wireEncoder().encode(frame)); }
    void clientText(std::string text) { deliver(WebSocketMessage{WebSocketMessage::Kind::text, std::move(text)}); }
    void clientBinary(std::string bytes) {
        deliver(WebSocketMessage{WebSocketMessage::Kind::binary, std::move(bytes)});
    }
    // The client closes: the host's reads end.
    void clientClose() { inbound_.close(); }
    // The host's next read fails with this error.
    void failRead(boost::system::error_code error) { inbound_.try_send(error, WebSocketMessage{}); }
    // Sends from now on fail (false), or hang until cancelled.
    void failSends() { failSends_ = true; }
    void holdSends() { holdSends_ = true; }

    // What the client saw, in order: "frame" entries carry the text, "close"
    // entries the code and reason.
    std::vector<std::string> events() const { return events_.events(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& event : events_.events())
            if (event.starts_with("text ")) out.push_back(event.substr(5));
        return out;
    }
    std::vector<ServerFrame> frames() const {
        std::vector<ServerFrame> out;
        for (const auto& text : texts()) out.push_back(*WireCoding::decoder().decode<ServerFrame>(text));
        return out;
    }
    std::vector<std::string> closes() const {
        std::vector<std::string> out;
        for (auto& event : events_.events())
            if (event.starts_with("close ")) out.push_back(event);
        return out;
    }
    int cancelledSends() const { return cancelledSends_; }
    int heldSends() const { return heldSends_; }

    boost::asio::awaitable<std::optional<WebSocketMessage>> next() override {
        namespace asio = boost::asio;
        boost::system::error_code error;
        auto receiving = inbound_.async_receive(asio::redirect_error(asio::use_awaitable, error));
        auto message = co_await std::move(receiving);
        if (!error) co_return message;
        if (error == asio::experimental::error::channel_closed) co_return std::nullopt;
        if (error == asio::experimental::error::channel_cancelled) throw boost::system::system_error(asio::error::operation_aborted);
        throw boost::system::system_error(error);
    }

    boost::asio::awaitable<bool> send(WebSocketMessage message) override {
        namespace asio = boost::asio;
        if (holdSends_) {
            ++heldSends_;
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer never(executor, std::chrono::steady_clock::time_point::max());
            boost::system::error_code error;
            auto waiting = never.async_wait(asio::redirect_error(asio::use_awaitable, error));
            co_await std::move(waiting);
            ++cancelledSends_;
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        if (failSends_ || closed_) co_return false;
        events_.add((message.kind == WebSocketMessage::Kind::text ? "text " : "binary ") + message.data);
        co_return true;
    }

    boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
        if (!closed_.exchange(true)) events_.add("close " + std::to_string(code) + " " + reason);
        inbound_.close();
        co_return;
    }

private:
    void deliver(WebSocketMessage message) { inbound_.try_send(boost::system::error_code{}, std::move(message)); }

    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, WebSocketMessage)> inbound_;
    EventLog events_;
    std::atomic<bool> closed_{false}, failSends_{false}, holdSends_{false};
    std::atomic<int> cancelledSends_{0}, heldSends_{0};
};

inline DeviceRecord pairedDevice(std::string id) {
    DeviceRecord record;
    record.id = std::move(id);
    record.name = "Phone";
    record.tokenSHA256 = std::string(64, 'a');
    record.pairedAt = *DateCoding::parse("2026-01-05T09:30:00Z");
    return record;
}

// One client's run, started in the background.
struct ClientSession {
    std::shared_ptr<MemorySocket> socket;
    std::future<void> done;

    bool ended() { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // True once the run has returned (5 s at most).
    bool endsSoon() { return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready; }
};

struct ConnectionRig {
    TemporaryDirectory dir;
    std::filesystem::path data = std::filesystem::path(dir.path()) / "data";
    RegistryRig registryRig;
    IoPool& pool = registryRig.pool;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    std::shared_ptr<DeviceStore> devices = std::make_shared<DeviceStore>(data, std::nullopt, keys);
    std::shared_ptr<EventLog> auditMessages = std::make_shared<EventLog>();
    std::shared_ptr<AuditLog> audit = std::make_shared<AuditLog>(
        data, [messages = auditMessages](std::string_view line) { messages->add(std::string(line)); });
    std::shared_ptr<WriteGate> gate =
        WriteGate::make(pool.executor(), RateLimiter(5, std::chrono::seconds(10)), clock);
    std::shared_ptr<OpenSockets> sockets = std::make_shared<OpenSockets>(pool.executor());
    std::shared_ptr<LiveClients> liveClients = std::make_shared<LiveClients>();
    std::shared_ptr<HostConfig> config = std::make_shared<HostConfig>();
    std::shared_ptr<EventLog> diagnostics = std::make_shared<EventLog>();
    std::vector<DeviceRecord> paired;
    // Handed to the connections when set.
    std::shared_ptr<StartService> starts;
    // Adds the services of a test's own feature to every connection.
    std::function<void(ConnectionServices&)> extend;
    // The git changes service connections get; none: change frames are not handled.
    std::shared_ptr<const ChangesService> changes;

    // `withBroker`: the registry and the connections share a permission broker.
    explicit ConnectionRig(SessionRegistry::Options options = {}, bool withBroker = false)
        : registryRig(std::move(options), withBroker) {
        config->dataDirectory = data;
    }

    std::shared_ptr<const ConnectionServices> services() {
        auto made = std::make_shared<ConnectionServices>();
        made->config = config;
        made->registry = registryRig.registry;
        made->devices = devices;
        made->audit = audit;
        made->gate = gate;
        made->sockets = sockets;
        made->liveClients = liveClients;
        made->broker = registryRig.broker;
        made->starts = starts;
        made->changes = changes;
        made->clock = clock;
        made->now = [] { return *DateCoding::parse("2026-01-05T09:30:00Z"); };
        made->diagnostics = [log = diagnostics](std::string_view line) { log->add(std::string(line)); };
        if (extend) extend(*made);
        return made;
    }

    void writeDevices() {
        std::filesystem::create_directories(data);
        DevicesFile file;
        file.devices = paired;
        std::ofstream(data / "devices.json", std::ios::trunc) << *WireCoding::encoder().encode(file);
    }
    void pair(std::string id) {
        paired.push_back(pairedDevice(std::move(id)));
        writeDevices();
    }
    void pair(DeviceRecord record) {
        paired.push_back(std::move(record));
        writeDevices();
    }
    // Through the store, as the revoke command does.
    void revoke(const std::string& id) {
        ASSERT_TRUE(devices->revoke(id).has_value());
        std::erase_if(paired, [&](const auto& d) { return d.id == id; });
    }

    // runClient on a fresh socket.
    ClientSession start(std::string deviceId) {
        ClientSession session{std::make_shared<MemorySocket>(pool.executor()), {}};
        session.done = boost::asio::co_spawn(pool.executor(),
                                             runClient(services(), std::move(deviceId), *session.socket, *session.socket),
                                             boost::asio::use_future);
        return session;
    }

    Hello hello(std::string deviceId, std::optional<std::uint64_t> lastSeq = std::nullopt) {
        return Hello::make(ProtocolVersion::current, std::move(deviceId), lastSeq);
    }

    std::size_t openSockets() {
        return pool.run([s = sockets]() { return s->count(); });
    }
    std::vector<std::string> diagnosticLines() const { return diagnostics->events(); }
    std::vector<AuditEntry> auditLines() {
        return pool.run([log = audit]() { return log->entries(); });
    }
};

// The case name of each frame, for order checks.
inline std::vector<std::string> caseNames(const std::vector<ServerFrame>& frames) {
    std::vector<std::string> names;
    for (const auto& frame : frames) names.emplace_back(frame.caseName());
    return names;
}

}  // namespace nuvik::host::testing
