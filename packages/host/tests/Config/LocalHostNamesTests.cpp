#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Config/LocalHostNames.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::TemporaryDirectory;
using Name = std::optional<std::string>;

LocalHostNames names(Name computer, Name host, Name local, Name resolved) {
    return {[computer] { return computer; }, [host] { return host; }, [local] { return local; },
            [resolved] { return resolved; }};
}

TEST(LocalHostNames, AllListsTheHostAndLocalNamesOnceEach) {
    struct Case {
        LocalHostNames names;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {names("Studio", "box", "box.local", "box.example.com"), {"box", "box.local"}},
        {names(std::nullopt, "box", "box", std::nullopt), {"box"}},
        {names("Studio", "", std::nullopt, "resolved"), {}},
        {names(std::nullopt, std::nullopt, "box.local", std::nullopt), {"box.local"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.names.all(), c.expected);
}

TEST(HostNameMemory, ResolvesOnceAndRemembersTheBareName) {
    struct Case {
        Name resolved;
        Name returned;
    };
    const std::vector<Case> cases{
        {" box.local \n", "box"},
        {std::string(80, 'n'), std::string(64, 'n')},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TemporaryDirectory dir;
        auto result = HostNameMemory::resolveOnce(names(std::nullopt, c.resolved, std::nullopt, std::nullopt), dir.path());
        EXPECT_EQ(result, c.returned);
        const auto file = std::filesystem::path(dir.path()) / "resolved-host-name";
        if (c.returned) {
            EXPECT_EQ(testing::readFile(file), *c.returned) << "the name alone, without a line end";
            struct stat info{};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

TEST(HostNameMemory, ARememberedNameIsNoNewsAndIsNotLookedUpAgain) {
    TemporaryDirectory dir;
    std::ofstream(std::filesystem::path(dir.path()) / "resolved-host-name") << "  studio \n";
    auto asked = std::make_shared<std::atomic<int>>(0);
    LocalHostNames counting{{}, [asked] {
                                ++*asked;
                                return Name("other");
                            },
                            {}, {}};
    EXPECT_EQ(HostNameMemory::resolveOnce(counting, dir.path()), std::nullopt);
    EXPECT_EQ(asked->load(), 0);
    EXPECT_EQ(HostNameMemory::read(dir.path()), "studio");

    // A file the reader refuses counts as nothing remembered.
    std::ofstream(std::filesystem::path(dir.path()) / "resolved-host-name", std::ios::trunc) << "a\tb";
    EXPECT_EQ(HostNameMemory::read(dir.path()), std::nullopt);
    EXPECT_EQ(HostNameMemory::resolveOnce(counting, dir.path()), "other");
    EXPECT_EQ(HostNameMemory::read(dir.path()), "other");
}

}  // namespace
}  // namespace nuvik::host
