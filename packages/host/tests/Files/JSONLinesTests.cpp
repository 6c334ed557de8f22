#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Files/BoundedFile.hpp"
#include "Files/JSONLines.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

TEST(JSONLines, KeepsOnlyObjectLinesWithinTheBound) {
    const std::string bytes =
        "{}\n"
        "[1,2,3]\n"
        "not json\n"
        "\n"
        "{\"long\":\"" + std::string(40, 'x') + "\"}\n"
        "\"text\"\n"
        "42\n";
    const auto objects = JSONLines::objects(bytes, 32);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], Json::object());
}

TEST(JSONLines, KeepsFileOrderAndTheBoundIsInclusive) {
    const std::string exact = R"({"k":"12345"})";  // 13 bytes
    const std::string bytes = std::string(R"({"n":1})") + "\r\n" + exact + "\n" + R"({"n":3,"nested":{"a":[true,null]}})";
    const auto objects = JSONLines::objects(bytes, exact.size());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], Json::parse(R"({"n":1})"));
    EXPECT_EQ(objects[1], Json::parse(exact));
    // One byte more allows the third line.
    EXPECT_EQ(JSONLines::objects(bytes, 64).size(), 3u);
}

TEST(JSONLines, TornLastLineOfAFileBeingWrittenIsSkipped) {
    testing::TemporaryDirectory dir;
    const auto path = std::filesystem::path(dir.path()) / "transcript.jsonl";
    std::ofstream(path) << R"({"type":"user","text":"one"})" << '\n'
                        << R"({"type":"assistant","text":"two"})" << '\n'
                        << R"({"type":"user","te)";
    const auto bytes = BoundedFile::tail(path, 1 << 20, SystemFileIO::linksRefused());
    ASSERT_TRUE(bytes);
    const auto objects = JSONLines::objects(*bytes, 1 << 16);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].at("text"), "one");
    EXPECT_EQ(objects[1].at("text"), "two");
}

TEST(JSONLines, InvalidTextInsideALineSkipsOnlyThatLine) {
    const std::string bytes = "{\"a\":\"\xff\xfe\"}\n{\"b\":2}\n{\"c\":\n";
    const auto objects = JSONLines::objects(bytes, 100);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], Json::parse(R"({"b":2})"));
}

TEST(JSONLines, RefusesLinesNestedBeyondAnyRecordsDepth) {
    auto nested = [](int levels) {
        return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    const std::string bytes = nested(512) + "\n" + nested(513) + "\n" + nested(100000) + "\n{\"last\":true}\n";
    const auto objects = JSONLines::objects(bytes, 1 << 20);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_TRUE(objects[0].contains("a"));
    EXPECT_EQ(objects[1], Json::parse(R"({"last":true})"));
}

}  // namespace
}  // namespace nuvik::host
