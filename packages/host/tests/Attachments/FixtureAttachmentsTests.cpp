#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Attachments/FixtureAttachments.hpp"
#include "Attachments/ImageCodec.hpp"
#include "Attachments/TestImages.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;

// The colour at (x, y) counted from the bottom-left corner.
std::array<int, 4> at(const Bitmap& image, int x, int y) {
    const auto* p = image.at(x, image.height - 1 - y);
    return {p[0], p[1], p[2], p[3]};
}

TEST(FixtureAttachments, DrawsAnOpaqueLoginScreen) {
    const auto png = FixtureAttachments::loginScreenPNG();
    ASSERT_FALSE(png.empty());
    const auto decoded = DecodedImage::decode(png);
    ASSERT_TRUE(decoded);
    const Bitmap& image = decoded->bitmap;
    ASSERT_EQ(image.width, 360);
    ASSERT_EQ(image.height, 240);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255) << i;

    struct Case {
        int x, y;
        std::array<int, 4> colour;
        const char* what;
    };
    const std::vector<Case> cases{
        {180, 76, {255, 255, 255, 255}, "button label"},
        {120, 76, {33, 92, 158, 255}, "button"},
        {200, 146, {230, 232, 235, 255}, "first field"},
        {200, 116, {230, 232, 235, 255}, "second field"},
        {150, 175, {38, 43, 51, 255}, "title bar"},
        {260, 190, {250, 250, 247, 255}, "card"},
        {5, 5, {51, 77, 97, 255}, "hills"},
        {300, 20, {51, 77, 97, 255}, "hills on the right"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(image, c.x, c.y), c.colour) << c.what;

    // Sky: dark at the top, pale at the bottom of the gradient.
    const auto top = at(image, 5, 239);
    EXPECT_NEAR(top[0], 41, 2);
    EXPECT_NEAR(top[2], 107, 2);
    const auto low = at(image, 350, 100);
    EXPECT_GT(low[0], top[0]);
    EXPECT_GT(low[2], top[2]);
}

TEST(FixtureAttachments, SeedsThePictureAndTheNote) {
    testing::TemporaryDirectory dir;
    const fs::path root = dir.path();
    ASSERT_TRUE(FixtureAttachments::seed(root));
    const auto picture = testing::readFile(root / "docs/screens/login.png");
    const auto expected = FixtureAttachments::loginScreenPNG();
    EXPECT_EQ(picture, std::string(expected.begin(), expected.end()));
    const auto note = testing::readFile(root / "NOTES.md");
    EXPECT_TRUE(note.starts_with("# Auth middleware notes\n\n- The check runs **once** per request"));
    EXPECT_FALSE(note.ends_with("\n"));
    EXPECT_NE(note.find("[rotate the cookie](https://"), std::string::npos);

    // Twice gives the same files.
    ASSERT_TRUE(FixtureAttachments::seed(root));
    EXPECT_EQ(testing::readFile(root / "docs/screens/login.png"), picture);
    EXPECT_EQ(testing::readFile(root / "NOTES.md"), note);
}

TEST(FixtureAttachments, AFileInPlaceOfTheFolderStopsBeforeWriting) {
    testing::TemporaryDirectory dir;
    const fs::path root = dir.path();
    testing::writeTextFile(root / "docs", "not a folder");
    EXPECT_FALSE(FixtureAttachments::seed(root));
    EXPECT_FALSE(fs::exists(root / "NOTES.md"));
    EXPECT_EQ(testing::readFile(root / "docs"), "not a folder");
}

}  // namespace
}  // namespace nuvik::host
