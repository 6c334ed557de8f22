#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Registry/RegistryStateFile.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
using testing::TemporaryDirectory;
using Failure = RegistryStateFile::ReadFailure;

TEST(RegistryStateFile, ReadsOnlyPlainFilesOfSensibleSize) {
    TemporaryDirectory dir;
    const std::filesystem::path base(dir.path());
    std::ofstream(base / "plain") << R"({"a":"b"})";
    std::ofstream(base / "empty");
    std::filesystem::create_symlink(base / "plain", base / "link");
    std::filesystem::create_directory(base / "folder");
    {
        std::ofstream big(base / "big");
        big << std::string(RegistryStateFile::maxBytes + 1, ' ');
    }
    std::ofstream(base / "limit") << std::string(RegistryStateFile::maxBytes, ' ');

    auto plain = RegistryStateFile::read(base / "plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, R"({"a":"b"})");
    EXPECT_EQ(RegistryStateFile::read(base / "empty"), std::string());
    EXPECT_EQ(RegistryStateFile::read(base / "limit").value_or("").size(), RegistryStateFile::maxBytes);

    const std::pair<const char*, Failure> failures[] = {
        {"missing", Failure::missing},
        {"link", Failure::unreadable},
        {"folder", Failure::unreadable},
        {"big", Failure::unreadable},
    };
    for (const auto& [name, failure] : failures) {
        auto result = RegistryStateFile::read(base / name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), failure) << name;
    }
}

}  // namespace
}  // namespace nuvik::host
