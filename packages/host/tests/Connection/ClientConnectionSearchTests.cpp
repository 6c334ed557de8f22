#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Search/AgentSearchIndex.hpp"
#include "Search/SearchFixtures.hpp"

namespace nuvik::host::testing {
namespace {

// Index work runs on its own thread and each step touches SQLite: on a busy
// machine it can take long, so these waits only guard against a hang.
bool patiently(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace fs = std::filesystem;

std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

// A paired client with its own services: the rig's plus a search index over
// a temporary home.
class SearchClient {
public:
    SearchClient(ConnectionRig& rig, std::shared_ptr<AgentSearchIndex> index, std::optional<std::int64_t> version = 1,
                 const std::string& deviceId = "phone") {
        auto services = std::make_shared<ConnectionServices>(*rig.services());
        services->agentSearch = std::move(index);
        session_.socket = std::make_shared<MemorySocket>(rig.pool.executor());
        session_.done = boost::asio::co_spawn(rig.pool.executor(),
                                              runClient(services, deviceId, *session_.socket, *session_.socket),
                                              boost::asio::use_future);
        Hello hello = rig.hello(deviceId);
        hello.agentSearchVersion = version;
        session_.socket->clientSend(clientframe::hello{hello});
    }
    ~SearchClient() {
        session_.socket->clientClose();
        EXPECT_TRUE(session_.endsSoon()) << "the connection did not end";
    }

    void search(const std::string& requestId, const std::string& query,
                AgentSearchScope scope = AgentSearchScopeAll{}) {
        session_.socket->clientSend(clientframe::searchAgentSessions{requestId, query, std::move(scope)});
    }
    void deleteIndex(const std::string& requestId) {
        session_.socket->clientSend(clientframe::deleteAgentSearchIndex{requestId});
    }

    // Every answer for the request id so far.
    std::vector<ServerFrame> answers(const std::string& requestId) const {
        std::vector<ServerFrame> out;
        for (const auto& frame : session_.socket->frames()) {
            if (const auto* page = std::get_if<serverframe::agentSearch>(&frame); page && page->requestId == requestId)
                out.push_back(frame);
            if (const auto* result = std::get_if<serverframe::writeResult>(&frame); result && result->requestId == requestId)
                out.push_back(frame);
        }
        return out;
    }
    // The one answer, waited for.
    ServerFrame answer(const std::string& requestId) const {
        std::vector<ServerFrame> found;
        EXPECT_TRUE(patiently([&] { return !(found = answers(requestId)).empty(); })) << "no answer to " << requestId;
        return found.empty() ? ServerFrame(serverframe::pong{0}) : found.front();
    }
    std::optional<AgentSearchPage> page(const std::string& requestId) const {
        auto frame = answer(requestId);
        if (const auto* page = std::get_if<serverframe::agentSearch>(&frame)) return page->page;
        return std::nullopt;
    }
    std::optional<WireError> error(const std::string& requestId) const {
        auto frame = answer(requestId);
        if (const auto* result = std::get_if<serverframe::writeResult>(&frame)) return result->error;
        return std::nullopt;
    }

private:
    ClientSession session_;
};

struct SearchRig {
    ConnectionRig connection;
    SearchHome home;
    std::shared_ptr<AgentSearchIndex> index;

    explicit SearchRig(AgentSearchIndex::Clock::duration budget = std::chrono::hours(1)) {
        connection.pair("phone");
        index = std::make_shared<AgentSearchIndex>(connection.data / "AgentSessionSearch" / "index.sqlite", true,
                                                   home.home, budget);
    }
    fs::path indexFile() const { return connection.data / "AgentSessionSearch" / "index.sqlite"; }
};

TEST(ClientConnectionSearch, ASearchIsAnsweredWithItsPageOfHits) {
    SearchRig rig;
    rig.home.writeClaude("-work-app", uuid(1), "/work/app", {"fix the flaky login test", "done"});
    SearchClient client(rig.connection, rig.index);
    client.search("s1", "flaky login");
    auto page = client.page("s1");
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->enabled);
    EXPECT_EQ(page->indexLocation, rig.indexFile().string());
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].title, "fix the flaky login test");
    EXPECT_EQ(page->results[0].resumeCommand, (std::vector<std::string>{"claude", "--resume", uuid(1)}));
}

TEST(ClientConnectionSearch, RequestIdsAreBoundedInBytesAndEchoedCut) {
    SearchRig rig;
    SearchClient client(rig.connection, rig.index);
    const std::string exact(128, 'r');
    const std::string over(129, 'r');
    std::string emoji;
    for (int i = 0; i < 43; ++i) emoji += "\xF0\x9F\x98\x80";
    client.search(exact, "anything");
    EXPECT_TRUE(client.page(exact).has_value());
    client.search(over, "anything");
    EXPECT_TRUE(patiently([&] { return client.answers(exact).size() == 2; }));
    const auto echoed = client.answers(exact);
    ASSERT_EQ(echoed.size(), 2u);
    const auto* refused = std::get_if<serverframe::writeResult>(&echoed[1]);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->error, WireError(WireErrorCode::tooLarge, "The search request ID is too long."));
    client.deleteIndex(emoji);
    EXPECT_EQ(client.error(emoji), WireError(WireErrorCode::tooLarge, "The search request ID is too long."));
}

TEST(ClientConnectionSearch, WithoutSearchVersionOneBothFramesAreRefusedWithoutSpendingTheBudget) {
    for (auto version : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{2}}) {
        SearchRig rig;
        SearchClient client(rig.connection, rig.index, version);
        for (int i = 0; i < 8; ++i) {
            const std::string id = fmt::format("v{}", i);
            if (i % 2) client.deleteIndex(id);
            else client.search(id, "word");
            EXPECT_EQ(client.error(id), WireError(WireErrorCode::unsupportedVersion,
                                                  "Agent session search requires search version 1."))
                << id;
        }
        EXPECT_FALSE(fs::exists(rig.indexFile()));
    }
}

TEST(ClientConnectionSearch, SixRequestsIn10SecondsAreAdmittedAndDeletesCountToo) {
    SearchRig rig;
    SearchClient client(rig.connection, rig.index);
    const WireError limited(WireErrorCode::rateLimited, "Please wait before searching again.");
    for (int i = 0; i < 6; ++i) {
        const std::string id = fmt::format("r{}", i);
        if (i == 2) client.deleteIndex(id);
        else client.search(id, "word");
        auto frame = client.answer(id);
        const auto* result = std::get_if<serverframe::writeResult>(&frame);
        EXPECT_TRUE(!result || result->error != limited) << id;
    }
    client.deleteIndex("r6");
    EXPECT_EQ(client.error("r6"), limited);
    client.search("r7", "word");
    EXPECT_EQ(client.error("r7"), limited);
    rig.connection.clock->advance(std::chrono::seconds(10));
    client.search("r8", "word");
    EXPECT_TRUE(client.page("r8").has_value());
}

TEST(ClientConnectionSearch, AReplacedSearchStillAnswersItsOwnRequestOnce) {
    SearchRig rig;
    for (int i = 0; i < 30; ++i) rig.home.writeClaude("-a", uuid(i), "/a", {fmt::format("common words {}", i)});
    SearchClient client(rig.connection, rig.index);
    client.search("first", "common words");
    client.search("second", "common words");
    auto second = client.page("second");
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->results.empty());
    auto first = client.answer("first");
    if (const auto* result = std::get_if<serverframe::writeResult>(&first))
        EXPECT_EQ(result->error, WireError(WireErrorCode::adapterFailed, "The session source failed"));
    else
        EXPECT_TRUE(std::holds_alternative<serverframe::agentSearch>(first));
    EXPECT_EQ(client.answers("first").size(), 1u);
    EXPECT_EQ(client.answers("second").size(), 1u);
}

TEST(ClientConnectionSearch, ASearchWhileIndexingSaysSoAndTheBuildingGoesOnWithoutAnotherPage) {
    SearchRig rig(std::chrono::nanoseconds(0));
    for (int i = 0; i < 5; ++i) rig.home.writeClaude("-a", uuid(i), "/a", {fmt::format("growing words {}", i)});
    SearchClient client(rig.connection, rig.index);
    client.search("s", "growing words");
    auto page = client.page("s");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->stillIndexing, std::optional<bool>(true));
    // Each file is its own step of the background build.
    EXPECT_TRUE(patiently([&] { return sqlRows(rig.indexFile(), "SELECT count(*) FROM files") ==
                                       std::vector<std::string>{"5"}; }));
    EXPECT_EQ(client.answers("s").size(), 1u);
    // The next search sees the grown index.
    client.search("t", "growing words");
    auto grown = client.page("t");
    ASSERT_TRUE(grown.has_value());
    EXPECT_EQ(grown->results.size(), 5u);
}

TEST(ClientConnectionSearch, DeletingAnswersAnEmptyPageAndRemovesTheFile) {
    SearchRig rig;
    rig.home.writeClaude("-a", uuid(1), "/a", {"words"});
    SearchClient client(rig.connection, rig.index);
    client.search("s", "words");
    ASSERT_TRUE(client.page("s").has_value());
    ASSERT_TRUE(fs::exists(rig.indexFile()));
    client.deleteIndex("d");
    auto page = client.page("d");
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->results.empty());
    EXPECT_EQ(page->stillIndexing, std::nullopt);
    EXPECT_FALSE(fs::exists(rig.indexFile()));
}

TEST(ClientConnectionSearch, AHostWithoutAnIndexSaysSo) {
    ConnectionRig connection;
    connection.pair("phone");
    SearchClient client(connection, nullptr);
    client.search("s", "words");
    EXPECT_EQ(client.error("s"), ClientConnection::notHandledYet());
}

TEST(ClientConnectionSearch, APageIsCutToTheHitsThatFitOneMessage) {
    AgentSearchPage page;
    page.enabled = true;
    for (int i = 0; i < 100; ++i)
        page.results.emplace_back(std::string(5'000, 't'), "snippet", StartAgent::codex, "/f", "/f", "/f", 1, false,
                                  Date{}, *UUID::parse(uuid(i)));
    auto frame = ClientConnection::fittedSearchFrame("id", page);
    const auto* fitted = std::get_if<serverframe::agentSearch>(&frame);
    ASSERT_NE(fitted, nullptr);
    ASSERT_FALSE(fitted->page.results.empty());
    ASSERT_LT(fitted->page.results.size(), 100u);
    EXPECT_LE(Outbox::encode(frame)->size(), ClientConnection::maxMessageBytes);
    // One more hit would not have fitted, and the kept ones are the first.
    auto larger = fitted->page;
    larger.results.push_back(page.results[larger.results.size()]);
    EXPECT_GT(Outbox::encode(serverframe::agentSearch{"id", larger})->size(), ClientConnection::maxMessageBytes);
    EXPECT_EQ(fitted->page.results.front().sessionId, *UUID::parse(uuid(0)));

    AgentSearchPage empty;
    EXPECT_EQ(ClientConnection::fittedSearchFrame("id", empty), ServerFrame(serverframe::agentSearch{"id", empty}));
}

}  // namespace
}  // namespace nuvik::host::testing
