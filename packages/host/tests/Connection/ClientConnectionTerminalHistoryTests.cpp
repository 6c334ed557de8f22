// Terminal history reads through a connection: the limit per connection,
// cursor checks, page bounds, and pages from a real keeper.
#include <gtest/gtest.h>

#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeSource.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::writeResult;

using Page = std::optional<TerminalHistory>;

// Pages by cursor offset (0: the newest), and the cursors it was asked for.
class HistorySource final : public testing::TestSource {
public:
    using TestSource::TestSource;
    boost::asio::awaitable<SourceResult<Page>> terminalHistory(std::string sessionID,
                                                               std::optional<TerminalHistoryCursor> before) override {
        log->add(sessionID + " " + (before ? std::to_string(before->offset) : std::string("newest")));
        std::lock_guard lock(mutex_);
        auto found = pages_.find(before ? before->offset : 0);
        if (found == pages_.end()) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
        co_return found->second;
    }
    void answer(std::uint64_t offset, SourceResult<Page> page) {
        std::lock_guard lock(mutex_);
        pages_.insert_or_assign(offset, std::move(page));
    }
    std::shared_ptr<testing::EventLog> log = std::make_shared<testing::EventLog>();

private:
    std::mutex mutex_;
    std::map<std::uint64_t, SourceResult<Page>> pages_;
};

// Only the newest page, as the sources without paging give it.
class NewestOnlySource final : public testing::TestSource {
public:
    using TestSource::TestSource;
    boost::asio::awaitable<SourceResult<Page>> terminalHistory(std::string) override {
        co_return TerminalHistory{"scripted\n", 80, std::nullopt};
    }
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

const SessionCapabilities withHistory = SessionCapabilities::readScreen | SessionCapabilities::readTerminalHistory;
const std::string instance(64, 'i');
const WireError stale(WireErrorCode::stalePrompt, "That prompt is no longer open");
const WireError notSupported(WireErrorCode::notSupported, "This session does not support that");
const WireError tooLarge(WireErrorCode::adapterFailed, "The session source failed");
const WireError limited(WireErrorCode::rateLimited, "Please wait before reading terminal history again.");

struct HistoryRig {
    ConnectionRig rig;
    std::shared_ptr<HistorySource> source;
    std::shared_ptr<NewestOnlySource> newestOnly;

    HistoryRig() {
        rig.pair("dev-1");
        source = std::make_shared<HistorySource>(
            "h", std::vector<SessionSummary>{testing::sourceRow("one", Date{}, SessionState::idle(), withHistory),
                                             testing::sourceRow("two", Date{}, SessionState::idle(), withHistory),
                                             testing::sourceRow("screen", Date{}, SessionState::idle(),
                                                                SessionCapabilities::readScreen)});
        newestOnly = std::make_shared<NewestOnlySource>(
            "z", std::vector<SessionSummary>{testing::sourceRow("pane", Date{}, SessionState::idle(), withHistory)});
        for (std::shared_ptr<SessionSource> s : {std::shared_ptr<SessionSource>(source), std::shared_ptr<SessionSource>(newestOnly)})
            rig.pool.run([r = rig.registryRig.registry, s]() { return r->register_(s); });
        rig.registryRig.refreshAll();
    }
};

ClientFrame read(std::string request, std::string session, std::optional<TerminalHistoryCursor> before = std::nullopt) {
    return clientframe::readTerminalHistory{std::move(request), std::move(session), std::move(before)};
}

std::vector<ServerFrame> page(const std::string& request, const std::string& session, Page history) {
    return {serverframe::terminalHistory{request, session, std::move(history)}, writeResult(request)};
}

std::vector<ServerFrame> refusal(const std::string& request, WireError error) {
    return {writeResult(request, std::move(error))};
}

TEST(ClientConnectionTerminalHistory, PagesBackwardsByCursor) {
    HistoryRig h;
    const TerminalHistory newest{"c\nd\n", 80, TerminalHistoryCursor{instance, 40}};
    const TerminalHistory older{"a\nb\n", 80, std::nullopt};
    h.source->answer(0, newest);
    h.source->answer(40, older);
    h.source->answer(7, Page{});
    HelloedClient client(h.rig, "dev-1");

    EXPECT_EQ(client.exchange(read("r1", "h:one")), page("r1", "h:one", newest));
    EXPECT_EQ(client.exchange(read("r2", "h:one", newest.older)), page("r2", "h:one", older));
    // A source without a page answers a frame without one.
    EXPECT_EQ(client.exchange(read("r3", "h:one", TerminalHistoryCursor{instance, 7})), page("r3", "h:one", Page{}));
    EXPECT_EQ(h.source->log->events(), (std::vector<std::string>{"one newest", "one 40", "one 7"}));
}

TEST(ClientConnectionTerminalHistory, ThreeReadsPerTenSecondsPerConnection) {
    HistoryRig h;
    h.source->answer(0, TerminalHistory{"x\n", 80, std::nullopt});
    {
        HelloedClient client(h.rig, "dev-1");
        // An id over 128 bytes is answered by an error frame and costs nothing.
        EXPECT_EQ(client.exchange(read(std::string(129, 'r'), "h:one")),
                  std::vector<ServerFrame>{testing::errorFrame(WireErrorCode::tooLarge,
                                                               "The history request ID is too long.")});
        const std::string longest(128, 'r');
        EXPECT_EQ(client.exchange(read(longest, "h:one")).back(), writeResult(longest));
        // Failed reads are charged too.
        EXPECT_EQ(client.exchange(read("r2", "h:screen")), refusal("r2", notSupported));
        EXPECT_EQ(client.exchange(read("r3", "h:two")).back(), writeResult("r3"));
        EXPECT_EQ(client.exchange(read("r4", "h:one")), refusal("r4", limited));
        EXPECT_EQ(client.exchange(read("r5", "h:two")), refusal("r5", limited));
        h.rig.clock->advance(10s);
        EXPECT_EQ(client.exchange(read("r6", "h:two")).back(), writeResult("r6"));
    }
    HelloedClient fresh(h.rig, "dev-1");
    EXPECT_EQ(fresh.exchange(read("r7", "h:one")).back(), writeResult("r7"));
}

TEST(ClientConnectionTerminalHistory, RefusesBeforeAskingTheSource) {
    HistoryRig h;
    HelloedClient client(h.rig, "dev-1");
    struct Case {
        std::string name;
        std::string session;
        std::optional<TerminalHistoryCursor> before;
        WireError expected;
    } cases[] = {
        {"short instance", "h:one", TerminalHistoryCursor{std::string(63, 'i'), 40}, stale},
        {"long instance", "h:one", TerminalHistoryCursor{std::string(65, 'i'), 40}, stale},
        {"offset 0", "h:one", TerminalHistoryCursor{instance, 0}, stale},
        {"unknown session", "h:gone", std::nullopt, WireError(WireErrorCode::unknownSession, "No such session")},
        {"no history", "h:screen", std::nullopt, notSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.rig.clock->advance(10s);
        EXPECT_EQ(client.exchange(read("r", c.session, c.before)), refusal("r", c.expected));
    }
    EXPECT_TRUE(h.source->log->events().empty());
}

TEST(ClientConnectionTerminalHistory, PagesOutOfBoundsAreRefusedAsTooLarge) {
    HistoryRig h;
    HelloedClient client(h.rig, "dev-1");
    std::string lines;
    for (int n = 0; n < 555; ++n) lines += "\n";
    struct Case {
        std::string name;
        TerminalHistory history;
        bool sent;
    } cases[] = {
        {"largest text", TerminalHistory{std::string(98'304, 'x'), 80, std::nullopt}, true},
        {"one byte more", TerminalHistory{std::string(98'305, 'x'), 80, std::nullopt}, false},
        {"555 line feeds", TerminalHistory{lines, 80, std::nullopt}, true},
        {"556 line feeds", TerminalHistory{lines + "\n", 80, std::nullopt}, false},
        {"bad older cursor", TerminalHistory{"x\n", 80, TerminalHistoryCursor{"short", 3}}, false},
        // Within the page bounds, but every byte grows sixfold in JSON.
        {"frame over the wire limit", TerminalHistory{std::string(60'000, '\x01'), 80, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.rig.clock->advance(10s);
        h.source->answer(0, c.history);
        auto replies = client.exchange(read("r", "h:one"));
        if (c.sent) EXPECT_EQ(replies, page("r", "h:one", c.history));
        else EXPECT_EQ(replies, refusal("r", tooLarge));
    }
}

TEST(ClientConnectionTerminalHistory, SourcesWithoutPagingAndSourceErrors) {
    HistoryRig h;
    HelloedClient client(h.rig, "dev-1");
    EXPECT_EQ(client.exchange(read("r1", "z:pane")),
              page("r1", "z:pane", TerminalHistory{"scripted\n", 80, std::nullopt}));
    EXPECT_EQ(client.exchange(read("r2", "z:pane", TerminalHistoryCursor{instance, 9})), refusal("r2", notSupported));
    // A source's own wire error reaches the client unchanged.
    const WireError changed(WireErrorCode::stalePrompt, "History changed. Read the latest window again.");
    h.source->answer(0, std::unexpected(SourceFailure(changed)));
    EXPECT_EQ(client.exchange(read("r3", "h:one")), refusal("r3", changed));
}

// A keeper's scroll-back, page by page, through the connection.
TEST(ClientConnectionTerminalHistory, ReadsARealKeepersScrollBack) {
    HistoryRig h;
    testing::KeeperRig keepers;
    RezozeSource::Options options;
    options.path = keepers.sessions();
    auto keeper = RezozeSource::make(options);
    // Following its changes keeps the source watching its keepers.
    auto changes = keeper->changes();
    h.rig.pool.run([r = h.rig.registryRig.registry, keeper]() { return r->register_(keeper); });
    keepers.startManaged("long", {"/bin/sh", "-c", "seq 1 400; exec cat"});
    // A keeper admits the host only after checking it, which takes a while on a busy machine.
    ASSERT_TRUE(listedWithin(h.rig.registryRig, "rezoze:long", SessionCapabilities::readTerminalHistory, 30s));

    HelloedClient client(h.rig, "dev-1");
    std::string text;
    std::optional<TerminalHistoryCursor> before;
    int pages = 0;
    // Output may still be arriving: read the newest page until it shows the last scrolled line.
    for (int attempt = 0; attempt < 50; ++attempt) {
        h.rig.clock->advance(10s);
        auto replies = client.exchange(read("newest", "rezoze:long"));
        ASSERT_EQ(replies.size(), 2u);
        ASSERT_EQ(replies.back(), writeResult("newest"));
        const auto& frame = std::get<serverframe::terminalHistory>(replies.front());
        if (frame.page && frame.page->text.find("\n300\n") != std::string::npos) {
            text = frame.page->text;
            before = frame.page->older;
            pages = 1;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(pages, 1) << "the newest page never showed the scrolled lines";
    while (before && pages < 10) {
        h.rig.clock->advance(10s);
        auto replies = client.exchange(read("older", "rezoze:long", before));
        ASSERT_EQ(replies.size(), 2u);
        ASSERT_EQ(replies.back(), writeResult("older"));
        const auto& frame = std::get<serverframe::terminalHistory>(replies.front());
        ASSERT_TRUE(frame.page);
        text = frame.page->text + text;
        before = frame.page->older;
        ++pages;
    }
    // Older pages go back to the first line; every page stays within bounds.
    EXPECT_TRUE(text.starts_with("1\n2\n3\n")) << text.substr(0, 40);
    EXPECT_NE(text.find("\n200\n201\n"), std::string::npos);
}

}  // namespace
}  // namespace nuvik::host
