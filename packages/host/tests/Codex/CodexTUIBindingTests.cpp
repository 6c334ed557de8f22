#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codex/CodexEnricher.hpp"
#include "Codex/CodexFixtures.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

using testing::at;
using testing::MetaFields;
using testing::writeBytes;
using Enrichments = CodexEnricher::Enrichments;
using Ports = std::set<std::uint16_t>;

const std::string idA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string idB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string folder = "/work/project";

JSONValue json(const std::string& text) { return *JSONValue::decode(std::string_view(text)); }

CodexTUIInventory inventoryOf(const std::map<std::string, std::uint16_t>& threads) {
    CodexTUIInventory inventory;
    for (const auto& [thread, port] : threads)
        EXPECT_TRUE(inventory.record(json(R"({"nextCursor":null,"data":[{"name":"codex_tui","httpOrigin":)"
                                          R"("http://127.0.0.1:)" + std::to_string(port) +
                                          R"(","runtimeStatus":"connected","pluginId":null,"environmentId":null}]})"),
                                     thread));
    return inventory;
}

// The enricher over a fixture Codex home, with the process table and the
// control socket played by the test.
struct Rig {
    testing::IoPool io;
    testing::CodexHome home;
    std::mutex mutex;
    // Each read of a pid's ports takes the next set; the last one stays.
    std::map<std::int32_t, std::vector<Ports>> listening;
    std::map<std::int32_t, int> listenerReads;
    CodexTUIInventory inventory;
    std::atomic<int> inventoryReads{0};
    std::shared_ptr<CodexEnricher> enricher;

    Rig() {
        auto configuration = CodexEnricher::Configuration::forHome(home.home());
        configuration.tuiListeners = [this](std::int32_t pid) {
            std::lock_guard lock(mutex);
            const int read = listenerReads[pid]++;
            const auto found = listening.find(pid);
            if (found == listening.end() || found->second.empty()) return Ports{};
            return found->second[std::min<std::size_t>(read, found->second.size() - 1)];
        };
        configuration.tuiInventory = [this](std::filesystem::path base) -> boost::asio::awaitable<CodexTUIInventory> {
            EXPECT_EQ(base, home.base());
            ++inventoryReads;
            std::lock_guard lock(mutex);
            co_return inventory;
        };
        enricher = std::make_shared<CodexEnricher>(io.executor(), configuration);
    }

    CodexEnricher::TUIBindings bindings(std::vector<CodexProcess> processes) {
        return io.run([&]() { return enricher->tuiBindings(processes); });
    }
    Enrichments enrich(std::vector<CodexProcess> processes, CodexEnricher::WritablePaths writers,
                       CodexDiscoveryMode mode) {
        return io.run([&]() { return enricher->enrich(processes, writers, mode); });
    }
    // A root rollout of the thread begun in `cwd`, with the meta's extra members.
    std::string rollout(const std::string& id, const std::string& extra = "", const std::string& cwd = folder) {
        const auto path = home.rollout(MetaFields(id, cwd, "2026-01-02T10:00:00Z"), {}, at("2026-01-02T10:05:00Z"));
        writeBytes(path, R"({"type":"session_meta","timestamp":"2026-01-02T10:00:00Z","payload":{"id":")" + id +
                             R"(","cwd":")" + cwd + R"(","timestamp":"2026-01-02T10:00:00Z")" + extra + "}}\n");
        testing::setModified(path, at("2026-01-02T10:05:00Z"));
        return path;
    }
};

CodexProcess process(std::int32_t pid, std::string cwd = folder, std::optional<std::string> resumed = std::nullopt) {
    // Started long after the rollouts, so no start time binds it.
    return CodexProcess{pid, std::move(cwd), at("2026-03-01T08:00:00Z"), std::move(resumed)};
}

TEST(CodexTUIBindings, BindsAProcessThroughItsOneRegisteredPort) {
    Rig rig;
    rig.inventory = inventoryOf({{idA, 7001}, {idB, 7002}});
    rig.listening = {{100, {{7001, 9999}}}, {101, {{7001, 7002}}}, {102, {{9999}}}};
    const auto bound = rig.bindings({process(100), process(101), process(102)});
    EXPECT_EQ(bound, (CodexEnricher::TUIBindings{{100, {idA, 7001}}}));
    EXPECT_EQ(rig.inventoryReads, 1);
    // Each listening process was read again after the inventory, the others not.
    EXPECT_EQ(rig.listenerReads[100], 2);
    EXPECT_EQ(rig.listenerReads[102], 1);
}

TEST(CodexTUIBindings, APortThatMovedDuringTheReadBindsNothing) {
    Rig rig;
    rig.inventory = inventoryOf({{idA, 7001}, {idB, 7002}});
    rig.listening = {{100, {{7001}, {7002}}}, {101, {{7002}, {}}}};
    EXPECT_TRUE(rig.bindings({process(100), process(101)}).empty());
}

TEST(CodexTUIBindings, TheControlSocketIsAskedOnlyWhenSomeoneListens) {
    Rig rig;
    rig.inventory = inventoryOf({{idA, 7001}});
    EXPECT_TRUE(rig.bindings({process(100)}).empty());
    EXPECT_TRUE(rig.bindings({}).empty());
    EXPECT_EQ(rig.inventoryReads, 0);

    std::vector<CodexProcess> many;
    for (int pid = 1; pid <= 33; ++pid) {
        many.push_back(process(pid));
        rig.listening[pid] = {{7001}};
    }
    EXPECT_TRUE(rig.bindings(many).empty());
    EXPECT_EQ(rig.inventoryReads, 0);
    many.pop_back();
    // Thirty-two are still looked at, each bound through the port it listens on.
    EXPECT_EQ(rig.bindings(many).size(), 32u);
    EXPECT_EQ(rig.inventoryReads, 1);
}

TEST(CodexTUIBindings, ATerminalProcessWithoutOpenRolloutsIsBoundThroughItsInterface) {
    Rig rig;
    rig.home.lockDirectory();
    const auto path = rig.rollout(idA);
    rig.inventory = inventoryOf({{idA, 7001}});
    rig.listening = {{100, {{7001}}}, {200, {{7001}}}};

    // Pid 200 shows an open rollout of its own: it is not asked about.
    const auto other = rig.rollout(idB);
    const auto records = rig.enrich({process(100), process(200)}, {{200, {other}}}, CodexDiscoveryModes::terminal{});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(100).agentSessionID, idA);
    EXPECT_EQ(records.at(100).codexTUIPort, 7001);
    EXPECT_EQ(records.at(100).transcriptPath, path);
    EXPECT_EQ(records.at(100).cwd, folder);
    EXPECT_EQ(records.at(200).agentSessionID, idB);
    EXPECT_EQ(records.at(200).codexTUIPort, std::nullopt);
    EXPECT_EQ(rig.listenerReads.count(200), 0u);

    // The identity mode reports the port with the identity.
    const auto identity =
        rig.enrich({process(100)}, {}, CodexDiscoveryModes::verifyTerminalIdentity{});
    EXPECT_EQ(identity.at(100).agentSessionID, idA);
    EXPECT_EQ(identity.at(100).codexTUIPort, 7001);
    EXPECT_EQ(identity.at(100).title, std::nullopt);

    // The standard mode never asks the control socket.
    const int before = rig.inventoryReads;
    const auto standard = rig.enrich({process(100)}, {}, CodexDiscoveryModes::standard{});
    EXPECT_EQ(rig.inventoryReads, before);
    EXPECT_EQ(standard.at(100).codexTUIPort, std::nullopt);
}

TEST(CodexTUIBindings, OnlyAUsersRootRolloutInTheProcessFolderIsTaken) {
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> refused = {
        {"started by a subagent tool", {R"(,"thread_source":"subagent")", folder}},
        {"a subagent", {R"(,"parent_thread_id":")" + idB + R"(")", folder}},
        {"another folder", {"", "/work/other"}},
    };
    for (const auto& [name, shape] : refused) {
        Rig rig;
        rig.home.lockDirectory();
        rig.rollout(idA, shape.first, shape.second);
        rig.inventory = inventoryOf({{idA, 7001}});
        rig.listening = {{100, {{7001}}}};
        const auto records = rig.enrich({process(100)}, {}, CodexDiscoveryModes::terminal{});
        EXPECT_EQ(records.at(100).agentSessionID, std::nullopt) << name;
        EXPECT_EQ(records.at(100).statusSource, StatusSource::heuristic) << name;
    }
}

TEST(CodexTUIBindings, VerifiesOneSelectionAgainstEverythingItClaims) {
    Rig rig;
    rig.home.lockDirectory();
    const auto path = rig.rollout(idA);
    const auto otherPath = rig.rollout(idB);
    rig.inventory = inventoryOf({{idA, 7001}});
    rig.listening = {{100, {{7001}}}};
    const CodexTUISelection selection{process(100), idA, 7001, path};
    const CodexDiscoveryMode verify = CodexDiscoveryModes::verifyTUI{selection};

    const auto verified = rig.enrich({process(100), process(300)}, {{300, {otherPath}}}, verify);
    ASSERT_EQ(verified.size(), 1u);
    auto expected = AgentEnrichment::make(AgentKind::codex, SessionState::unknown(), StatusSource::stateFile, idA,
                                          std::nullopt, std::nullopt, folder);
    expected.codexTUIPort = 7001;
    EXPECT_EQ(verified.at(100), expected);

    struct Case {
        std::string name;
        std::vector<CodexProcess> processes;
        CodexEnricher::WritablePaths writers;
        CodexTUISelection selection;
    };
    auto restarted = process(100);
    restarted.startedAt = at("2026-03-01T08:30:00Z");
    auto wrongPort = selection;
    wrongPort.port = 7002;
    const std::vector<Case> refused = {
        {"the process restarted", {restarted}, {}, selection},
        {"it shows an open rollout", {process(100)}, {{100, {path}}}, selection},
        {"another process resumes the thread", {process(100), process(300, folder, idA)}, {}, selection},
        {"another process holds the rollout open", {process(100), process(300)}, {{300, {path}}}, selection},
        {"another port", {process(100)}, {}, wrongPort},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(rig.enrich(c.processes, c.writers, CodexDiscoveryModes::verifyTUI{c.selection}).empty()) << c.name;

    // Two interfaces registered for the same thread: neither is proven.
    rig.inventory = inventoryOf({{idA, 7001}});
    ASSERT_TRUE(rig.inventory.record(json(R"({"nextCursor":null,"data":[{"name":"codex_tui","httpOrigin":)"
                                          R"("http://127.0.0.1:7005","runtimeStatus":"connected","pluginId":null,)"
                                          R"("environmentId":null}]})"),
                                     idA));
    rig.listening[400] = {{7005}};
    EXPECT_TRUE(rig.enrich({process(100), process(400)}, {}, verify).empty());
}

}  // namespace
}  // namespace nuvik::host
