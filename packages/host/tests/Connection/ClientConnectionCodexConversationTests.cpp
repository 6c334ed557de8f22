#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codex/CodexConversationSource.hpp"
#include "Codex/CodexEnricher.hpp"
#include "Codex/CodexFixtures.hpp"
#include "Codex/CodexStateDatabase.hpp"
#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::sourceRow;
using testing::writeResult;

const std::string thread = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string folder = "/work/project";

// A source of Codex sessions in zmx: rows with a conversation scope, and
// conversation reads answered as the test says.
class ConversationSource final : public testing::TestSource, public CodexConversationSource {
public:
    using Reader =
        std::function<asio::awaitable<SourceResult<CodexConversationPage>>(std::string, CodexConversationRead, int)>;

    ConversationSource(std::string id, std::vector<SessionSummary> rows, Reader reader)
        : TestSource(std::move(id), std::move(rows)), reader_(std::move(reader)) {}

    asio::awaitable<SourceResult<CodexConversationPage>> readConversation(std::string rawID,
                                                                          CodexConversationRead read,
                                                                          int limit) override {
        reads_.add(rawID + " " + std::to_string(limit));
        auto reading = reader_(std::move(rawID), std::move(read), limit);
        co_return co_await std::move(reading);
    }
    std::vector<std::string> reads() const { return reads_.events(); }

private:
    Reader reader_;
    testing::EventLog reads_;
};

SessionSummary scopedRow(const std::string& rawID, UUID scope) {
    auto row = sourceRow(rawID);
    row.agent = "codex";
    row.codexConversationScope = scope;
    return row;
}

TranscriptEntry entry(std::string id, std::string text) {
    TranscriptEntry made;
    made.id = std::move(id);
    made.role = TranscriptEntry::Role::assistant;
    made.text = std::move(text);
    return made;
}

struct Rig {
    ConnectionRig connections;
    UUID scope = UUID::random();
    std::shared_ptr<ConversationSource> source;

    explicit Rig(ConversationSource::Reader reader) {
        connections.pair("dev-1");
        source = std::make_shared<ConversationSource>("zmx", std::vector{scopedRow("work", scope)}, std::move(reader));
        connections.pool.run([r = connections.registryRig.registry, s = source]() { return r->register_(s); });
        connections.registryRig.refreshAll();
    }
    clientframe::readCodexConversation request(std::string requestId, std::optional<UUID> chosen = std::nullopt) const {
        return {std::move(requestId), CodexConversationRead{"zmx:work", scope, chosen}};
    }
};

ConversationSource::Reader answering(CodexConversationPage page) {
    return [page](std::string, CodexConversationRead read, int) -> asio::awaitable<SourceResult<CodexConversationPage>> {
        auto answer = page;
        answer.read = read;
        co_return answer;
    };
}

TEST(CodexConversationFrame, ReadsTheFoldersThreadsAndAThreadFromCodexsOwnFiles) {
    testing::CodexHome home;
    const auto rollout = home.rollout(testing::MetaFields(thread, folder, "2026-01-02T10:00:00Z"),
                                      {testing::userMessage("what changed?", "2026-01-02T10:00:01Z"),
                                       testing::assistantMessage("the parser", "2026-01-02T10:00:02Z")},
                                      testing::at("2026-01-02T10:05:00Z"));
    testing::writeIndex(home.base(), {{thread, "Fix the parser", 1'767'348'000, rollout}});
    testing::IoPool io;
    auto enricher =
        std::make_shared<CodexEnricher>(io.executor(), CodexEnricher::Configuration::forHome(home.home()));

    Rig rig([enricher](std::string, CodexConversationRead read,
                       int limit) -> asio::awaitable<SourceResult<CodexConversationPage>> {
        auto reading = enricher->conversationPage(read, folder, limit);
        co_return co_await std::move(reading);
    });
    HelloedClient client(rig.connections, "dev-1");

    const CodexConversationPage::Choice choice{*UUID::parse(thread), "Fix the parser",
                                               Date(std::chrono::seconds(1'767'348'000))};
    CodexConversationPage listing;
    listing.read.sessionId = "zmx:work";
    listing.read.scope = rig.scope;
    listing.choices.push_back(choice);
    EXPECT_EQ(client.exchange(rig.request("list")),
              (std::vector<ServerFrame>{serverframe::codexConversation{"list", listing}, writeResult("list")}));

    const auto replies = client.exchange(rig.request("one", *UUID::parse(thread)));
    ASSERT_EQ(replies.size(), 2u);
    const auto* page = std::get_if<serverframe::codexConversation>(&replies[0]);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->requestId, "one");
    EXPECT_EQ(page->page.choices, std::vector{choice});
    ASSERT_EQ(page->page.entries.size(), 2u);
    EXPECT_EQ(page->page.entries[1].text, "the parser");
    EXPECT_EQ(replies[1], writeResult("one"));
    // The source is asked by its own id, for 200 entries at most.
    EXPECT_EQ(rig.source->reads(), (std::vector<std::string>{"work 200", "work 200"}));
}

TEST(CodexConversationFrame, LongTextsAreCutAndTheOldestEntriesGoFirst) {
    CodexConversationPage page;
    page.entries.push_back(entry("huge", std::string(20'000, 'h')));
    Rig rig(answering(page));
    HelloedClient client(rig.connections, "dev-1");
    const auto replies = client.exchange(rig.request("cut"));
    ASSERT_EQ(replies.size(), 2u);
    const auto& cut = std::get<serverframe::codexConversation>(replies[0]).page.entries.at(0).text;
    EXPECT_EQ(cut, std::string(16'383, 'h') + "\u2026");

    // 200 entries of 2,000 characters do not fit in one frame.
    CodexConversationPage big;
    for (int i = 0; i < 200; ++i) big.entries.push_back(entry(std::to_string(i), std::string(2'000, 'x')));
    const auto frame = ClientConnection::codexConversationFrame("big", big);
    const auto& kept = std::get<serverframe::codexConversation>(frame).page.entries;
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 200u);
    EXPECT_EQ(kept.back().id, "199");
    EXPECT_EQ(kept.front().id, std::to_string(200 - kept.size()));
    EXPECT_LE(Outbox::encode(frame)->size(), 262'144u);
    // Dropped an eighth at a time: with one step's worth put back, it would not fit.
    auto restored = std::get<serverframe::codexConversation>(frame).page;
    const std::size_t step = kept.size() / 7 + 1;
    ASSERT_LE(step + kept.size(), 200u);
    restored.entries.insert(restored.entries.begin(), big.entries.begin() + static_cast<std::ptrdiff_t>(200 - kept.size() - step),
                            big.entries.begin() + static_cast<std::ptrdiff_t>(200 - kept.size()));
    EXPECT_GT(Outbox::encode(ServerFrame(serverframe::codexConversation{"big", restored}))->size(), 262'144u);

    // Few entries go one at a time: three that each fill over a third of a frame.
    CodexConversationPage heavy;
    heavy.choices.push_back({UUID::random(), "t", Date{}});
    for (const auto* id : {"a", "b", "c"}) heavy.entries.push_back(entry(id, std::string(16'384, '\x01')));
    const auto twoLeft = std::get<serverframe::codexConversation>(ClientConnection::codexConversationFrame("h", heavy));
    ASSERT_EQ(twoLeft.page.entries.size(), 2u);
    EXPECT_EQ(twoLeft.page.entries[0].id, "b");
    EXPECT_EQ(twoLeft.page.choices.size(), 1u);
}

TEST(CodexConversationFrame, RefusesWhatItCannotRead) {
    Rig rig(answering({}));
    rig.connections.registryRig.add("s", {sourceRow("plain")});
    rig.connections.registryRig.refreshAll();
    HelloedClient client(rig.connections, "dev-1");

    const WireError notSupported(WireErrorCode::notSupported, "This session does not support that");
    const std::string longId(129, 'r');
    auto longSession = rig.request("long-session");
    longSession.read.sessionId = std::string(257, 's');
    auto plain = rig.request("plain");
    plain.read.sessionId = "s:plain";
    auto unknown = rig.request("unknown");
    unknown.read.sessionId = "zmx:gone";
    auto staleScope = rig.request("stale");
    staleScope.read.scope = UUID::random();

    struct Case {
        ClientFrame frame;
        ServerFrame reply;
    };
    const std::vector<Case> cases = {
        {rig.request(longId), writeResult(std::string(128, 'r'), notSupported)},
        {longSession, writeResult("long-session", notSupported)},
        {plain, writeResult("plain", notSupported)},
        {unknown, writeResult("unknown", WireError(WireErrorCode::unknownSession, "No such session"))},
        {staleScope,
         writeResult("stale", WireError(WireErrorCode::stalePrompt, "That prompt is no longer open"))},
    };
    for (const auto& c : cases) EXPECT_EQ(client.exchange(c.frame), std::vector{c.reply});
    // Only the stale scope reached the source.
    EXPECT_EQ(rig.source->reads().size(), 1u);
}

TEST(CodexConversationFrame, TheSourcesFailureIsTheAnswer) {
    Rig rig([](std::string, CodexConversationRead, int) -> asio::awaitable<SourceResult<CodexConversationPage>> {
        co_return std::unexpected(SourceFailure(SourceError::commandFailed("Codex conversation index unavailable")));
    });
    HelloedClient client(rig.connections, "dev-1");
    const auto replies = client.exchange(rig.request("fail"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], writeResult("fail", ClientConnection::wireError(SourceFailure(SourceError::commandFailed("")))));
}

TEST(CodexConversationFrame, TwelveReadsInTenSecondsPerConnection) {
    Rig rig(answering({}));
    HelloedClient first(rig.connections, "dev-1");
    HelloedClient second(rig.connections, "dev-1");
    for (int i = 0; i < 12; ++i) {
        const auto id = "r" + std::to_string(i);
        EXPECT_EQ(first.exchange(rig.request(id)).back(), writeResult(id)) << i;
    }
    const WireError limited(WireErrorCode::rateLimited, "Please wait before refreshing the conversation.");
    EXPECT_EQ(first.exchange(rig.request("r12")), std::vector<ServerFrame>{writeResult("r12", limited)});
    EXPECT_EQ(rig.source->reads().size(), 12u);
    // Another connection of the same device has its own allowance.
    EXPECT_EQ(second.exchange(rig.request("s0")).back(), writeResult("s0"));
    rig.connections.clock->advance(11s);
    EXPECT_EQ(first.exchange(rig.request("r13")).back(), writeResult("r13"));
}

TEST(CodexConversationFrame, AScopeOrPairingLostDuringTheReadSendsNoPage) {
    ConnectionRig* connections = nullptr;
    std::shared_ptr<ConversationSource>* source = nullptr;
    std::string change;
    Rig rig([&](std::string, CodexConversationRead read, int) -> asio::awaitable<SourceResult<CodexConversationPage>> {
        if (change == "scope") {
            (*source)->setRows({scopedRow("work", UUID::random())});
            auto refreshing = connections->registryRig.registry->refresh("zmx");
            co_await std::move(refreshing);
        } else if (change == "device") {
            connections->revoke("dev-1");
        }
        CodexConversationPage page;
        page.read = read;
        co_return page;
    });
    connections = &rig.connections;
    source = &rig.source;
    HelloedClient client(rig.connections, "dev-1");

    change = "scope";
    EXPECT_EQ(client.exchange(rig.request("moved")),
              std::vector<ServerFrame>{
                  writeResult("moved", WireError(WireErrorCode::stalePrompt, "That prompt is no longer open"))});

    rig.source->setRows({scopedRow("work", rig.scope)});
    rig.connections.registryRig.refreshAll();
    change = "device";
    // A revoked device's socket takes nothing more: read the connection's outbox.
    auto outbox = Outbox::make({});
    auto connection = ClientConnection::make(rig.connections.pool.executor(), rig.connections.services(), "dev-1",
                                             outbox);
    rig.connections.pool.run([connection, request = rig.request("revoked")]() {
        return connection->readCodexConversation(request.requestId, request.read);
    });
    const auto text = rig.connections.pool.run([outbox]() { return outbox->next(); });
    ASSERT_TRUE(text);
    EXPECT_EQ(*WireCoding::decoder().decode<ServerFrame>(*text),
              writeResult("revoked", WireError(WireErrorCode::unauthorized, "Device revoked")));
    EXPECT_EQ(outbox->waitingFrames(), 0);
}

}  // namespace
}  // namespace nuvik::host
