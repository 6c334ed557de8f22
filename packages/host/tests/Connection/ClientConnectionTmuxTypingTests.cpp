// Session-view typing through a connection into a real tmux pane.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Tmux/TmuxRig.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::writeResult;
using Frames = std::vector<ServerFrame>;

std::string fileText(const fs::path& path) { return fs::exists(path) ? testing::readFile(path) : std::string(); }

struct TmuxTypingRig : ConnectionRig {
    testing::TmuxRig tmux;
    std::shared_ptr<TmuxSource> source;
    fs::path out;
    std::string sessionId;

    TmuxTypingRig() {
        pair("dev-1");
        out = tmux.root() / "out";
        // A program that asks for bracketed paste, echoes nothing and keeps what it reads.
        tmux.session("work", "printf '\\033[?2004h'; stty -echo; exec cat -v > '" + out.string() + "'");
        testing::eventually([&] { return fs::exists(out); });
        source = tmux.source(true);
        registryRig.pool.run([r = registryRig.registry, s = source]() { return r->register_(s); });
        registryRig.refreshAll();
        const auto rows = registryRig.sessions();
        if (rows.size() == 1) sessionId = rows.front().id;
    }
    bool outSettlesTo(const std::string& expected) {
        return testing::eventually([&] { return fileText(out) == expected; });
    }
};

TEST(SessionViewTmux, APasteReachesTheProgramAsOneBracketedPasteWithoutEnter) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxTypingRig rig;
    ASSERT_FALSE(rig.sessionId.empty());
    HelloedClient client(rig, "dev-1");
    // The text cannot close the paste itself and type the rest as keys.
    EXPECT_EQ(client.exchange(clientframe::paste{"p1", rig.sessionId, "two\nlines\x1b[201~rm", std::nullopt}),
              Frames{writeResult("p1")});
    // A repeat of the request types nothing more.
    EXPECT_EQ(client.exchange(clientframe::paste{"p1", rig.sessionId, "two\nlines\x1b[201~rm", std::nullopt}),
              Frames{writeResult("p1")});
    EXPECT_EQ(client.exchange(clientframe::interruptAndSend{"i1", rig.sessionId, "go on", std::nullopt}),
              Frames{writeResult("i1")});
    // The program reads whole lines: the paste shows once Enter ends its line.
    EXPECT_TRUE(rig.outSettlesTo("^[[200~two\nlinesrm^[[201~^[[200~go on^[[201~\n")) << fileText(rig.out);
    const auto lines = rig.auditLines();
    // The repeated paste wrote no lines of its own.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].result, "ok");
    EXPECT_EQ(lines[1].kind, AuditKind::paste);
    EXPECT_EQ(lines[3].result, "ok");
    EXPECT_EQ(lines[3].kind, AuditKind::sendText);
}

TEST(SessionViewTmux, TerminalRowsGetNoBroadcastOfferAndNothingIsTyped) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxTypingRig rig;
    ASSERT_FALSE(rig.sessionId.empty());
    EXPECT_FALSE(rig.registryRig.session(rig.sessionId)->broadcastRevision);
    HelloedClient client(rig, "dev-1");
    EXPECT_EQ(client.exchange(clientframe::broadcastText{"b1", rig.sessionId, UUID::random(), "hello there"}),
              Frames{writeResult("b1", SessionRegistry::recipientChanged())});
    EXPECT_EQ(client.exchange(clientframe::interruptAndSend{"i1", rig.sessionId, "after", std::nullopt}),
              Frames{writeResult("i1")});
    // Only the later send reached the program.
    EXPECT_TRUE(rig.outSettlesTo("^[[200~after^[[201~\n")) << fileText(rig.out);
}

}  // namespace
}  // namespace nuvik::host
