// `nuvik-host serve` run for real on 127.0.0.1 with a private HOME and data folder.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Server/HttpTestClient.hpp"
#include "Server/WebSocketTestClient.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/frames/ClientFrame.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/pairing/Pairing.hpp"
#include "support/BusyPort.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TemporaryDirectory;

struct Host {
    TemporaryDirectory home;
    std::string data() const { return home.path() + "/data"; }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data()}, {"PATH", "/usr/bin:/bin"}};
    }
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all{"serve"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(NUVIK_HOST_EXE, "nuvik-host", all, environment());
    }
    void writeConfig(const std::string& json) const {
        std::filesystem::create_directories(data());
        std::ofstream(data() + "/config.json") << json;
    }
};

int listeningPort(ChildProcess& child) {
    const std::string prefix = "nuvik-host 0.0.1 listening on http://127.0.0.1:";
    if (!child.waitForError("\n", 10s) || !child.waitForError(prefix, 10s)) return -1;
    std::smatch m;
    std::string err = child.errorSoFar();
    if (!std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)\n"))) return -1;
    return std::stoi(m[1]);
}

std::string httpGet(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    std::string response;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return response;
}

using testing::BusyPort;

TEST(ServeCommand, ListensWritesItsPortRecordAndStopsOnEachSignal) {
    for (int signal : {SIGINT, SIGTERM}) {
        Host host;
        auto child = host.start({"--port", "0"});
        int port = listeningPort(*child);
        ASSERT_GT(port, 0) << child->errorSoFar();

        std::ifstream record(host.data() + "/listening-port");
        std::stringstream text;
        text << record.rdbuf();
        EXPECT_EQ(text.str(), std::to_string(child->pid()) + " " + std::to_string(port) + "\n");
        struct stat st{};
        ASSERT_EQ(::stat((host.data() + "/listening-port").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(host.data().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        const std::string health = httpGet(port, "/v1/health");
        EXPECT_TRUE(health.starts_with("HTTP/1.1 200 OK\r\n")) << health;
        EXPECT_TRUE(health.ends_with("\r\n\r\n{\"status\":\"ok\",\"version\":\"0.0.1\",\"protocolVersion\":1}")) << health;
        EXPECT_TRUE(httpGet(port, "/v1/nothing").starts_with("HTTP/1.1 404 Not Found\r\n"));

        auto signalled = std::chrono::steady_clock::now();
        child->signal(signal);
        auto finished = child->wait(8s);
        ASSERT_TRUE(finished) << "still running after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5600ms);
        EXPECT_EQ(finished->status, 0) << finished->err;
        EXPECT_EQ(finished->out, "");
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_TRUE(std::regex_search(finished->err,
                                      std::regex("\nnuvik-host: " + name +
                                                 " received; stopping\nnuvik-host: stopped after \\d+ ms\n$")))
            << finished->err;
        // Nothing listens any more.
        EXPECT_EQ(httpGet(port, "/"), "");
    }
}

TEST(ServeCommand, OnlyTheFirstSignalCounts) {
    Host host;
    auto child = host.start({"--port", "0"});
    ASSERT_GT(listeningPort(*child), 0) << child->errorSoFar();
    child->signal(SIGINT);
    child->signal(SIGTERM);
    child->signal(SIGINT);
    auto finished = child->wait(8s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 0);
    auto first = finished->err.find(" received; stopping");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(finished->err.find(" received; stopping", first + 1), std::string::npos);
    // Which of two signals sent together arrives first is the kernel's choice.
    EXPECT_TRUE(std::regex_search(finished->err, std::regex("\nnuvik-host: SIG(INT|TERM) received; stopping\n")));
}

TEST(ServeCommand, PortZeroComesBackOnTheRecordedPortWhileItIsFree) {
    Host host;
    host.writeConfig(R"({"port": 0})");
    auto first = host.start({});
    int port = listeningPort(*first);
    ASSERT_GT(port, 0);
    first->signal(SIGTERM);
    ASSERT_TRUE(first->wait(8s));

    auto second = host.start({});
    EXPECT_EQ(listeningPort(*second), port);
    second->signal(SIGTERM);
    ASSERT_TRUE(second->wait(8s));

    // With the recorded port taken, the system chooses another.
    std::filesystem::remove(host.data() + "/listening-port");
    BusyPort busy;
    {
        std::ofstream(host.data() + "/listening-port") << "1 " << busy.port << "\n";
    }
    auto third = host.start({});
    int other = listeningPort(*third);
    EXPECT_GT(other, 0);
    EXPECT_NE(other, busy.port);
    third->signal(SIGTERM);
    ASSERT_TRUE(third->wait(8s));
}

TEST(ServeCommand, ExplicitBusyPortAndBadConfigurationEndWithStatus1) {
    Host host;
    BusyPort busy;
    auto child = host.start({"--port", std::to_string(busy.port)});
    auto finished = child->wait(8s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 1);
    EXPECT_NE(finished->err.find("nuvik-host: "), std::string::npos);
    EXPECT_NE(finished->err.find("in use"), std::string::npos) << finished->err;

    for (const std::string& json : {std::string(R"({"port": 70000})"), std::string(R"({"port": -1})")}) {
        host.writeConfig(json);
        auto refused = host.start({})->wait(8s);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 1);
        EXPECT_EQ(refused->err, "nuvik-host: config.json: \"port\" must be between 0 and 65535\n");
    }
    host.writeConfig(R"({"attachmentRetentionDays": 30})");
    auto wrongType = host.start({"--port", "0"})->wait(8s);
    ASSERT_TRUE(wrongType);
    EXPECT_EQ(wrongType->status, 1);
    EXPECT_TRUE(wrongType->err.starts_with("nuvik-host: config.json: ")) << wrongType->err;
}

// A phone's first minute: a code from `pair`, the pairing request, then the
// session socket with the token it got.
TEST(ServeCommand, PairsADeviceAndServesItsSessionSocket) {
    Host host;
    const auto paired = testing::runHost(NUVIK_HOST_EXE, {"pair"}, host.environment());
    ASSERT_EQ(paired.status, 0) << paired.err;
    std::smatch code;
    ASSERT_TRUE(std::regex_search(paired.out, code, std::regex("Pairing code: ([A-Z2-9]{4}-[A-Z2-9]{4})"))) << paired.out;

    auto child = host.start({"--port", "0"});
    const int port = listeningPort(*child);
    ASSERT_GT(port, 0) << child->errorSoFar();

    const std::string body = *WireCoding::wireEncoder().encode(PairRequest{code[1].str(), "Phone"});
    auto reply = testing::exchange(testing::HttpTestConnection::loopback(port),
                                   testing::httpRequest("POST", "/v1/pair", {{"Content-Type", "application/json"}}, body));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    auto device = WireCoding::decoder().decode<PairResponse>(reply->body);
    ASSERT_TRUE(device) << reply->body;
    // The code was for one device only.
    auto again = testing::exchange(testing::HttpTestConnection::loopback(port),
                                   testing::httpRequest("POST", "/v1/pair", {{"Content-Type", "application/json"}}, body));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);

    testing::WebSocketClient stranger;
    EXPECT_TRUE(stranger.open(port, "/v1/ws", {{"Authorization", "Bearer not-a-token"}}));
    EXPECT_EQ(stranger.response().result_int(), 401u);

    testing::WebSocketClient phone;
    ASSERT_FALSE(phone.open(port, "/v1/ws", {{"Authorization", "Bearer " + device->token}}));
    const ClientFrame hello = clientframe::hello{Hello::make(ProtocolVersion::current, device->deviceId, std::nullopt)};
    ASSERT_FALSE(phone.send(*WireCoding::wireEncoder().encode(hello)));
    const auto first = phone.receive();
    ASSERT_FALSE(first.error) << first.error.message();
    auto frame = WireCoding::decoder().decode<ServerFrame>(first.data);
    ASSERT_TRUE(frame) << first.data;
    ASSERT_TRUE(std::holds_alternative<serverframe::snapshot>(*frame)) << first.data;
    EXPECT_TRUE(std::get<serverframe::snapshot>(*frame).sessions.empty());

    // Stopping the host closes the phone's socket as going away (status
    // frames may still come before the close).
    child->signal(SIGTERM);
    auto last = phone.receive();
    for (int frames = 0; frames < 16 && !last.error; ++frames) last = phone.receive();
    EXPECT_EQ(last.error, boost::beast::websocket::error::closed) << last.error.message();
    EXPECT_EQ(phone.closeReason().code, 1001);
    auto finished = child->wait(8s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 0) << finished->err;
}

}  // namespace
}  // namespace nuvik::host
