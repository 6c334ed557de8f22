#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Groups/InboxGroupStore.hpp"
#include "HostStatus/HostStatusSource.hpp"
#include "Today/TodayTracker.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

UUID uuid(int n) { return *UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }
InboxGroupDefinition group(int n, std::string name) { return InboxGroupDefinition{uuid(n), std::move(name), std::nullopt}; }

// A connection rig whose connections share one group store, one today
// tracker and one host status source.
struct GroupsRig : ConnectionRig {
    std::shared_ptr<InboxGroupStore> groups = InboxGroupStore::make(pool.executor(), data);
    std::shared_ptr<TodayTracker> today;
    std::shared_ptr<HostStatusSource> hostStatus;

    explicit GroupsRig(bool withToday = false, bool withStatus = false) {
        if (withToday) {
            TodayTracker::Options options;
            options.calendar = TodayCalendar::fixed(0);
            options.clock = clock;
            today = TodayTracker::make(pool.executor(), std::move(options));
        }
        if (withStatus)
            hostStatus = HostStatusSource::make(pool.executor(), "Studio", 60s, clock,
                                                []() -> boost::asio::awaitable<std::optional<HostPower>> {
                                                    co_return std::nullopt;
                                                });
        extend = [this](ConnectionServices& services) {
            services.groups = groups;
            services.today = today;
            services.hostStatus = hostStatus;
        };
    }
    ~GroupsRig() {
        if (today) pool.run([t = today]() { return t->stop(); });
        if (hostStatus) pool.run([s = hostStatus]() { return s->stop(); });
    }
    InboxGroups stored() {
        return *pool.run([s = groups]() { return s->snapshot(); });
    }
};

// A paired client past a hello of the test's choosing; like HelloedClient,
// frames in and the replies before a ping's pong out.
class Client {
public:
    Client(ConnectionRig& rig, const std::string& deviceId, std::function<void(Hello&)> adjust)
        : session_(rig.start(deviceId)) {
        auto hello = rig.hello(deviceId);
        if (adjust) adjust(hello);
        session_.socket->clientSend(clientframe::hello{hello});
        opening_ = drain();
    }
    ~Client() { close(); }

    void close() {
        if (closed_) return;
        closed_ = true;
        session_.socket->clientClose();
        EXPECT_TRUE(session_.endsSoon()) << "the connection did not end";
    }

    std::vector<ServerFrame> exchange(const std::vector<ClientFrame>& frames) {
        for (const auto& frame : frames) session_.socket->clientSend(frame);
        const ServerFrame pong = serverframe::pong{++nonce_};
        session_.socket->clientSend(clientframe::ping{nonce_});
        std::vector<ServerFrame> all;
        EXPECT_TRUE(eventually([&] {
            all = session_.socket->frames();
            return std::find(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end(), pong) != all.end();
        }));
        auto end = std::find(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end(), pong);
        std::vector<ServerFrame> replies;
        for (auto frame = all.begin() + static_cast<std::ptrdiff_t>(seen_); frame != end; ++frame)
            if (!HelloedClient::isSequenced(*frame)) replies.push_back(*frame);
        seen_ = static_cast<std::size_t>(end - all.begin()) + (end == all.end() ? 0 : 1);
        return replies;
    }
    std::vector<ServerFrame> exchange(const ClientFrame& frame) { return exchange(std::vector<ClientFrame>{frame}); }
    std::vector<ServerFrame> drain() { return exchange(std::vector<ClientFrame>{}); }
    // What arrived after the hello, up to the first pong.
    const std::vector<ServerFrame>& opening() const { return opening_; }

private:
    ClientSession session_;
    std::vector<ServerFrame> opening_;
    std::uint64_t nonce_ = 9'000'000;
    std::size_t seen_ = 0;
    bool closed_ = false;
};

auto groupsVersion(std::optional<std::int64_t> version) {
    return [version](Hello& hello) { hello.groupsVersion = version; };
}

ServerFrame groupsFrame(std::vector<InboxGroupDefinition> definitions, std::map<std::string, UUID> folders = {}) {
    return serverframe::groups{InboxGroups{std::move(definitions), std::move(folders), {}}};
}

WireError refused(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

TEST(GroupFrames, OnlyAHelloOfVersionOneNegotiatesGroups) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> version;
    };
    for (const auto& c : std::vector<Case>{{"absent", std::nullopt}, {"version 0", 0}, {"version 2", 2}}) {
        SCOPED_TRACE(c.name);
        GroupsRig rig;
        rig.pair("phone");
        Client client(rig, "phone", groupsVersion(c.version));
        EXPECT_TRUE(std::none_of(client.opening().begin(), client.opening().end(),
                                 [](const auto& f) { return f.caseName() == "groups"; }));
        const WireError refusal(WireErrorCode::notSupported, "This connection has not negotiated inbox groups");
        EXPECT_EQ(client.exchange(std::vector<ClientFrame>{clientframe::listGroups{"l"},
                                                           clientframe::createGroup{"c", group(1, "Work")}}),
                  (std::vector<ServerFrame>{writeResult("l", refusal), writeResult("c", refusal)}));
        EXPECT_TRUE(rig.auditLines().empty());
        EXPECT_FALSE(fs::exists(rig.data / "groups.json"));
    }
    GroupsRig rig;
    rig.pair("phone");
    Client client(rig, "phone", groupsVersion(1));
    EXPECT_EQ(std::count(client.opening().begin(), client.opening().end(), groupsFrame({})), 1);
    EXPECT_EQ(client.exchange(clientframe::listGroups{"l"}),
              (std::vector<ServerFrame>{groupsFrame({}), writeResult("l")}));
}

TEST(GroupFrames, ChangesReachEveryNegotiatedConnection) {
    GroupsRig rig;
    rig.pair("phone");
    rig.pair("tablet");
    Client phone(rig, "phone", groupsVersion(1));
    Client tablet(rig, "tablet", groupsVersion(1));
    Client old(rig, "tablet", groupsVersion(std::nullopt));

    EXPECT_EQ(phone.exchange(clientframe::createGroup{"c1", group(1, "Work")}),
              (std::vector<ServerFrame>{groupsFrame({group(1, "Work")}), writeResult("c1")}));
    EXPECT_EQ(tablet.drain(), (std::vector<ServerFrame>{groupsFrame({group(1, "Work")})}));
    EXPECT_TRUE(old.drain().empty());

    // A duplicate id is refused and nothing changes anywhere.
    const auto file = readFile(rig.data / "groups.json");
    EXPECT_EQ(phone.exchange(clientframe::createGroup{"c2", group(1, "Again")}),
              (std::vector<ServerFrame>{writeResult("c2", refused("Invalid group assignment or duplicate group ID"))}));
    EXPECT_EQ(readFile(rig.data / "groups.json"), file);

    // A leading space is kept; blanks alone are refused.
    EXPECT_EQ(tablet.exchange(clientframe::renameGroup{"r1", uuid(1), " Work"}),
              (std::vector<ServerFrame>{groupsFrame({group(1, " Work")}), writeResult("r1")}));
    EXPECT_EQ(tablet.exchange(clientframe::renameGroup{"r2", uuid(1), "   "}),
              (std::vector<ServerFrame>{writeResult("r2", refused("A group needs a single-line name"))}));
    EXPECT_EQ(phone.drain(), (std::vector<ServerFrame>{groupsFrame({group(1, " Work")})}));

    const auto lines = rig.auditLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().sessionId, "host-groups");
    EXPECT_EQ(lines.front().kind, AuditKind::updateGroups);
    EXPECT_EQ(lines.front().detail, std::optional<std::string>("create"));
    EXPECT_EQ(lines.front().byteCount, 4);
}

TEST(GroupFrames, ReorderingAndMovingMembers) {
    GroupsRig rig;
    rig.pair("phone");
    rig.pair("tablet");
    Client phone(rig, "phone", groupsVersion(1));
    Client tablet(rig, "tablet", groupsVersion(1));
    ASSERT_TRUE(rig.pool
                    .run([s = rig.groups]() {
                        return s->update([](InboxGroups& g) -> std::expected<void, WireError> {
                            g.groups = {group(1, "A"), group(2, "B")};
                            g.folders = {{"/a", uuid(2)}, {"/b", uuid(2)}, {"/c", uuid(2)}};
                            return {};
                        });
                    })
                    .has_value());
    phone.drain();
    tablet.drain();
    const auto ab = groupsFrame({group(1, "A"), group(2, "B")}, {{"/a", uuid(2)}, {"/b", uuid(2)}, {"/c", uuid(2)}});

    // The plain reorder shows this connection the order as it is.
    EXPECT_EQ(phone.exchange(clientframe::reorderGroups{"o1", {uuid(1), uuid(2)}}),
              (std::vector<ServerFrame>{ab, writeResult("o1")}));
    EXPECT_EQ(phone.exchange(clientframe::reorderGroups{"o2", {uuid(2), uuid(1)}}),
              (std::vector<ServerFrame>{ab, writeResult("o2", refused("Update the app to change the group order."))}));
    EXPECT_TRUE(tablet.drain().empty());

    // Fields: request id, the order the client saw, the new order.
    EXPECT_EQ(phone.exchange(clientframe::reorderGroupsIfCurrent{"o3", {uuid(2), uuid(1)}, {uuid(2), uuid(1)}}),
              (std::vector<ServerFrame>{writeResult(
                  "o3", refused("The group order changed on another device. Try the move again."))}));
    EXPECT_EQ(phone.exchange(clientframe::reorderGroupsIfCurrent{"o4", {uuid(1), uuid(2)}, {uuid(1), uuid(1)}}),
              (std::vector<ServerFrame>{writeResult("o4", refused("Reorder must include every current group exactly once"))}));
    const auto ba = groupsFrame({group(2, "B"), group(1, "A")}, {{"/a", uuid(2)}, {"/b", uuid(2)}, {"/c", uuid(2)}});
    EXPECT_EQ(phone.exchange(clientframe::reorderGroupsIfCurrent{"o5", {uuid(1), uuid(2)}, {uuid(2), uuid(1)}}),
              (std::vector<ServerFrame>{ba, writeResult("o5")}));
    EXPECT_EQ(tablet.drain(), std::vector<ServerFrame>{ba});
    rig.clock->advance(10s);

    // Removing an assignment nobody has succeeds without a broadcast.
    EXPECT_EQ(tablet.exchange(clientframe::moveGroupMember{"m1", InboxGroupMemberFolder{"/nowhere"}, std::nullopt}),
              (std::vector<ServerFrame>{writeResult("m1")}));
    EXPECT_TRUE(phone.drain().empty());
}

TEST(GroupFrames, DeletingAndTheSharedRateBudget) {
    GroupsRig rig;
    rig.pair("phone");
    rig.pair("tablet");
    Client phone(rig, "phone", groupsVersion(1));
    Client tablet(rig, "tablet", groupsVersion(1));

    EXPECT_EQ(phone.exchange(clientframe::createGroup{"1", group(1, "A")}).back(), writeResult("1"));
    EXPECT_EQ(phone.exchange(clientframe::moveGroupMember{"2", InboxGroupMemberFolder{"/a"}, uuid(1)}).back(),
              writeResult("2"));
    EXPECT_EQ(tablet.exchange(clientframe::moveGroupMember{"3", InboxGroupMemberPinnedSession{"tmux:%1"}, uuid(1)}).back(),
              writeResult("3"));
    EXPECT_EQ(tablet.exchange(clientframe::moveGroupMember{"4", InboxGroupMemberFolder{""}, uuid(1)}).back(),
              writeResult("4", refused("Invalid group member ID")));
    phone.drain();
    tablet.drain();
    EXPECT_EQ(tablet.exchange(clientframe::deleteGroup{"5", uuid(1)}),
              (std::vector<ServerFrame>{groupsFrame({}), writeResult("5")}));
    EXPECT_EQ(phone.drain(), (std::vector<ServerFrame>{groupsFrame({})}));
    EXPECT_EQ(rig.stored(), InboxGroups{});

    // Five writes within ten seconds from both devices: the sixth is refused.
    EXPECT_EQ(phone.exchange(clientframe::setGroupTint{"6", uuid(1), InboxGroupTint::stone}),
              (std::vector<ServerFrame>{writeResult("6", WireError(WireErrorCode::rateLimited,
                                                                   "At most 5 writes per 10 seconds per session"))}));
    rig.clock->advance(10s);
    EXPECT_EQ(phone.exchange(clientframe::setGroupTint{"7", uuid(1), InboxGroupTint::stone}),
              (std::vector<ServerFrame>{writeResult("7", refused("This group no longer exists"))}));
}

TEST(SideStreams, FirstValuesComeInTheirOrderAndStopWithTheConnection) {
    GroupsRig rig(true, true);
    rig.config->rezoze = HostConfig::RezozeObservation{};
    rig.config->rezoze->sizeDevices.insert("phone");
    rig.pair("phone");
    std::vector<std::string> opening;
    UUID epoch;
    {
        Client client(rig, "phone", [](Hello& hello) {
            hello.groupsVersion = 1;
            hello.wantsSizeControl = true;
        });
        for (const auto& frame : client.opening()) {
            if (HelloedClient::isSequenced(frame)) continue;
            opening.emplace_back(frame.caseName());
            if (const auto* e = std::get_if<serverframe::sizeEpoch>(&frame)) epoch = e->_0;
        }
        EXPECT_EQ(opening, (std::vector<std::string>{"hostStatus", "sizeEpoch", "todayStats", "groups"}));
        EXPECT_NE(epoch, UUID{});
        const auto& status = std::get<serverframe::hostStatus>(client.opening()[0]);
        EXPECT_EQ(status._0.hostName, "Studio");
        EXPECT_FALSE(status._0.localModelsVersion);
        EXPECT_EQ(rig.pool.run([t = rig.today]() { return t->subscriberCount(); }), 1u);

        // A later status arrives as it changes.
        rig.pool.run([s = rig.hostStatus]() { return s->setHostName("Desk"); });
        ASSERT_TRUE(eventually([&] {
            auto frames = client.drain();
            return std::any_of(frames.begin(), frames.end(), [](const auto& f) {
                const auto* s = std::get_if<serverframe::hostStatus>(&f);
                return s && s->_0.hostName == "Desk";
            });
        }));
    }
    EXPECT_EQ(rig.pool.run([t = rig.today]() { return t->subscriberCount(); }), 0u);

    // Without size control, groups or a today tracker: only the host status.
    GroupsRig bare(false, true);
    bare.pair("tablet");
    Client plain(bare, "tablet", {});
    std::vector<std::string> names;
    for (const auto& frame : plain.opening())
        if (!HelloedClient::isSequenced(frame)) names.emplace_back(frame.caseName());
    EXPECT_EQ(names, std::vector<std::string>{"hostStatus"});
}

}  // namespace
}  // namespace nuvik::host::testing
