// The repository catalog side stream and logo reads of a connection.
#include <mutex>

#include <gtest/gtest.h>

#include "Connection/NegotiatedClient.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Repos/RepoLogoFinder.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ConnectionRig;
using testing::NegotiatedClient;

const std::string logoText = std::string("\x89PNG\r\n\x1A\n", 8) + "shop logo";
const std::vector<std::uint8_t> logoBytes(logoText.begin(), logoText.end());

RepoEntry entry(std::string id, bool withLogo = false) {
    RepoEntry made;
    made.id = std::move(id);
    made.name = "repo";
    made.kind = RepoEntry::Kind::git;
    if (withLogo) made.logo = RepoLogoFinder::info(logoBytes);
    return made;
}

struct ReposRig {
    ConnectionRig rig;
    std::mutex mutex;
    RepoCatalogReading next;
    std::shared_ptr<RepoCatalogSource> source;

    explicit ReposRig(bool withSource = true) {
        rig.pair("dev-1");
        if (!withSource) return;
        source = std::make_shared<RepoCatalogSource>(
            rig.pool.executor(), 1h,
            [this](Date now) -> asio::awaitable<RepoCatalogReading> {
                std::lock_guard lock(mutex);
                auto reading = next;
                reading.catalog.asOf = now;
                co_return reading;
            },
            [](const std::string& root, const std::string& relative) -> std::optional<std::vector<std::uint8_t>> {
                if (relative == "logo.png") return logoBytes;
                (void)root;
                return std::nullopt;
            },
            [] { return Date{} + std::chrono::seconds(1'800'000'000); });
        rig.extend = [s = source](ConnectionServices& services) { services.repos = s; };
    }
    void publish(std::vector<RepoEntry> repos, std::map<std::string, std::string> logoPaths = {}) {
        {
            std::lock_guard lock(mutex);
            next.catalog.repos = std::move(repos);
            next.logoPaths = std::move(logoPaths);
        }
        rig.pool.run([s = source]() { return s->poll(); });
    }
};

std::vector<RepoCatalog> catalogs(const std::vector<ServerFrame>& frames) {
    std::vector<RepoCatalog> out;
    for (const auto& frame : frames)
        if (const auto* r = std::get_if<serverframe::repos>(&frame)) out.push_back(r->_0);
    return out;
}

TEST(ClientConnectionRepos, ACatalogReadAfterTheHelloArrivesThenEveryChange) {
    ReposRig r;
    NegotiatedClient client(r.rig, r.rig.hello("dev-1"));
    EXPECT_TRUE(catalogs(client.first()).empty()) << "nothing read yet";
    r.publish({entry("/w/a")});
    ASSERT_TRUE(testing::eventually([&] { return catalogs(client.socket().frames()).size() == 1; }));
    r.publish({entry("/w/a")});
    r.publish({entry("/w/b")});
    ASSERT_TRUE(testing::eventually([&] { return catalogs(client.socket().frames()).size() == 2; }));
    auto seen = catalogs(client.socket().frames());
    EXPECT_EQ(seen[0].repos, std::vector<RepoEntry>{entry("/w/a")});
    EXPECT_EQ(seen[1].repos, std::vector<RepoEntry>{entry("/w/b")});

    // A later client gets the current catalog at once.
    NegotiatedClient later(r.rig, r.rig.hello("dev-1"));
    auto first = catalogs(later.first());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].repos, std::vector<RepoEntry>{entry("/w/b")});
}

TEST(ClientConnectionRepos, LogoReadsAnswerTheLogoOrSayThereIsNone) {
    ReposRig r;
    const std::string longId = "/w/" + std::string(1021, 'x');
    r.publish({entry("/w/shop", true), entry("/w/api"), entry(longId, true)},
              {{"/w/shop", "logo.png"}, {"/w/api", "logo.png"}, {longId, "logo.png"}});
    NegotiatedClient client(r.rig, r.rig.hello("dev-1"));

    auto replies = client.exchange(clientframe::readRepoLogo{"l1", "/w/shop"});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], ServerFrame(serverframe::repoLogo{
                              RepoLogo{"/w/shop", RepoLogoFinder::hash(logoBytes), "image/png", Data(logoBytes)}}));
    EXPECT_EQ(replies[1], ServerFrame(serverframe::writeResult{"l1", std::nullopt}));

    const ServerFrame none = serverframe::writeResult{
        "l2", WireError(WireErrorCode::notSupported, "No logo for this repository")};
    EXPECT_EQ(client.exchange(clientframe::readRepoLogo{"l2", "/w/api"}), std::vector<ServerFrame>{none});
    EXPECT_EQ(client.exchange(clientframe::readRepoLogo{"l2", "/w/unknown"}), std::vector<ServerFrame>{none});

    // Ids are cut to 1,024 characters, request ids to 128.
    replies = client.exchange(clientframe::readRepoLogo{std::string(200, 'r'), longId + std::string(976, 'y')});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(std::get<serverframe::repoLogo>(replies[0])._0.repoId, longId);
    EXPECT_EQ(replies[1], ServerFrame(serverframe::writeResult{std::string(128, 'r'), std::nullopt}));
}

TEST(ClientConnectionRepos, AHostWithoutACatalogSendsNoneAndRefusesLogos) {
    ReposRig r(false);
    NegotiatedClient client(r.rig, r.rig.hello("dev-1"));
    EXPECT_TRUE(catalogs(client.first()).empty());
    const ServerFrame none =
        serverframe::writeResult{"l1", WireError(WireErrorCode::notSupported, "No logo for this repository")};
    EXPECT_EQ(client.exchange(clientframe::readRepoLogo{"l1", "/w/shop"}), std::vector<ServerFrame>{none});
}

TEST(ClientConnectionRepos, AClosedConnectionUnsubscribes) {
    ReposRig r;
    r.publish({entry("/w/a")});
    auto subscribers = [&] { return r.rig.pool.run([s = r.source]() { return s->subscriberCount(); }); };
    {
        NegotiatedClient client(r.rig, r.rig.hello("dev-1"));
        EXPECT_EQ(catalogs(client.first()).size(), 1u);
        EXPECT_EQ(subscribers(), 1u);
    }
    EXPECT_EQ(subscribers(), 0u);
}

}  // namespace
}  // namespace nuvik::host
