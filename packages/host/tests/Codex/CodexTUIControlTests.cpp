#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Codex/CodexTUIControl.hpp"
#include "Codex/FakeCodexAppServer.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using testing::FakeCodexAppServer;
using Registration = CodexTUIInventory::Registration;

const std::string threadA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string threadB = "bbbbbbbb-0000-4000-8000-000000000002";

std::string statusPage(int port) {
    return R"({"nextCursor":null,"data":[{"name":"codex_tui","httpOrigin":"http://127.0.0.1:)" +
           std::to_string(port) + R"(","runtimeStatus":"connected","pluginId":null,"environmentId":null}]})";
}

// An app server with loaded threads and their ports, which the test can
// change between calls.
struct AppModel {
    std::mutex mutex;
    std::vector<std::string> threads;
    std::map<std::string, int> ports;
    int notificationsBeforeReply = 0;
    int listCalls = 0;
    int statusCalls = 0;
    // Runs before each answer, with the model locked.
    std::function<void(AppModel&, const std::string& method)> before;

    FakeCodexAppServer::Responder responder() {
        return [this](const JSONValue& request) {
            std::lock_guard lock(mutex);
            const auto method = FakeCodexAppServer::methodOf(request);
            if (before) before(*this, method);
            std::vector<std::string> frames;
            for (int i = 0; i < notificationsBeforeReply; ++i) frames.push_back(FakeCodexAppServer::notification());
            const double id = FakeCodexAppServer::idOf(request);
            if (method == "initialize") {
                frames.push_back(FakeCodexAppServer::reply(id, R"({"userAgent":"codex"})"));
            } else if (method == "thread/loaded/list") {
                ++listCalls;
                std::string data;
                for (const auto& thread : threads) data += (data.empty() ? "\"" : ",\"") + thread + "\"";
                frames.push_back(FakeCodexAppServer::reply(id, R"({"nextCursor":null,"data":[)" + data + "]}"));
            } else if (method == "mcpServerStatus/list") {
                ++statusCalls;
                const auto thread = request["params"] && (*request["params"])["threadId"]
                                        ? (*request["params"])["threadId"]->stringValue().value_or("")
                                        : "";
                frames.push_back(FakeCodexAppServer::reply(id, statusPage(ports[thread])));
            }
            return frames;
        };
    }
};

class CodexTUIControlTest : public ::testing::Test {
protected:
    CodexTUIControlTest() : home_(folder_.path()) {}

    std::expected<CodexTUIInventory, CodexTUIFailure> exchange() {
        auto home = home_;
        return pool_.run([home]() { return CodexTUIControl::exchange(home); });
    }
    CodexTUIInventory read() {
        auto home = home_;
        return pool_.run([home]() { return CodexTUIControl::read(home); });
    }

    testing::TemporaryDirectory folder_;
    std::filesystem::path home_;
    testing::IoPool pool_;
};

TEST_F(CodexTUIControlTest, WithoutTheSocketNothingIsAsked) {
    const auto result = exchange();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CodexTUIFailure::transport);
    EXPECT_EQ(read(), CodexTUIInventory{});
}

TEST_F(CodexTUIControlTest, ReadsLoadedThreadsAndTheirPortsInOneDialogue) {
    AppModel model;
    model.threads = {threadA, threadB};
    model.ports = {{threadA, 41001}, {threadB, 41002}};
    FakeCodexAppServer server(home_, model.responder());

    const auto result = exchange();
    ASSERT_TRUE(result) << message(result.error());
    EXPECT_EQ(result->ports, (std::map<std::uint16_t, Registration>{{41001, {Registration::connected{threadA}}},
                                                                    {41002, {Registration::connected{threadB}}}}));

    const auto handshakes = server.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_TRUE(handshakes[0].starts_with("GET / HTTP/1.1\r\n"));
    EXPECT_NE(handshakes[0].find("Host: localhost\r\n"), std::string::npos);

    // initialize, initialized, then three lists around two rounds of statuses.
    const auto received = server.received();
    ASSERT_EQ(received.size(), 9u);
    for (const auto& frame : received) EXPECT_TRUE(frame.masked);
    const std::vector<std::string> expected = {
        R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
        R"("clientInfo":{"name":"nuvik_metadata","version":"1"}}})",
        R"({"method":"initialized"})",
        R"({"id":2,"method":"thread/loaded/list","params":{"limit":32}})",
        R"({"id":3,"method":"mcpServerStatus/list","params":{"detail":"toolsAndAuthOnly","limit":2,)"
        R"("serverName":"codex_tui","threadId":")" + threadA + R"("}})",
        R"({"id":4,"method":"mcpServerStatus/list","params":{"detail":"toolsAndAuthOnly","limit":2,)"
        R"("serverName":"codex_tui","threadId":")" + threadB + R"("}})",
        R"({"id":5,"method":"thread/loaded/list","params":{"limit":32}})",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(JSONValue::decode(std::string_view(received[i].text)), JSONValue::decode(std::string_view(expected[i]))) << i;
    EXPECT_EQ(FakeCodexAppServer::idOf(*JSONValue::decode(std::string_view(received[8].text))), 8);
    EXPECT_EQ(FakeCodexAppServer::methodOf(*JSONValue::decode(std::string_view(received[8].text))), "thread/loaded/list");
}

TEST_F(CodexTUIControlTest, SkipsUpToSevenNotificationsPerReply) {
    AppModel model;
    model.threads = {threadA};
    model.ports = {{threadA, 41001}};
    model.notificationsBeforeReply = 7;
    FakeCodexAppServer server(home_, model.responder());
    const auto seven = exchange();
    ASSERT_TRUE(seven) << message(seven.error());
    EXPECT_EQ(seven->ports.size(), 1u);

    {
        std::lock_guard lock(model.mutex);
        model.notificationsBeforeReply = 8;
    }
    const auto eight = exchange();
    ASSERT_FALSE(eight);
    EXPECT_EQ(eight.error(), CodexTUIFailure::badServerResponse);
    EXPECT_EQ(read(), CodexTUIInventory{});
}

TEST_F(CodexTUIControlTest, MalformedRepliesGiveAnEmptyInventory) {
    // Each replaces the answer to "thread/loaded/list".
    const std::vector<std::pair<std::string, std::function<std::vector<std::string>(double id)>>> cases = {
        {"an error member of null",
         [](double id) {
             return std::vector{FakeCodexAppServer::text(R"({"id":)" + JSONValue(id).compactText() +
                                                         R"(,"error":null,"result":{"nextCursor":null,"data":[]}})")};
         }},
        {"another id", [](double id) { return std::vector{FakeCodexAppServer::reply(id + 1, R"({})")}; }},
        {"no result",
         [](double id) { return std::vector{FakeCodexAppServer::text(R"({"id":)" + JSONValue(id).compactText() + "}")}; }},
        {"an id as text",
         [](double id) {
             return std::vector{FakeCodexAppServer::text(R"({"id":")" + JSONValue(id).compactText() +
                                                         R"(","result":{"nextCursor":null,"data":[]}})")};
         }},
        {"a ping first",
         [](double id) {
             return std::vector{FakeCodexAppServer::frame(0x89, ""),
                                FakeCodexAppServer::reply(id, R"({"nextCursor":null,"data":[]})")};
         }},
        {"a binary frame",
         [](double id) {
             return std::vector{FakeCodexAppServer::frame(
                 0x82, R"({"id":)" + JSONValue(id).compactText() + R"(,"result":{"nextCursor":null,"data":[]}})")};
         }},
        {"a fragmented message",
         [](double id) {
             const std::string whole =
                 R"({"id":)" + JSONValue(id).compactText() + R"(,"result":{"nextCursor":null,"data":[]}})";
             return std::vector{FakeCodexAppServer::frame(0x01, whole.substr(0, 5)),
                                FakeCodexAppServer::frame(0x80, whole.substr(5))};
         }},
        {"not JSON", [](double) { return std::vector{FakeCodexAppServer::text("{not json")}; }},
        {"an incomplete page",
         [](double id) { return std::vector{FakeCodexAppServer::reply(id, R"({"nextCursor":"next","data":[]})")}; }},
    };
    for (const auto& [name, answer] : cases) {
        testing::TemporaryDirectory folder;
        FakeCodexAppServer server(folder.path(), [&answer](const JSONValue& request) {
            const double id = FakeCodexAppServer::idOf(request);
            if (FakeCodexAppServer::methodOf(request) == "initialize")
                return std::vector{FakeCodexAppServer::reply(id, "{}")};
            return answer(id);
        });
        const std::filesystem::path home = folder.path();
        const auto result = pool_.run([home]() { return CodexTUIControl::exchange(home); });
        EXPECT_FALSE(result) << name;
        EXPECT_EQ(pool_.run([home]() { return CodexTUIControl::read(home); }), CodexTUIInventory{}) << name;
    }
}

TEST_F(CodexTUIControlTest, AChangeDuringTheReadGivesAnEmptyInventory) {
    {
        // A thread loaded before the third list.
        AppModel model;
        model.threads = {threadA};
        model.ports = {{threadA, 41001}, {threadB, 41002}};
        model.before = [](AppModel& m, const std::string& method) {
            if (method == "thread/loaded/list" && m.listCalls == 2) m.threads.push_back(threadB);
        };
        FakeCodexAppServer server(home_, model.responder());
        const auto result = exchange();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CodexTUIFailure::badServerResponse);
        EXPECT_EQ(model.listCalls, 3);
    }
    {
        // A port that moved between the two rounds of statuses.
        testing::TemporaryDirectory folder;
        AppModel model;
        model.threads = {threadA};
        model.ports = {{threadA, 41001}};
        model.before = [](AppModel& m, const std::string& method) {
            if (method == "mcpServerStatus/list" && m.statusCalls == 1) m.ports[threadA] = 41009;
        };
        FakeCodexAppServer server(folder.path(), model.responder());
        const std::filesystem::path home = folder.path();
        const auto result = pool_.run([home]() { return CodexTUIControl::exchange(home); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CodexTUIFailure::badServerResponse);
        EXPECT_EQ(model.statusCalls, 2);
    }
}

TEST_F(CodexTUIControlTest, ASilentServerIsCutOff) {
    FakeCodexAppServer server(home_, [](const JSONValue&) { return std::vector<std::string>{}; });
    const auto result = exchange();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CodexTUIFailure::transport);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(CodexTUIControlTest, ARefusedUpgradeGivesNothing) {
    AppModel model;
    model.threads = {threadA};
    model.ports = {{threadA, 41001}};
    FakeCodexAppServer server(home_, model.responder());
    server.refuseUpgrade("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const auto result = exchange();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CodexTUIFailure::badServerResponse);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(CodexTUIControlTest, ASocketOthersCouldSwapOrOwnIsNotSpokenTo) {
    AppModel model;
    model.threads = {threadA};
    model.ports = {{threadA, 41001}};
    FakeCodexAppServer server(home_, model.responder());
    const auto folder = home_ / "app-server-control";
    const auto socket = CodexTUIControl::socketPath(home_);

    ::chmod(folder.c_str(), 0770);
    EXPECT_FALSE(exchange());
    ::chmod(folder.c_str(), 0700);

    ASSERT_EQ(::lchown(socket.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(server.handshakes().empty());

    // Once it is the user's own again, it is read.
    ASSERT_EQ(::lchown(socket.c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_TRUE(exchange());
    EXPECT_EQ(server.handshakes().size(), 1u);
}

}  // namespace
}  // namespace nuvik::host
