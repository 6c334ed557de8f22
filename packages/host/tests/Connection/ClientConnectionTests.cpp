#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ClientSession;
using testing::ConnectionRig;
using testing::eventually;
using testing::MemorySocket;
using testing::sourceRow;

ServerFrame pong(std::uint64_t nonce) { return serverframe::pong{nonce}; }
ServerFrame errorFrame(WireErrorCode code, std::string message) {
    return serverframe::error{WireError(code, std::move(message))};
}
ServerFrame emptySnapshot(std::uint64_t seq) { return serverframe::snapshot{seq, {}}; }

// Sends a ping and waits for its pong: everything the host sent before it
// has arrived by then. Returns every frame the client has received.
std::vector<ServerFrame> settle(MemorySocket& socket, std::uint64_t nonce) {
    socket.clientSend(clientframe::ping{nonce});
    EXPECT_TRUE(eventually([&] {
        auto frames = socket.frames();
        return std::find(frames.begin(), frames.end(), pong(nonce)) != frames.end();
    })) << "no pong " << nonce;
    return socket.frames();
}

Date at(std::int64_t seconds) { return Date{} + std::chrono::seconds(1'800'000'000 + seconds); }

// --- the hello ---

TEST(ClientConnection, AcceptedHelloGetsTheSnapshotThenLiveFramesAndRepliesInOrder) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto source = rig.registryRig.add("s", {sourceRow("a", at(1))});
    rig.registryRig.refreshAll();  // 1001 a
    auto client = rig.start("dev-1");
    client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    auto frames = settle(*client.socket, 1);
    ASSERT_EQ(testing::caseNames(frames), (std::vector<std::string>{"snapshot", "pong"}));
    const auto& snapshot = std::get<serverframe::snapshot>(frames[0]);
    EXPECT_EQ(snapshot.seq, 1001u);
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].id, "s:a");
    EXPECT_EQ(rig.liveClients->count(), 1);
    EXPECT_EQ(rig.openSockets(), 1u);

    source->setRows({sourceRow("a", at(2))});
    rig.registryRig.refreshAll();  // 1002 a
    ASSERT_TRUE(eventually([&] { return client.socket->frames().size() == 3; }));
    auto update = std::get<serverframe::sessionUpdated>(client.socket->frames()[2]);
    EXPECT_EQ(update.seq, 1002u);
    EXPECT_EQ(update.session.id, "s:a");

    client.socket->clientClose();
    ASSERT_TRUE(client.endsSoon());
    EXPECT_EQ(rig.liveClients->count(), 0);
    EXPECT_EQ(rig.openSockets(), 0u);
    EXPECT_TRUE(client.socket->closes().empty());
    EXPECT_TRUE(rig.diagnosticLines().empty());  // a finished outbox says nothing
}

TEST(ClientConnection, CatchUpIsTheMissedDeltasOrOneSnapshot) {
    SessionRegistry::Options options;
    options.deltaCapacity = 3;
    ConnectionRig rig(options);
    rig.pair("dev-1");
    auto source = rig.registryRig.add("s", {sourceRow("a", at(1)), sourceRow("b", at(2))});
    rig.registryRig.refreshAll();  // 1001 a, 1002 b
    source->setRows({sourceRow("a", at(3)), sourceRow("b", at(4))});
    rig.registryRig.refreshAll();  // 1003 a, 1004 b

    struct Case {
        std::optional<std::uint64_t> lastSeq;
        std::vector<std::string> frames;  // before the pong
    } cases[] = {
        {std::nullopt, {"snapshot 1004 s:b s:a"}},
        {1004, {}},
        {1002, {"updated s:a 1003", "updated s:b 1004"}},
        {1000, {"snapshot 1004 s:b s:a"}},  // older than the log holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastSeq ? std::to_string(*c.lastSeq) : "none");
        auto client = rig.start("dev-1");
        client.socket->clientSend(clientframe::hello{rig.hello("dev-1", c.lastSeq)});
        auto frames = settle(*client.socket, 7);
        frames.pop_back();
        EXPECT_EQ(testing::describe(frames), c.frames);
        client.socket->clientClose();
        ASSERT_TRUE(client.endsSoon());
    }
}

TEST(ClientConnection, BadHellosGetOneErrorAndAPolicyClose) {
    struct Case {
        std::string name;
        std::function<void(MemorySocket&)> send;
        ServerFrame refusal;
    };
    const auto mustBeHello = errorFrame(WireErrorCode::unauthorized, "The first frame must be hello");
    auto helloText = [](Hello hello) { return *WireCoding::wireEncoder().encode(ClientFrame(clientframe::hello{hello})); };
    std::vector<Case> cases = {
        {"ping first", [](MemorySocket& s) { s.clientSend(clientframe::ping{1}); }, mustBeHello},
        {"binary hello", [&](MemorySocket& s) { s.clientBinary(helloText(Hello::make(1, "dev-1", std::nullopt))); },
         mustBeHello},
        {"not json", [](MemorySocket& s) { s.clientText("hello?"); }, mustBeHello},
        {"client closed", [](MemorySocket& s) { s.clientClose(); }, mustBeHello},
        {"version 2", [&](MemorySocket& s) { s.clientText(helloText(Hello::make(2, "dev-1", std::nullopt))); },
         errorFrame(WireErrorCode::unsupportedVersion, "This host speaks protocol v1")},
        {"other device", [&](MemorySocket& s) { s.clientText(helloText(Hello::make(1, "dev-2", std::nullopt))); },
         errorFrame(WireErrorCode::unauthorized, "Device id does not match the token")},
    };
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.pair("dev-2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = rig.start("dev-1");
        c.send(*client.socket);
        ASSERT_TRUE(client.endsSoon());
        EXPECT_EQ(client.socket->frames(), std::vector<ServerFrame>{c.refusal});
        EXPECT_EQ(client.socket->closes(), std::vector<std::string>{"close 1008 "});
        EXPECT_EQ(rig.liveClients->count(), 0);
        EXPECT_EQ(rig.openSockets(), 0u);
    }
}

TEST(ClientConnection, SilentClientIsClosedAfterTenSecondsAndATimelyHelloStopsTheWatchdog) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto silent = rig.start("dev-1");
    // The hello watchdog and the device watch sleep.
    ASSERT_TRUE(eventually([&] { return rig.clock->sleeping() == 2; }));
    rig.clock->advance(9s);
    EXPECT_TRUE(silent.socket->closes().empty());
    rig.clock->advance(1s);
    ASSERT_TRUE(silent.endsSoon());
    EXPECT_EQ(silent.socket->closes(), std::vector<std::string>{"close 1008 hello timeout"});
    EXPECT_TRUE(silent.socket->frames().empty());

    auto prompt = rig.start("dev-1");
    prompt.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    settle(*prompt.socket, 1);
    rig.clock->advance(10s);
    auto frames = settle(*prompt.socket, 2);
    EXPECT_EQ(frames.back(), pong(2));
    EXPECT_TRUE(prompt.socket->closes().empty());
    prompt.socket->clientClose();
    ASSERT_TRUE(prompt.endsSoon());
}

TEST(ClientConnection, HelloNegotiatesSearchAndSizeControl) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> searchVersion;
        std::optional<bool> wantsSize;
        std::optional<std::set<std::string>> sizeDevices;  // none: no keeper observation
        bool searchV1, sizeEnabled;
    } cases[] = {
        {"plain", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"search 1", 1, std::nullopt, std::nullopt, true, false},
        {"search 2", 2, std::nullopt, std::nullopt, false, false},
        {"size device", std::nullopt, true, std::set<std::string>{"dev-1"}, false, true},
        {"size not asked", std::nullopt, false, std::set<std::string>{"dev-1"}, false, false},
        {"other size device", std::nullopt, true, std::set<std::string>{"dev-2"}, false, false},
        {"no keeper", std::nullopt, true, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        rig.pair("dev-1");
        if (c.sizeDevices) {
            rig.config->rezoze.emplace();
            rig.config->rezoze->sizeDevices = *c.sizeDevices;
        }
        auto connection = ClientConnection::make(rig.pool.executor(), rig.services(), "dev-1", Outbox::make({}));
        MemorySocket socket(rig.pool.executor());
        auto done = asio::co_spawn(rig.pool.executor(), connection->run(socket, socket), asio::use_future);
        auto hello = rig.hello("dev-1");
        hello.agentSearchVersion = c.searchVersion;
        hello.wantsSizeControl = c.wantsSize;
        socket.clientSend(clientframe::hello{hello});
        settle(socket, 1);
        socket.clientClose();
        done.get();
        EXPECT_EQ(connection->searchV1(), c.searchV1);
        EXPECT_EQ(connection->sizeEnabled(), c.sizeEnabled);
    }
}

TEST(ClientConnection, PushRouteComesFirstWhenTheHostPushesThroughTheRelay) {
    ConnectionRig rig;
    rig.config->pushRelay = true;
    const auto origin = rig.config->pushRelayOrigin;
    auto registered = testing::pairedDevice("dev-1");
    registered.pushRelay = PushRelayRegistration{origin, "handle", "key", PushEnvironment::production};
    rig.pair(registered);
    auto elsewhere = testing::pairedDevice("dev-2");
    elsewhere.pushRelay = PushRelayRegistration{origin + "/", "handle", "key", PushEnvironment::production};
    rig.pair(elsewhere);
    rig.pair("dev-3");

    for (auto [device, expected] : {std::pair{"dev-1", true}, std::pair{"dev-2", false}, std::pair{"dev-3", false}}) {
        SCOPED_TRACE(device);
        auto client = rig.start(device);
        client.socket->clientSend(clientframe::hello{rig.hello(device)});
        auto frames = settle(*client.socket, 1);
        ASSERT_EQ(testing::caseNames(frames), (std::vector<std::string>{"pushRoute", "snapshot", "pong"}));
        EXPECT_EQ(std::get<serverframe::pushRoute>(frames[0])._0,
                  (PushRoute{PushRouteMode::relay, origin, expected}));
        client.socket->clientClose();
        ASSERT_TRUE(client.endsSoon());
    }
}

TEST(ClientConnection, ADeviceNoLongerPairedAtItsHelloGetsNothing) {
    ConnectionRig rig;
    rig.pair("dev-2");
    auto connection = ClientConnection::make(rig.pool.executor(), rig.services(), "dev-1", Outbox::make({}));
    MemorySocket socket(rig.pool.executor());
    auto done = asio::co_spawn(rig.pool.executor(), connection->run(socket, socket), asio::use_future);
    socket.clientSend(clientframe::hello{rig.hello("dev-1")});
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(socket.events().empty());
}

TEST(ClientConnection, AFailedFirstReadEndsTheRunWithoutAReply) {
    ConnectionRig rig;
    rig.pair("dev-1");
    for (bool oversized : {true, false}) {
        SCOPED_TRACE(oversized ? "oversized" : "read error");
        auto client = rig.start("dev-1");
        if (oversized) client.socket->clientText(std::string(ClientConnection::maxMessageBytes + 1, ' '));
        else client.socket->failRead(make_error_code(boost::system::errc::connection_reset));
        ASSERT_TRUE(client.endsSoon());
        EXPECT_TRUE(client.socket->events().empty());
        EXPECT_TRUE(rig.diagnosticLines().empty());
    }
}

// --- frames after the hello ---

TEST(ClientConnection, FramesAfterTheHelloAreAnsweredAndNeverEndTheSession) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto client = rig.start("dev-1");
    auto& socket = *client.socket;
    socket.clientSend(clientframe::hello{rig.hello("dev-1")});

    std::string longId;
    for (int i = 0; i < 200; ++i) longId += "e\u0301";  // one character, two code points
    std::string cutId;
    for (int i = 0; i < 128; ++i) cutId += "e\u0301";

    socket.clientSend(clientframe::hello{rig.hello("dev-1")});
    socket.clientSend(clientframe::ping{42});
    socket.clientText(R"({"summonDragon":{"requestId":"r-unknown","size":3}})");
    socket.clientText(R"({"summonDragon":{"size":3}})");
    socket.clientText("not json at all");
    socket.clientBinary("\x01\x02");
    socket.clientSend(clientframe::readChanges{longId, "s:a"});
    socket.clientSend(clientframe::subscribe{"s:a", true, false});  // no such session: an error, no request id
    // Exactly the largest message is read; it just is not a frame.
    std::string padded = R"({"summonDragon":{"requestId":"r-big","pad":")";
    padded += std::string(ClientConnection::maxMessageBytes - padded.size() - 3, 'x') + "\"}}";
    ASSERT_EQ(padded.size(), ClientConnection::maxMessageBytes);
    socket.clientText(padded);
    auto frames = settle(socket, 43);

    const auto unknownWrite = ClientConnection::unknownWrite();
    EXPECT_EQ(unknownWrite.message, "This host does not know that command. Update nuvik-host on the Mac.");
    const std::vector<ServerFrame> expected = {
        emptySnapshot(1000),
        errorFrame(WireErrorCode::notSupported, "hello was already received"),
        pong(42),
        serverframe::writeResult{"r-unknown", unknownWrite},
        errorFrame(WireErrorCode::notSupported, "Malformed frame"),
        errorFrame(WireErrorCode::notSupported, "Malformed frame"),
        errorFrame(WireErrorCode::notSupported, "Malformed frame"),
        serverframe::writeResult{cutId, WireError(WireErrorCode::notSupported,
                                                  "This host does not handle that request yet.")},
        errorFrame(WireErrorCode::unknownSession, "No session s:a"),
        serverframe::writeResult{"r-big", unknownWrite},
        pong(43),
    };
    EXPECT_EQ(frames, expected);
    EXPECT_TRUE(socket.closes().empty());
    socket.clientClose();
    ASSERT_TRUE(client.endsSoon());
}

TEST(ClientConnection, InboundReadErrorsEndTheSessionWithOneDiagnosticLine) {
    ConnectionRig rig;
    rig.pair("dev-1");
    {
        auto client = rig.start("dev-1");
        client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
        settle(*client.socket, 1);
        client.socket->clientText(std::string(ClientConnection::maxMessageBytes + 1, ' '));
        client.socket->clientSend(clientframe::ping{2});  // never read
        ASSERT_TRUE(client.endsSoon());
        EXPECT_EQ(client.socket->frames().size(), 2u);
        EXPECT_EQ(rig.diagnosticLines(), std::vector<std::string>{"ws inbound error: error_code (generic 90)"});
    }
    rig.diagnostics->clear();
    {
        auto client = rig.start("dev-1");
        client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
        settle(*client.socket, 1);
        client.socket->failRead(make_error_code(boost::system::errc::connection_reset));
        ASSERT_TRUE(client.endsSoon());
        EXPECT_EQ(rig.diagnosticLines(), std::vector<std::string>{"ws inbound error: system_error (generic 104)"});
    }
}

// --- pairing ---

TEST(ClientConnection, ARevokedDeviceLosesTheSessionAtItsNextInboundFrame) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto client = rig.start("dev-1");
    client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    settle(*client.socket, 1);
    rig.revoke("dev-1");
    client.socket->clientSend(clientframe::ping{2});
    ASSERT_TRUE(client.endsSoon());
    EXPECT_EQ(testing::caseNames(client.socket->frames()), (std::vector<std::string>{"snapshot", "pong"}));
    EXPECT_EQ(rig.liveClients->count(), 0);
}

TEST(ClientConnection, TheWriterSendsNothingOnceTheDeviceIsRevoked) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto outbox = Outbox::make({});
    auto connection = ClientConnection::make(rig.pool.executor(), rig.services(), "dev-1", outbox);
    MemorySocket socket(rig.pool.executor());
    auto done = asio::co_spawn(rig.pool.executor(), connection->run(socket, socket), asio::use_future);
    socket.clientSend(clientframe::hello{rig.hello("dev-1")});
    settle(socket, 1);
    ASSERT_TRUE(eventually([&] { return outbox->hasReader(); }));

    rig.revoke("dev-1");
    outbox->yield(serverframe::pong{99});
    // The writer took the frame, found the device gone and stopped.
    ASSERT_TRUE(eventually([&] { return outbox->waitingFrames() == 0 && !outbox->hasReader(); }));
    outbox->yield(serverframe::pong{100});
    EXPECT_EQ(outbox->waitingFrames(), 1);
    EXPECT_EQ(testing::caseNames(socket.frames()), (std::vector<std::string>{"snapshot", "pong"}));
    socket.clientClose();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(ClientConnection, TheDeviceWatchClosesOnlyTheRevokedDevicesSockets) {
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.pair("dev-2");
    auto revoked = rig.start("dev-1");
    auto other = rig.start("dev-2");
    revoked.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    other.socket->clientSend(clientframe::hello{rig.hello("dev-2")});
    settle(*revoked.socket, 1);
    settle(*other.socket, 1);
    EXPECT_EQ(rig.liveClients->count(), 2);

    rig.revoke("dev-1");
    ASSERT_TRUE(eventually([&] { return rig.clock->sleeping() == 2; }));  // both device watches
    rig.clock->advance(1s);
    ASSERT_TRUE(revoked.endsSoon());
    EXPECT_EQ(revoked.socket->closes(), std::vector<std::string>{"close 1008 device unpaired"});
    settle(*other.socket, 2);
    EXPECT_TRUE(other.socket->closes().empty());
    EXPECT_EQ(rig.liveClients->count(), 1);
    EXPECT_EQ(rig.openSockets(), 1u);

    // A devices file that cannot be read counts as no devices at all.
    std::ofstream(rig.data / "devices.json", std::ios::trunc) << "{";
    ASSERT_TRUE(eventually([&] { return rig.clock->sleeping() == 1; }));
    rig.clock->advance(1s);
    ASSERT_TRUE(other.endsSoon());
    EXPECT_EQ(other.socket->closes(), std::vector<std::string>{"close 1008 device unpaired"});
    EXPECT_EQ(rig.liveClients->count(), 0);
    EXPECT_EQ(rig.openSockets(), 0u);
}

// --- the outbox and the writer ---

TEST(ClientConnection, AnOverflowingOutboxEndsTheSessionWithADiagnostic) {
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.config->outboxBudget = OutboxBudget{1'000'000, 2};
    auto client = rig.start("dev-1");
    client.socket->holdSends();
    client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    ASSERT_TRUE(eventually([&] { return client.socket->heldSends() == 1; }));  // the snapshot
    for (std::uint64_t nonce = 1; nonce <= 3; ++nonce) client.socket->clientSend(clientframe::ping{nonce});
    ASSERT_TRUE(client.endsSoon());
    EXPECT_EQ(rig.diagnosticLines(), std::vector<std::string>{"ws closed: outbox overflow"});
    EXPECT_EQ(client.socket->cancelledSends(), 1);
    EXPECT_EQ(rig.liveClients->count(), 0);
}

TEST(ClientConnection, ASendBlockedForThirtySecondsStallsTheSession) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto client = rig.start("dev-1");
    client.socket->holdSends();
    client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    // The device watch and the send's deadline sleep.
    ASSERT_TRUE(eventually([&] { return client.socket->heldSends() == 1 && rig.clock->sleeping() == 2; }));
    rig.clock->advance(29s);
    EXPECT_FALSE(client.ended());
    rig.clock->advance(1s);
    ASSERT_TRUE(client.endsSoon());
    EXPECT_EQ(rig.diagnosticLines(), std::vector<std::string>{"ws closed: outbox stalled"});
    EXPECT_EQ(client.socket->cancelledSends(), 1);
}

TEST(ClientConnection, AFailedSendEndsTheSessionInsteadOfDroppingEveryLaterReply) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto client = rig.start("dev-1");
    client.socket->failSends();
    client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    ASSERT_TRUE(client.endsSoon());  // the client never closed
    EXPECT_TRUE(client.socket->events().empty());
    EXPECT_TRUE(rig.diagnosticLines().empty());
    EXPECT_EQ(rig.liveClients->count(), 0);
}

// --- ending from outside ---

TEST(ClientConnection, HostShutdownClosesTheSocketAndEndsTheRun) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto client = rig.start("dev-1");
    client.socket->clientSend(clientframe::hello{rig.hello("dev-1")});
    settle(*client.socket, 1);
    rig.pool.run([s = rig.sockets]() { return s->closeAll(5s); });
    ASSERT_TRUE(client.endsSoon());
    EXPECT_EQ(client.socket->closes(), std::vector<std::string>{"close 1001 host stopping"});
    EXPECT_EQ(rig.openSockets(), 0u);

    // A socket that opens while the host stops is closed at once.
    auto late = rig.start("dev-1");
    ASSERT_TRUE(late.endsSoon());
    EXPECT_EQ(late.socket->closes(), std::vector<std::string>{"close 1001 host stopping"});
    EXPECT_TRUE(late.socket->frames().empty());
    EXPECT_EQ(rig.liveClients->count(), 0);
}

TEST(ClientConnection, CancellingTheRunEndsItLikeAnyOfItsParts) {
    ConnectionRig rig;
    rig.pair("dev-1");
    MemorySocket socket(rig.pool.executor());
    asio::cancellation_signal signal;
    auto done = asio::co_spawn(rig.pool.executor(), runClient(rig.services(), "dev-1", socket, socket),
                               asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    socket.clientSend(clientframe::hello{rig.hello("dev-1")});
    settle(socket, 1);
    rig.pool.run([&]() -> asio::awaitable<void> {
        signal.emit(asio::cancellation_type::all);
        co_return;
    });
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(rig.liveClients->count(), 0);
    EXPECT_EQ(rig.openSockets(), 0u);
}

TEST(LiveClients, NeverCountsBelowZero) {
    LiveClients clients;
    clients.remove();
    EXPECT_EQ(clients.count(), 0);
    clients.add();
    clients.add();
    clients.remove();
    EXPECT_EQ(clients.count(), 1);
}

}  // namespace
}  // namespace nuvik::host
