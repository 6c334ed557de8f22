// A real keeper hands the blank pages of its terminal emulator back once idle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "Support/KeeperHarness.hpp"

namespace nuvik::keeper::test {
namespace {

// Resident kilobytes of the keeper's terminal arena: its regions are the
// process's only mappings advised against huge pages ("nh").
std::optional<long> arenaResidentKb(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    if (!smaps) return std::nullopt;
    long total = 0, rss = 0;
    bool seen = false;
    std::string line;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Rss:") {
            fields >> rss;
        } else if (key == "VmFlags:") {
            for (std::string flag; fields >> flag;) {
                if (flag == "nh") {
                    total += rss;
                    seen = true;
                }
            }
        }
    }
    if (!seen) return std::nullopt;
    return total;
}

TEST(KeeperGiveBack, AnIdleKeeperGivesBackTheMemoryOfAShrunkenScreen) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "without huge pages the arena's regions carry no mark in smaps";
    TempDir home("keeper-home-");
    TempDir session;
    Process keeper(keeperExecutable(), {"--shell"}, session.path(), keeperEnvironment(home.path()));
    const auto socket = session / "rezoze.v1";
    auto type = [&](const std::string& text) {
        ViewerClient viewer(socket);
        ASSERT_TRUE(viewer.request('R', 0, static_cast<std::uint8_t>(text.size()), text));
        ASSERT_EQ(viewer.read(4), frame('T'));
    };

    // The largest screen, filled with coloured text, cleared, then shrunk:
    // the emulator frees its large screens.
    ViewerClient holder(socket);
    ASSERT_TRUE(holder.request('L', 160, 64));
    ASSERT_EQ(holder.read(4), frame('G'));
    holder.readUntil("tevra$");
    type("for i in $(seq 70); do printf '\\033[3%dm%0150d\\n' $((i%8)) $i; done; clear; echo filled-$((6*7))\r");
    ASSERT_NE(holder.readUntil("filled-42").find("filled-42"), std::string::npos);
    // Measured while the large screens are in use: none of their pages is blank.
    const auto before = arenaResidentKb(keeper.pid());
    ASSERT_TRUE(before) << "no terminal arena regions found in smaps";
    ASSERT_TRUE(holder.request('R', 20, 10));

    // The two screens of 160 by 64 cells went back to the arena as blank pages.
    EXPECT_TRUE(eventually([&] {
        const auto now = arenaResidentKb(keeper.pid());
        return now && *now + 256 <= *before;
    })) << "arena resident " << *before << " kB, now " << arenaResidentKb(keeper.pid()).value_or(-1) << " kB";

    // It still works: the emulator's memory is intact.
    type("echo still-$((6*7))\r");
    EXPECT_NE(holder.readUntil("still-42").find("still-42"), std::string::npos);
}

}  // namespace
}  // namespace nuvik::keeper::test
