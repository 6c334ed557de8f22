// Session-view typing into a real keeper's pane through its keyboard path.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeSource.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::writeResult;
using Frames = std::vector<ServerFrame>;

std::string fileText(const fs::path& path) { return fs::exists(path) ? testing::readFile(path) : std::string(); }

struct KeeperTypingRig : ConnectionRig {
    testing::KeeperRig keeper;
    std::shared_ptr<RezozeSource> source;
    fs::path out = fs::path(dir.path()) / "typed";
    UUID instance;

    KeeperTypingRig() {
        pair("dev-1");
        pair("dev-2");
        config->terminalDevices = {"dev-1"};
        // The pane's program echoes nothing and keeps every byte it reads, shown by cat -v.
        keeper.startManaged("web", {"/bin/sh", "-c", "stty -echo; exec cat -v > '" + out.string() + "'"});
        RezozeSource::Options options;
        options.path = keeper.sessions();
        options.keyboard = true;
        source = RezozeSource::make(options);
        registryRig.pool.run([r = registryRig.registry, s = source]() { return r->register_(s); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            registryRig.refreshAll();
            auto row = registryRig.session("rezoze:web");
            if (row && row->terminalInstance && fs::exists(out)) {
                instance = *row->terminalInstance;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool outSettlesTo(const std::string& expected) {
        return testing::eventually([&] { return fileText(out) == expected; });
    }
};

TEST(SessionViewKeeper, TypesBracketedTextIntoTheShellTheClientSawOnly) {
    KeeperTypingRig rig;
    ASSERT_TRUE(rig.registryRig.session("rezoze:web")) << "the keeper's row never showed";
    ASSERT_TRUE(fs::exists(rig.out));
    HelloedClient terminal(rig, "dev-1");
    HelloedClient phone(rig, "dev-2");

    const WireError stale(WireErrorCode::stalePrompt, "That prompt is no longer open");
    EXPECT_EQ(terminal.exchange(clientframe::paste{"p0", "rezoze:web", "never", UUID::random()}),
              Frames{writeResult("p0", stale)});
    EXPECT_EQ(terminal.exchange(clientframe::paste{"p1", "rezoze:web", "never", std::nullopt}),
              Frames{writeResult("p1", stale)});
    EXPECT_EQ(phone.exchange(clientframe::paste{"p2", "rezoze:web", "never", rig.instance}),
              Frames{writeResult("p2", WireError(WireErrorCode::refused,
                                                 "This device may not type into keeper sessions. Add it to the "
                                                 "host's terminal devices.",
                                                 true))});
    // An end marker inside the text cannot end the paste early: it is dropped.
    EXPECT_EQ(terminal.exchange(clientframe::paste{"p3", "rezoze:web", "ab\x1b[201~c", rig.instance}),
              Frames{writeResult("p3")});
    EXPECT_EQ(terminal.exchange(clientframe::sendKey{"k1", "rezoze:web", TerminalKey::enter, rig.instance}),
              Frames{writeResult("k1")});
    EXPECT_TRUE(rig.outSettlesTo("^[[200~abc^[[201~\n")) << fileText(rig.out);
    rig.clock->advance(std::chrono::seconds(10));  // past the session's write limit
    EXPECT_EQ(terminal.exchange(clientframe::interruptAndSend{"i1", "rezoze:web", "go", rig.instance}),
              Frames{writeResult("i1")});
    EXPECT_TRUE(rig.outSettlesTo("^[[200~abc^[[201~\n^[[200~go^[[201~\n")) << fileText(rig.out);
}

}  // namespace
}  // namespace nuvik::host
