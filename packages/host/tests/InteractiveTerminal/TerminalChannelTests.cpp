// The interactive terminal channel end to end: a real server on 127.0.0.1,
// real WebSocket clients on /v1/ws (the terminal window and its
// subscriptions) and /v1/terminal, typing into a real keeper session.
#include <gtest/gtest.h>

#include "Audit/AuditLog.hpp"
#include "Connection/ConnectionRig.hpp"
#include "InteractiveTerminal/TerminalChannel.hpp"
#include "InteractiveTerminal/TerminalOwners.hpp"
#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeSource.hpp"
#include "Server/ServingHost.hpp"
#include "Server/WebSocketTestClient.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::WebSocketClient;

const std::string session = "rezoze:web";

std::string tokenOf(const std::string& device) { return "token-of-" + device + "-0123456789abcdefghijklmnop"; }

testing::HeaderList bearer(const std::string& device) { return {{"Authorization", "Bearer " + tokenOf(device)}}; }

// What ended a socket: "<code> <reason>", or "open" while it still runs.
std::string ending(WebSocketClient& client) {
    for (int i = 0; i < 50; ++i) {
        auto message = client.receive();
        if (message.error == testing::websocket::error::closed) {
            const auto reason = client.closeReason();
            return std::to_string(reason.code) + " " + std::string(reason.reason.c_str());
        }
        if (message.error) return "failed: " + message.error.message();
    }
    return "open";
}

class TerminalChannelTest : public ::testing::Test {
protected:
    explicit TerminalChannelTest(std::chrono::nanoseconds idle = 5s) {
        for (const std::string device : {"dev-phone", "dev-pad", "dev-other"}) {
            DeviceRecord record = testing::pairedDevice(device);
            record.tokenSHA256 = DeviceStore::sha256(tokenOf(device));
            rig.pair(record);
        }
        rig.config->terminalDevices = {"dev-phone", "dev-pad"};
        rig.extend = [owners = owners](ConnectionServices& services) { services.terminalOwners = owners; };
        RezozeSource::Options options;
        options.path = keepers.sessions();
        options.keyboard = true;
        source = RezozeSource::make(options);
        // Followed, as a started registry would: the source then keeps its keepers watched.
        changes = source->changes();
        rig.pool.run([r = rig.registryRig.registry, s = source]() { return r->register_(s); });

        auto services = std::make_shared<TerminalChannelServices>();
        services->registry = rig.registryRig.registry;
        services->devices = rig.devices;
        services->audit = rig.audit;
        services->owners = owners;
        services->idleLimit = idle;
        host = std::make_unique<testing::ServingHost>(
            [this, services](HostServer& server) {
                server.addClientRoutes(rig.services());
                services->sockets = server.sharedSockets();
                addTerminalRoute(server, services);
            },
            [](HostConfig& config) { config.terminalDevices = {"dev-phone", "dev-pad"}; }, rig.devices);
    }

    ~TerminalChannelTest() override {
        // The server's connections end before the registry stops and before
        // the server's threads go: their tasks wait on both.
        EXPECT_TRUE(testing::eventually([&] { return owners->windowCount() == 0 && rig.openSockets() == 0; }));
        rig.pool.run([r = rig.registryRig.registry]() { return r->stop(); });
        host.reset();
    }

    // Starts the keeper and waits until the registry publishes its row with
    // a terminal instance.
    UUID startKeeper(std::vector<std::string> program = {"/bin/cat"}) {
        keepers.startManaged("web", std::move(program));
        std::optional<UUID> instance;
        // A busy machine may take a while to start the keeper.
        const auto until = std::chrono::steady_clock::now() + 20s;
        std::string seen;
        while (!instance && std::chrono::steady_clock::now() < until) {
            rig.registryRig.refreshAll();
            seen.clear();
            for (const auto& row : rig.registryRig.sessions()) {
                seen += row.id + (row.terminalInstance ? " (instance) " : " ");
                if (row.id == session && row.terminalInstance) instance = row.terminalInstance;
            }
            if (!instance) std::this_thread::sleep_for(20ms);
        }
        if (!instance) {
            auto direct = rig.pool.run([s = source]() { return s->discover(); });
            seen += direct ? " direct " + std::to_string(direct->size()) : " direct failed " + clientError(direct.error()).message;
        }
        EXPECT_TRUE(instance) << "the keeper row never appeared; rows: " << seen;
        return instance.value_or(UUID{});
    }

    // A session socket announcing `window` and following the session's screen.
    std::unique_ptr<WebSocketClient> openWindow(const std::string& device, UUID window, bool screen = true) {
        auto client = std::make_unique<WebSocketClient>();
        EXPECT_FALSE(client->open(host->port(), "/v1/ws", bearer(device)));
        Hello hello = rig.hello(device);
        hello.terminalWindow = window;
        client->send(*WireCoding::wireEncoder().encode(ClientFrame(clientframe::hello{hello})));
        client->send(*WireCoding::wireEncoder().encode(ClientFrame(clientframe::subscribe{session, !screen, screen})));
        // Frames are handled in order: once the pong is back, the subscription was seen.
        client->send(*WireCoding::wireEncoder().encode(ClientFrame(clientframe::ping{77})));
        const ServerFrame pong = serverframe::pong{77};
        bool ponged = false;
        for (int i = 0; i < 200 && !ponged; ++i) {
            auto message = client->receive();
            if (message.error) break;
            auto frame = WireCoding::decoder().decode<ServerFrame>(message.data);
            ponged = frame && *frame == pong;
        }
        EXPECT_TRUE(ponged) << "no pong on the session socket";
        return client;
    }

    std::unique_ptr<WebSocketClient> openTerminal(const std::string& device) {
        auto client = std::make_unique<WebSocketClient>();
        EXPECT_FALSE(client->open(host->port(), "/v1/terminal", bearer(device)));
        return client;
    }

    static void sendJSON(WebSocketClient& client, const std::string& json) { EXPECT_FALSE(client.send(json, false)); }
    static void select(WebSocketClient& client, UUID window, UUID instance, bool push = false,
                       std::string name = session) {
        sendJSON(client, *WireCoding::wireEncoder().encode(
                             TerminalSelection{window, UUID::random(), std::move(name), instance, push}));
    }
    static void turn(WebSocketClient& client, UUID ticket, std::string input = {}, std::optional<bool> wake = {}) {
        sendJSON(client, *WireCoding::wireEncoder().encode(TerminalTurn{ticket, Data::fromString(input), wake}));
    }
    static std::optional<TerminalUpdate> update(WebSocketClient& client) {
        auto message = client.receive();
        if (message.error) return std::nullopt;
        EXPECT_FALSE(message.text) << "updates are binary messages";
        auto decoded = WireCoding::decoder().decode<TerminalUpdate>(message.data);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    }
    // Answers updates with empty turns until a grid shows `text`; the last update.
    static std::optional<TerminalUpdate> untilScreenShows(WebSocketClient& client, TerminalUpdate last,
                                                          const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (last.grid && last.grid->vt.toString().find(text) != std::string::npos) return last;
            turn(client, last.ticket);
            auto next = update(client);
            if (!next) return std::nullopt;
            last = std::move(*next);
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    std::vector<AuditEntry> terminalAudit() {
        std::vector<AuditEntry> lines;
        for (auto& entry : rig.auditLines())
            if (entry.kind == AuditKind::terminalInput) lines.push_back(entry);
        return lines;
    }

    testing::KeeperRig keepers;
    testing::ConnectionRig rig;
    std::shared_ptr<TerminalOwners> owners = std::make_shared<TerminalOwners>();
    std::shared_ptr<RezozeSource> source;
    std::optional<ChangeStream> changes;
    std::unique_ptr<testing::ServingHost> host;
};

TEST_F(TerminalChannelTest, TurnModeTypesIntoTheKeeperTurnByTurnAndEndsOnAnOldTicket) {
    const UUID instance = startKeeper();
    const UUID window = UUID::random();
    auto windowSocket = openWindow("dev-phone", window);
    auto terminal = openTerminal("dev-phone");
    select(*terminal, window, instance);

    auto first = update(*terminal);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->grid) << "the first update carries the whole screen";
    EXPECT_GE(first->grid->columns, 2);
    EXPECT_FALSE(first->push);

    turn(*terminal, first->ticket, "typed-by-phone");
    auto typed = update(*terminal);
    ASSERT_TRUE(typed);
    auto shown = untilScreenShows(*terminal, *typed, "typed-by-phone");
    ASSERT_TRUE(shown) << "the typed text never reached the keeper's screen";
    // Nothing changes on screen now: the next update leaves the grid out.
    std::this_thread::sleep_for(100ms);
    turn(*terminal, shown->ticket);
    auto quiet = update(*terminal);
    ASSERT_TRUE(quiet);
    turn(*terminal, quiet->ticket);
    auto unchanged = update(*terminal);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->grid);

    // Answering with an earlier update's ticket ends the channel.
    turn(*terminal, first->ticket, "never-typed");
    EXPECT_EQ(ending(*terminal), "1008 expired");

    const auto audit = terminalAudit();
    ASSERT_EQ(audit.size(), 2u) << "empty turns are not audited";
    EXPECT_EQ(audit[0].result, "requested");
    EXPECT_EQ(audit[1].result, "ok");
    EXPECT_EQ(audit[1].byteCount, 14);
    EXPECT_EQ(audit[1].deviceId, "dev-phone");
    EXPECT_EQ(audit[1].sessionId, session);
    // The grant went with the channel.
    EXPECT_TRUE(testing::eventually([&] { return owners->grantCount() == 0; }));
}

TEST_F(TerminalChannelTest, RefusesChannelsThatAreNotCurrentOrNotWellFormed) {
    const UUID instance = startKeeper();
    const UUID window = UUID::random();
    auto windowSocket = openWindow("dev-phone", window);

    // Only terminal devices get past the upgrade.
    WebSocketClient other;
    EXPECT_TRUE(other.open(host->port(), "/v1/terminal", bearer("dev-other")));
    EXPECT_EQ(other.response().result_int(), 403);
    WebSocketClient anonymous;
    EXPECT_TRUE(anonymous.open(host->port(), "/v1/terminal"));
    EXPECT_EQ(anonymous.response().result_int(), 401);

    struct Case {
        const char* name;
        std::function<void(WebSocketClient&)> send;
        std::string closed;
    };
    const std::vector<Case> cases = {
        {"a window the device never announced", [&](auto& c) { select(c, UUID::random(), instance); }, "1008 expired"},
        {"a text message", [&](auto& c) {
             c.send(*WireCoding::wireEncoder().encode(TerminalSelection{window, UUID::random(), session, instance, {}}),
                    true);
         }, "1008 expired"},
        {"malformed JSON", [&](auto& c) { sendJSON(c, "{\"window\": 1"); }, "1008 unsupported"},
        {"a session id of 257 bytes", [&](auto& c) { select(c, window, instance, false, std::string(257, 's')); },
         "1008 unsupported"},
        {"a session the window does not follow", [&](auto& c) { select(c, window, instance, false, "rezoze:gone"); },
         "1008 expired"},
        {"another terminal instance", [&](auto& c) { select(c, window, UUID::random()); }, "1008 expired"},
    };
    for (const auto& c : cases) {
        auto terminal = openTerminal("dev-phone");
        c.send(*terminal);
        EXPECT_EQ(ending(*terminal), c.closed) << c.name;
    }
    // A window following the session's transcript only may not type into it.
    const UUID padWindow = UUID::random();
    auto padSocket = openWindow("dev-pad", padWindow, false);
    auto pad = openTerminal("dev-pad");
    select(*pad, padWindow, instance);
    EXPECT_EQ(ending(*pad), "1008 expired");
    // A 256-byte session id is routed (and, unknown to the window, stale).
    auto longest = openTerminal("dev-phone");
    select(*longest, window, instance, false, std::string(256, 's'));
    EXPECT_EQ(ending(*longest), "1008 expired");
    EXPECT_EQ(owners->grantCount(), 0u);
    EXPECT_TRUE(terminalAudit().empty());
}

TEST_F(TerminalChannelTest, OnePaneTypesAtATimeAndTheOtherDeviceTakesOverWhenItsWindowCloses) {
    const UUID instance = startKeeper();
    const UUID phoneWindow = UUID::random(), padWindow = UUID::random();
    auto phoneSocket = openWindow("dev-phone", phoneWindow);
    auto padSocket = openWindow("dev-pad", padWindow);

    auto phone = openTerminal("dev-phone");
    select(*phone, phoneWindow, instance);
    auto phoneFirst = update(*phone);
    ASSERT_TRUE(phoneFirst);

    // The pad's channel on the same terminal instance, and a second pane of
    // the phone's own window, are busy while the phone's grant is live.
    auto pad = openTerminal("dev-pad");
    select(*pad, padWindow, instance);
    EXPECT_EQ(ending(*pad), "1008 busy");
    auto secondPane = openTerminal("dev-phone");
    select(*secondPane, phoneWindow, instance);
    EXPECT_EQ(ending(*secondPane), "1008 busy");

    // The phone's session socket goes away: its grant with it. Its channel's
    // next turn is stale; the pad now gets the terminal.
    phoneSocket.reset();
    ASSERT_TRUE(testing::eventually([&] { return owners->windowCount() == 1; }));
    turn(*phone, phoneFirst->ticket, "too-late");
    EXPECT_EQ(ending(*phone), "1008 expired");

    // The keeper frees its own keyboard once it has seen the phone's
    // channel hang up, which may take a moment after the close frame.
    std::unique_ptr<WebSocketClient> padAgain;
    std::optional<TerminalUpdate> padFirst;
    for (int attempt = 0; attempt < 100 && !padFirst; ++attempt) {
        padAgain = openTerminal("dev-pad");
        select(*padAgain, padWindow, instance);
        padFirst = update(*padAgain);
        if (!padFirst) {
            EXPECT_EQ(std::string(padAgain->closeReason().reason.c_str()), "busy");
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(padFirst);
    turn(*padAgain, padFirst->ticket, "from-the-pad");
    auto padNext = update(*padAgain);
    ASSERT_TRUE(padNext);
    EXPECT_TRUE(untilScreenShows(*padAgain, *padNext, "from-the-pad"));
    // The refused phone turn never reached the keeper.
    auto screen = rig.pool.run([s = source]() { return s->screen("web"); });
    ASSERT_TRUE(screen && *screen);
    EXPECT_EQ((*screen)->vt.find("too-late"), std::string::npos);
}

TEST_F(TerminalChannelTest, AnOversizedTurnClosesRateLimitedAfterAuditingIt) {
    const UUID instance = startKeeper();
    const UUID window = UUID::random();
    auto windowSocket = openWindow("dev-phone", window);
    auto terminal = openTerminal("dev-phone");
    select(*terminal, window, instance);
    auto first = update(*terminal);
    ASSERT_TRUE(first);
    turn(*terminal, first->ticket, std::string(8193, 'q'));
    EXPECT_EQ(ending(*terminal), "1008 rateLimited");
    const auto audit = terminalAudit();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].result, "requested");
    EXPECT_EQ(audit[0].byteCount, 8193);
    EXPECT_EQ(audit[1].result, "rateLimited");
}

TEST_F(TerminalChannelTest, PushModeParksIdleTurnsPushesChangesAndWakesOnTyping) {
    const UUID instance = startKeeper({"/bin/sh", "-c", "read line; sleep 0.3; echo pushed-$line; exec cat"});
    const UUID window = UUID::random();
    auto windowSocket = openWindow("dev-phone", window);
    auto terminal = openTerminal("dev-phone");
    select(*terminal, window, instance, true);

    auto first = update(*terminal);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->grid);
    EXPECT_EQ(first->push, true);

    // An idle turn on a quiet screen comes back after the park, without a grid.
    turn(*terminal, first->ticket);
    auto idle = update(*terminal);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->push, true);
    EXPECT_FALSE(idle->wake);
    EXPECT_FALSE(idle->grid);

    // Parked again; typing wakes it at once with the parked ticket.
    turn(*terminal, idle->ticket);
    std::this_thread::sleep_for(100ms);
    turn(*terminal, idle->ticket, "go\r", true);
    auto woken = update(*terminal);
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->wake, true);

    // The program answers later by itself: the parked turn is answered with it.
    std::optional<TerminalUpdate> last = woken;
    bool pushed = false;
    for (int i = 0; i < 10 && !pushed; ++i) {
        turn(*terminal, last->ticket);
        last = update(*terminal);
        ASSERT_TRUE(last);
        EXPECT_FALSE(last->wake);
        pushed = last->grid && last->grid->vt.toString().find("pushed-go") != std::string::npos;
    }
    EXPECT_TRUE(pushed);

    // A wake turn naming the latest ticket (not a parked one) ends the channel.
    turn(*terminal, last->ticket, "x", true);
    EXPECT_EQ(ending(*terminal), "1008 expired");
}

class IdleTerminalChannelTest : public TerminalChannelTest {
protected:
    IdleTerminalChannelTest() : TerminalChannelTest(300ms) {}
};

TEST_F(IdleTerminalChannelTest, ASocketThatSendsNothingTimesOut) {
    auto terminal = openTerminal("dev-phone");
    EXPECT_EQ(ending(*terminal), "1001 timeout");
}

}  // namespace
}  // namespace nuvik::host
