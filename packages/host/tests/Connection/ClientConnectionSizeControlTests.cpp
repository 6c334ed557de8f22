// Terminal size control through a connection: receipts, claims, grants and
// their ends, against a scripted size source and against a real keeper.
#include <gtest/gtest.h>

#include "Connection/NegotiatedClient.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeSource.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::ConnectionRig;
using testing::NegotiatedClient;
using testing::writeResult;

// A terminal's side of a grant that logs what it is asked and when it ends.
class LoggedGrant final : public TerminalSizeGrant {
public:
    LoggedGrant(std::shared_ptr<testing::EventLog> log, std::string session, std::shared_ptr<std::atomic<bool>> fail)
        : log_(std::move(log)), session_(std::move(session)), fail_(std::move(fail)) {}
    ~LoggedGrant() override { log_->add("release " + session_); }
    boost::asio::awaitable<SourceResult<void>> resize(int columns, int rows) override {
        log_->add("resize " + session_ + " " + std::to_string(columns) + "x" + std::to_string(rows));
        if (fail_->load()) co_return std::unexpected(SourceFailure(SizeControlError::expired()));
        co_return SourceResult<void>{};
    }

private:
    std::shared_ptr<testing::EventLog> log_;
    std::string session_;
    std::shared_ptr<std::atomic<bool>> fail_;
};

class SizedSource final : public testing::TestSource, public TerminalSizeSource {
public:
    using TestSource::TestSource;
    boost::asio::awaitable<SourceResult<std::shared_ptr<TerminalSizeGrant>>> takeSize(std::string sessionID) override {
        log->add("take " + sessionID);
        if (busy->load()) co_return std::unexpected(SourceFailure(SizeControlError::busy()));
        co_return std::make_shared<LoggedGrant>(log, sessionID, failResize);
    }
    std::shared_ptr<testing::EventLog> log = std::make_shared<testing::EventLog>();
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> failResize = std::make_shared<std::atomic<bool>>(false);
};

// Whether the registry lists the session with the capability before `limit` has passed.
bool listedWithin(testing::RegistryRig& registry, const std::string& id, SessionCapabilities capability,
                  std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        registry.refreshAll();
        auto row = registry.session(id);
        if (row && row->capabilities.contains(capability)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const SessionCapabilities sizable = SessionCapabilities::readScreen | SessionCapabilities::resize;

const WireError bounds = ClientConnection::sizeBounds();
const WireError rateLimited(WireErrorCode::rateLimited, "Too many size changes. Wait a moment.");

struct SizeRig {
    ConnectionRig rig;
    std::shared_ptr<SizedSource> source;

    SizeRig() {
        rig.pair("dev-1");
        rig.config->rezoze.emplace();
        rig.config->rezoze->sizeDevices = {"dev-1"};
        source = std::make_shared<SizedSource>(
            "k", std::vector<SessionSummary>{testing::sourceRow("one", Date{}, SessionState::idle(), sizable),
                                             testing::sourceRow("two", Date{}, SessionState::idle(), sizable),
                                             testing::sourceRow("plain", Date{}, SessionState::idle(),
                                                                SessionCapabilities::readScreen)});
        rig.pool.run([r = rig.registryRig.registry, s = source]() { return r->register_(s); });
        rig.registryRig.refreshAll();
    }
    Hello hello(std::optional<bool> wantsSize = true) {
        auto made = rig.hello("dev-1");
        made.wantsSizeControl = wantsSize;
        return made;
    }
    std::vector<std::string> log() const { return source->log->events(); }
};

ClientFrame subscribe(std::string session, bool screen = true) {
    return clientframe::subscribe{std::move(session), false, screen};
}
ClientFrame unsubscribe(std::string session) { return clientframe::unsubscribe{std::move(session)}; }

struct Pane {
    UUID epoch;
    UUID pane = UUID::random();
    SizeOwner owner(std::uint64_t claim) const { return SizeOwner{epoch, pane, claim}; }
};

ClientFrame take(std::string request, std::string session, SizeOwner owner) {
    return clientframe::sizeControl{std::move(request), std::move(session), owner, SizeActionTake{}};
}
ClientFrame resize(std::string request, std::string session, SizeOwner owner, std::int64_t columns, std::int64_t rows) {
    return clientframe::sizeControl{std::move(request), std::move(session), owner, SizeActionResize{columns, rows}};
}
ClientFrame release(std::string request, std::string session, SizeOwner owner) {
    return clientframe::sizeControl{std::move(request), std::move(session), owner, SizeActionRelease{}};
}

std::vector<ServerFrame> one(ServerFrame frame) { return {std::move(frame)}; }

TEST(ClientConnectionSizeControl, TakeResizeReleaseAndTheirReceipts) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()}, other{client.epoch()};
    client.exchange(subscribe("k:one"));

    EXPECT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1")));
    EXPECT_EQ(client.exchange(resize("2", "k:one", pane.owner(1), 80, 24)), one(writeResult("2")));
    // Ownership comes before the bounds: another pane is expired whatever it asks.
    EXPECT_EQ(client.exchange(resize("3", "k:one", other.owner(1), 90, 30)),
              one(writeResult("3", SizeControlError::expired())));
    EXPECT_EQ(client.exchange(resize("4", "k:one", other.owner(1), 0, 24)),
              one(writeResult("4", SizeControlError::expired())));
    for (auto [request, columns, rows] : {std::tuple{"5", 0, 24}, std::tuple{"6", 161, 24}, std::tuple{"7", 80, 0},
                                          std::tuple{"8", 80, 65}})
        EXPECT_EQ(client.exchange(resize(request, "k:one", pane.owner(1), columns, rows)),
                  one(writeResult(request, bounds)))
            << columns << "x" << rows;
    EXPECT_EQ(client.exchange(resize("9", "k:one", pane.owner(1), 160, 64)), one(writeResult("9")));

    EXPECT_EQ(client.exchange(release("10", "k:one", other.owner(1))),
              one(writeResult("10", SizeControlError::expired())));
    EXPECT_EQ(client.exchange(release("11", "k:one", pane.owner(1))), one(writeResult("11")));
    EXPECT_EQ(client.exchange(release("12", "k:one", pane.owner(1))),
              one(writeResult("12", SizeControlError::expired())));
    // Repeats answer from their receipts: a release stands while nobody holds
    // the size, a refusal is given again without asking the terminal.
    EXPECT_EQ(client.exchange(release("11", "k:one", pane.owner(1))), one(writeResult("11")));
    EXPECT_EQ(client.exchange(resize("5", "k:one", pane.owner(1), 0, 24)), one(writeResult("5", bounds)));
    // The same number with another operation is expired.
    EXPECT_EQ(client.exchange(resize("5", "k:one", pane.owner(1), 0, 25)),
              one(writeResult("5", SizeControlError::expired())));

    EXPECT_EQ(s.log(), (std::vector<std::string>{"take one", "resize one 80x24", "resize one 160x64", "release one"}));

    // Audited once per performed or refused request; replays write nothing.
    std::vector<std::string> audited;
    for (const auto& line : s.rig.auditLines())
        audited.push_back(std::string(rawValue(line.kind)) + " " + line.result);
    EXPECT_EQ(audited, (std::vector<std::string>{"takeSize ok", "resize ok", "resize stalePrompt", "resize stalePrompt",
                                                 "resize refused", "resize refused", "resize refused", "resize refused",
                                                 "resize ok", "releaseSize stalePrompt", "releaseSize ok",
                                                 "releaseSize stalePrompt", "resize stalePrompt"}));
}

TEST(ClientConnectionSizeControl, ClaimsOnlyRiseAndAGrantIsTakenOnce) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()}, other{client.epoch()};
    client.exchange(subscribe("k:one"));

    // The first claim must be above 0.
    EXPECT_EQ(client.exchange(take("1", "k:one", pane.owner(0))), one(writeResult("1", SizeControlError::expired())));
    EXPECT_EQ(client.exchange(take("2", "k:one", pane.owner(5))), one(writeResult("2")));
    EXPECT_EQ(client.exchange(take("3", "k:one", other.owner(5))), one(writeResult("3", SizeControlError::expired())));
    // Busy, also for the pane that holds it; the claim is spent all the same.
    EXPECT_EQ(client.exchange(take("4", "k:one", pane.owner(6))), one(writeResult("4", SizeControlError::busy())));
    EXPECT_EQ(client.exchange(take("5", "k:one", other.owner(6))), one(writeResult("5", SizeControlError::expired())));
    // A repeated take stands while its owner holds the size.
    EXPECT_EQ(client.exchange(take("2", "k:one", pane.owner(5))), one(writeResult("2")));
    EXPECT_EQ(client.exchange(release("6", "k:one", pane.owner(5))), one(writeResult("6")));
    EXPECT_EQ(client.exchange(take("2", "k:one", pane.owner(5))), one(writeResult("2", SizeControlError::expired())));
    // A claim stays spent without a grant too.
    EXPECT_EQ(client.exchange(take("7", "k:one", other.owner(6))), one(writeResult("7", SizeControlError::expired())));
    EXPECT_EQ(client.exchange(take("8", "k:one", other.owner(7))), one(writeResult("8")));
    EXPECT_EQ(s.log(), (std::vector<std::string>{"take one", "release one", "take one"}));
}

TEST(ClientConnectionSizeControl, RequestIdsAreCanonicalReceiptNumbers) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()};
    // A release without a grant is expired once admitted, refused before.
    struct Case {
        std::string request;
        WireError expected;
    } cases[] = {
        {"007", SizeControlError::refused()},
        {"+7", SizeControlError::refused()},
        {"7 ", SizeControlError::refused()},
        {"-7", SizeControlError::refused()},
        {"", SizeControlError::refused()},
        {"7a", SizeControlError::refused()},
        {"18446744073709551616", SizeControlError::refused()},  // 2^64
        {"000000000000000000007", SizeControlError::refused()},  // 21 bytes
        {"7", SizeControlError::expired()},
        {"0", SizeControlError::expired()},  // not above 7, and no receipt under 0
        {"18446744073709551615", SizeControlError::expired()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.exchange(release(c.request, "k:one", pane.owner(1))), one(writeResult(c.request, c.expected)))
            << "'" << c.request << "'";

    const std::string longSession(257, 's');
    EXPECT_EQ(client.exchange(release("8", longSession, pane.owner(1))),
              one(writeResult("8", SizeControlError::refused())));
    // The reply echoes 128 characters of the id.
    const std::string longRequest(200, '9');
    EXPECT_EQ(client.exchange(release(longRequest, "k:one", pane.owner(1))),
              one(writeResult(std::string(128, '9'), SizeControlError::refused())));
}

TEST(ClientConnectionSizeControl, AReceiptLastsUntilItsSlotIsReused) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()}, other{client.epoch()};
    client.exchange(subscribe("k:one"));
    ASSERT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1")));
    std::vector<ClientFrame> later;
    for (int n = 2; n <= 64; ++n) later.push_back(resize(std::to_string(n), "k:one", other.owner(1), 80, 24));
    client.exchange(later);
    EXPECT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1")));
    // Request 65 takes slot 1.
    client.exchange(resize("65", "k:one", other.owner(1), 80, 24));
    EXPECT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1", SizeControlError::expired())));
    EXPECT_EQ(client.exchange(resize("2", "k:one", other.owner(1), 80, 24)),
              one(writeResult("2", SizeControlError::expired())));
    EXPECT_EQ(s.log(), std::vector<std::string>{"take one"});
}

TEST(ClientConnectionSizeControl, SizeChangesAreLimitedPerSession) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()};
    client.exchange({subscribe("k:one"), subscribe("k:two")});
    ASSERT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1")));
    for (int n = 2; n <= 5; ++n)
        ASSERT_EQ(client.exchange(resize(std::to_string(n), "k:one", pane.owner(1), 80, 20 + n)),
                  one(writeResult(std::to_string(n))));
    EXPECT_EQ(client.exchange(resize("6", "k:one", pane.owner(1), 80, 40)), one(writeResult("6", rateLimited)));
    // Another session has its own budget, and releases are never limited.
    EXPECT_EQ(client.exchange(take("7", "k:two", pane.owner(2))), one(writeResult("7")));
    EXPECT_EQ(client.exchange(release("8", "k:one", pane.owner(1))), one(writeResult("8")));
    EXPECT_EQ(client.exchange(take("9", "k:one", pane.owner(3))), one(writeResult("9", rateLimited)));
    s.rig.clock->advance(10s);
    EXPECT_EQ(client.exchange(take("10", "k:one", pane.owner(4))), one(writeResult("10")));
    EXPECT_EQ(s.log(), (std::vector<std::string>{"take one", "resize one 80x22", "resize one 80x23", "resize one 80x24",
                                                 "resize one 80x25", "take two", "release one", "take one"}));
}

TEST(ClientConnectionSizeControl, RefusedWithoutSizeControlOrWithAnotherEpoch) {
    struct Case {
        std::string name;
        std::optional<bool> wants;
        std::set<std::string> devices;
        bool ownEpoch;
        WireError expected;
    } cases[] = {
        {"not asked", std::nullopt, {"dev-1"}, true, SizeControlError::refused()},
        {"not a size device", true, {"dev-2"}, true, SizeControlError::refused()},
        {"earlier connection's epoch", true, {"dev-1"}, false, SizeControlError::expired()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SizeRig s;
        s.rig.config->rezoze->sizeDevices = c.devices;
        std::optional<UUID> earlier;
        {
            NegotiatedClient first(s.rig, s.hello(c.wants));
            earlier = first.epoch();
        }
        NegotiatedClient client(s.rig, s.hello(c.wants));
        const Pane pane{c.ownEpoch ? client.epoch() : *earlier};
        client.exchange(subscribe("k:one"));
        EXPECT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1", c.expected)));
        EXPECT_TRUE(s.log().empty());
        auto lines = s.rig.auditLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].kind, AuditKind::takeSize);
        EXPECT_EQ(lines[0].result, std::string(rawValue(c.expected.code)));
        EXPECT_EQ(lines[0].byteCount, 0);
        EXPECT_EQ(lines[0].sessionId, "k:one");
    }
}

TEST(ClientConnectionSizeControl, GrantsEndWithTheirSubscriptionAndTheConnection) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()};
    // No subscription, no size.
    EXPECT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1", SizeControlError::refused())));
    client.exchange(subscribe("k:one"));
    ASSERT_EQ(client.exchange(take("2", "k:one", pane.owner(2))), one(writeResult("2")));
    client.exchange(unsubscribe("k:one"));
    EXPECT_EQ(s.log(), (std::vector<std::string>{"take one", "release one"}));
    EXPECT_EQ(client.exchange(resize("3", "k:one", pane.owner(2), 80, 24)),
              one(writeResult("3", SizeControlError::expired())));

    client.exchange(subscribe("k:one"));
    ASSERT_EQ(client.exchange(take("4", "k:one", pane.owner(3))), one(writeResult("4")));
    // Subscribing again keeps the grant; a subscription that asks for nothing drops it.
    client.exchange(subscribe("k:one"));
    EXPECT_EQ(client.exchange(resize("5", "k:one", pane.owner(3), 80, 24)), one(writeResult("5")));
    client.exchange(subscribe("k:one", false));
    EXPECT_EQ(s.log().back(), "release one");

    client.exchange({subscribe("k:one"), subscribe("k:two")});
    ASSERT_EQ(client.exchange(take("6", "k:one", pane.owner(4))), one(writeResult("6")));
    ASSERT_EQ(client.exchange(take("7", "k:two", pane.owner(5))), one(writeResult("7")));
    s.source->log->clear();
    client.close();
    auto ended = s.log();
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"release one", "release two"}));
}

TEST(ClientConnectionSizeControl, TheSourceDecidesWhetherAndHowTheTerminalIsSized) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()};
    client.exchange({subscribe("k:one"), subscribe("k:plain")});

    EXPECT_EQ(client.exchange(take("1", "k:plain", pane.owner(1))),
              one(writeResult("1", WireError(WireErrorCode::notSupported, "This session does not support that"))));
    s.source->busy->store(true);
    EXPECT_EQ(client.exchange(take("2", "k:one", pane.owner(2))), one(writeResult("2", SizeControlError::busy())));
    s.source->busy->store(false);
    ASSERT_EQ(client.exchange(take("3", "k:one", pane.owner(3))), one(writeResult("3")));

    // A resize the terminal refuses ends the grant.
    s.source->failResize->store(true);
    EXPECT_EQ(client.exchange(resize("4", "k:one", pane.owner(3), 80, 24)),
              one(writeResult("4", SizeControlError::expired())));
    EXPECT_EQ(s.log().back(), "release one");
    s.source->failResize->store(false);
    EXPECT_EQ(client.exchange(resize("5", "k:one", pane.owner(3), 80, 24)),
              one(writeResult("5", SizeControlError::expired())));

    // A session gone from the registry since the subscription.
    s.source->setRows({});
    s.rig.registryRig.refreshAll();
    EXPECT_EQ(client.exchange(take("6", "k:one", pane.owner(4))),
              one(writeResult("6", WireError(WireErrorCode::unknownSession, "No such session"))));
}

TEST(ClientConnectionSizeControl, AnUnpairedDeviceLosesItsGrants) {
    SizeRig s;
    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()};
    client.exchange(subscribe("k:one"));
    ASSERT_EQ(client.exchange(take("1", "k:one", pane.owner(1))), one(writeResult("1")));
    s.rig.revoke("dev-1");
    client.socket().clientSend(clientframe::ping{1});
    EXPECT_TRUE(testing::eventually([&] { return s.log().size() == 2; }));
    EXPECT_EQ(s.log(), (std::vector<std::string>{"take one", "release one"}));
}

// The whole path on a real keeper started for size control.
TEST(ClientConnectionSizeControl, SizesARealKeeperTerminal) {
    SizeRig s;
    testing::KeeperRig keepers;
    RezozeSource::Options options;
    options.path = keepers.sessions();
    options.managedSize = true;
    auto keeper = RezozeSource::make(options);
    // Following its changes keeps the source watching its keepers.
    auto changes = keeper->changes();
    s.rig.pool.run([r = s.rig.registryRig.registry, keeper]() { return r->register_(keeper); });
    keepers.start("sized", {"nuvik-keeper", "--managed-shell", "--size-control"});
    // A keeper admits the host only after checking it, which takes a while on a busy machine.
    ASSERT_TRUE(listedWithin(s.rig.registryRig, "rezoze:sized", SessionCapabilities::resize, 30s));

    NegotiatedClient client(s.rig, s.hello());
    const Pane pane{client.epoch()};
    client.exchange(subscribe("rezoze:sized"));
    ASSERT_EQ(client.exchange(take("1", "rezoze:sized", pane.owner(1))), one(writeResult("1")));
    EXPECT_EQ(client.exchange(resize("2", "rezoze:sized", pane.owner(1), 100, 30)), one(writeResult("2")));
    auto screen = s.rig.pool.run([keeper]() { return keeper->screen("sized"); });
    ASSERT_TRUE(screen && *screen);
    EXPECT_EQ((*screen)->columns, 100);
    EXPECT_EQ((*screen)->rows, 30);

    // A second connection of the same device meets the keeper's holder.
    {
        NegotiatedClient second(s.rig, s.hello());
        const Pane elsewhere{second.epoch()};
        second.exchange(subscribe("rezoze:sized"));
        EXPECT_EQ(second.exchange(take("1", "rezoze:sized", elsewhere.owner(1))),
                  one(writeResult("1", SizeControlError::busy())));
    }
    // Released here, the size is free there.
    EXPECT_EQ(client.exchange(release("3", "rezoze:sized", pane.owner(1))), one(writeResult("3")));
    NegotiatedClient third(s.rig, s.hello());
    const Pane next{third.epoch()};
    third.exchange(subscribe("rezoze:sized"));
    // The keeper frees the size once it sees the grant's connection close.
    bool taken = false;
    for (std::uint64_t claim = 1; claim <= 50 && !taken; ++claim) {
        const auto request = std::to_string(claim);
        taken = third.exchange(take(request, "rezoze:sized", next.owner(claim))) == one(writeResult(request));
        if (!taken) {
            s.rig.clock->advance(10s);
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace nuvik::host
