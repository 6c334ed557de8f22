#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LocalCommand/CLIEventStreamReader.hpp"
#include "support/ScriptedUnixServer.hpp"

namespace nuvik::host {
namespace {

using Failure = UnixSocketClient::Failure;
using testing::ScriptedUnixServer;

// The reader's end of a socket pair; a thread writes the scripted pieces in
// order and then closes the other end (unless told to keep it open).
class Peer {
public:
    explicit Peer(std::vector<std::string> pieces, bool closeAfter = true) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        reader_ = pair[0];
        writer_ = pair[1];
        thread_ = std::thread([this, pieces = std::move(pieces), closeAfter] {
            for (const auto& piece : pieces) ScriptedUnixServer::send(writer_, piece);
            written_ = true;
            if (closeAfter) ::shutdown(writer_, SHUT_WR);
        });
    }
    ~Peer() {
        ::close(reader_);  // a writer still sending gives up
        thread_.join();
        ::close(writer_);
    }
    int socket() const { return reader_; }
    bool written() const { return written_; }

private:
    int reader_ = -1, writer_ = -1;
    std::atomic<bool> written_{false};
    std::thread thread_;
};

// Every byte as its own piece, so that lines and heads arrive in many reads.
std::vector<std::string> bytewise(std::string_view text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string plainHead = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n";

std::string chunk(std::string_view data) { return ScriptedUnixServer::chunk(data); }

TEST(CLIEventStreamReader, ReadsTheStatusAndWhetherTheBodyIsChunked) {
    struct Case {
        std::string head;
        std::optional<CLIEventStreamReader::Head> expected;  // none: malformed
    };
    const std::vector<Case> cases{
        {chunkedHead, CLIEventStreamReader::Head{200, true}},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n", CLIEventStreamReader::Head{200, true}},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", CLIEventStreamReader::Head{200, true}},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nX-Note: chunked\r\n\r\n", CLIEventStreamReader::Head{404, false}},
        {"HTTP/1.1   422   Unprocessable Content\r\n\r\n", CLIEventStreamReader::Head{422, false}},
        {"HTTP/1.1\r\n\r\n", std::nullopt},
        {"HTTP/1.1 OK\r\n\r\n", std::nullopt},
        {"HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nX-Name: \xff\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", std::nullopt},  // ended inside the head
        {"HTTP/1.1 200 OK\r\nX: " + std::string(16'400, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        Peer peer({c.head});
        CLIEventStreamReader reader(peer.socket(), [] { return false; });
        auto head = reader.readHeaders();
        if (c.expected) {
            ASSERT_TRUE(head) << c.head;
            EXPECT_EQ(*head, c.expected) << c.head;
        } else {
            ASSERT_FALSE(head) << c.head;
            EXPECT_EQ(head.error(), Failure::malformedReply) << c.head;
        }
    }
}

TEST(CLIEventStreamReader, AStopBeforeTheHeadIsCompleteIsNoError) {
    std::atomic<bool> stop{false};
    Peer peer({"HTTP/1.1 200 OK\r\n"}, false);
    CLIEventStreamReader reader(peer.socket(), [&] {
        if (peer.written()) stop = true;  // asked again after the partial head arrived
        return stop.load();
    });
    auto head = reader.readHeaders();
    ASSERT_TRUE(head);
    EXPECT_FALSE(*head);
}

struct LinesCase {
    std::string name;
    bool chunked;
    std::vector<std::string> pieces;  // after the head
    std::optional<std::uint64_t> limit;
    std::vector<std::string> lines;
    std::optional<Failure> failure;
};

void expectLines(const LinesCase& c) {
    std::vector<std::string> pieces{c.chunked ? chunkedHead : plainHead};
    pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
    Peer peer(pieces);
    CLIEventStreamReader reader(peer.socket(), [] { return false; });
    auto head = reader.readHeaders();
    ASSERT_TRUE(head && *head) << c.name;
    ASSERT_EQ((*head)->chunked, c.chunked) << c.name;
    std::vector<std::string> lines;
    auto streamed = reader.streamLines(c.chunked, c.limit, [&](const std::string& line) { lines.push_back(line); });
    if (c.failure) {
        ASSERT_FALSE(streamed) << c.name;
        EXPECT_EQ(streamed.error(), *c.failure) << c.name;
    } else {
        EXPECT_TRUE(streamed) << c.name;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
}

TEST(CLIEventStreamReader, CutsChunkedBodiesIntoLines) {
    const std::string extended = "1a;name=value\r\nabcdefghijklmnopqrstuvwxy\n\r\n";  // 26 bytes
    const std::vector<LinesCase> cases{
        {"lines in one chunk", true, {chunk("{\"a\":1}\n{\"b\":2}\n"), "0\r\n\r\n"}, {}, {"{\"a\":1}", "{\"b\":2}"}, {}},
        {"chunk extension", true, {extended, "0\r\n\r\n"}, {}, {"abcdefghijklmnopqrstuvwxy"}, {}},
        {"line split over chunks", true, {chunk("{\"se"), chunk("q\":1}\n"), "0\r\n\r\n"}, {}, {"{\"seq\":1}"}, {}},
        {"split over reads", true, bytewise(chunk("one\ntwo\n") + "0\r\n\r\n"), {}, {"one", "two"}, {}},
        {"CR LF and blank lines", true, {chunk("a\r\n\r\n\n  \nb\r\n"), "0\r\n\r\n"}, 2, {"a", "  "}, {}},
        {"limit within one chunk", true, {chunk("1\n2\n3\n"), "0\r\n\r\n"}, 2, {"1", "2"}, {}},
        {"zero ends the body", true, {chunk("1\n"), "0\r\n\r\n", chunk("2\n")}, {}, {"1"}, {}},
        {"last line without feed", true, {chunk("1\n  last \t"), "0\r\n\r\n"}, {}, {"1", "last"}, {}},
        {"last line after limit", true, {chunk("1\nlast")}, 1, {"1"}, {}},
        {"chunk without CR LF after it", true, {"2\r\na\n3\r\nb\nc"}, {}, {"a", "b", "c"}, {}},
        {"invalid UTF-8 line skipped", true, {chunk("\xff\xfe\nok\n")}, {}, {"ok"}, {}},
        {"negative size", true, {"-1\r\n"}, {}, {}, Failure::malformedReply},
        {"not hexadecimal", true, {"zz\r\n"}, {}, {}, Failure::malformedReply},
        {"empty size", true, {" ;x\r\n"}, {}, {}, Failure::malformedReply},
        {"size above the limit", true, {"200001\r\n"}, {}, {}, Failure::malformedReply},
        {"size line too long", true, {std::string(65, '0')}, {}, {}, Failure::malformedReply},
        {"ended inside a chunk", true, {"10\r\nabc\n"}, {}, {"abc"}, Failure::malformedReply},
    };
    for (const auto& c : cases) expectLines(c);
}

TEST(CLIEventStreamReader, CutsBodiesThatRunToTheEndOfTheConnection) {
    const std::string longest(CLIEventStreamReader::maximumLineBytes, 'x');
    const std::vector<LinesCase> cases{
        {"lines over many reads", false, bytewise("first\r\nsecond\n\nthird"), {}, {"first", "second", "third"}, {}},
        {"limit", false, {"1\n2\n3\n"}, 2, {"1", "2"}, {}},
        {"longest line", false, {longest + "\n"}, {}, {longest}, {}},
        {"line too long", false, {longest + "y\n"}, {}, {}, Failure::malformedReply},
        {"unfinished line too long", false, {"ok\n", longest + "y"}, {}, {"ok"}, Failure::malformedReply},
        {"nothing", false, {}, {}, {}, {}},
    };
    for (const auto& c : cases) expectLines(c);
}

TEST(CLIEventStreamReader, ReadsErrorBodiesWithinTheirLimit) {
    struct Case {
        bool chunked;
        std::vector<std::string> pieces;
        std::optional<std::string> body;  // none: malformed
    };
    const std::string half(CLIEventStreamReader::maximumBodyBytes / 2, 'h');
    const std::vector<Case> cases{
        {true, {chunk("{\"message\":"), chunk("\"x\"}"), "0\r\n\r\n"}, "{\"message\":\"x\"}"},
        {false, bytewise("{\"message\":\"y\"}"), "{\"message\":\"y\"}"},
        {true, {chunk(half), chunk(half), "0\r\n\r\n"}, half + half},
        {true, {chunk(half), chunk(half), chunk("!"), "0\r\n\r\n"}, std::nullopt},
        {false, {half, half, "!"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces{c.chunked ? chunkedHead : plainHead};
        pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
        Peer peer(pieces);
        CLIEventStreamReader reader(peer.socket(), [] { return false; });
        ASSERT_TRUE(reader.readHeaders());
        auto body = reader.readRemainingBody(c.chunked);
        if (c.body) {
            ASSERT_TRUE(body);
            EXPECT_EQ(*body, *c.body);
        } else {
            ASSERT_FALSE(body);
            EXPECT_EQ(body.error(), Failure::malformedReply);
        }
    }
}

}  // namespace
}  // namespace nuvik::host
