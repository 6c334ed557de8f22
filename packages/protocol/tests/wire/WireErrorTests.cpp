// The wire error: its JSON form, its hints, and the file-preview refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/WireTestSupport.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik {
namespace {

using test::wire;

TEST(WireError, EncodesToTheWireForm) {
    struct Case {
        WireError error;
        std::string json;
    };
    WireError withClaim(WireErrorCode::refused, "Cancel the other resume first.");
    withClaim.resumeClaimToCancel = UUID::parse("6f1c2a4e-90ab-4cde-8f12-3456789abcde");
    const std::vector<Case> cases{
        {WireError(WireErrorCode::unknownSession, "No such session."), R"({"code":"unknownSession","message":"No such session."})"},
        {WireError(WireErrorCode::adapterFailed, "Typing failed.", false),
         R"({"code":"adapterFailed","message":"Typing failed.","noSessionInput":false})"},
        {WireError(WireErrorCode::needsConfirmation, "Push to main. Confirm to push.", true),
         R"({"code":"needsConfirmation","message":"Push to main. Confirm to push.","noSessionInput":true})"},
        {withClaim,
         R"({"code":"refused","message":"Cancel the other resume first.","resumeClaimToCancel":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})"},
        {WireError::preview(FilePreviewRefusal::notRegular),
         R"({"code":"refused","message":"Not a regular file","previewRefusal":"notRegular"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.error), c.json);
        auto back = WireCoding::decoder().decode<WireError>(c.json);
        ASSERT_TRUE(back.has_value()) << c.json;
        EXPECT_EQ(*back, c.error);
    }
}

TEST(WireError, KeepsFalseApartFromAbsent) {
    auto withFalse = WireCoding::decoder().decode<WireError>(R"({"code":"refused","message":"m","noSessionInput":false})");
    auto without = WireCoding::decoder().decode<WireError>(R"({"code":"refused","message":"m"})");
    auto withNull = WireCoding::decoder().decode<WireError>(
        R"({"code":"refused","message":"m","noSessionInput":null,"previewRefusal":null,"resumeClaimToCancel":null,"extra":1})");
    ASSERT_TRUE(withFalse && without && withNull);
    EXPECT_EQ(withFalse->noSessionInput, std::optional<bool>(false));
    EXPECT_NE(*withFalse, *without);
    EXPECT_EQ(*without, *withNull);
}

TEST(WireError, RefusesMalformedErrors) {
    struct Case {
        std::string json;
        DecodingError::Kind kind;
    };
    const std::vector<Case> cases{
        {R"({"code":"teapot","message":"m"})", DecodingError::Kind::dataCorrupted},
        {R"({"code":"TooLarge","message":"m"})", DecodingError::Kind::dataCorrupted},
        {R"({"message":"m"})", DecodingError::Kind::keyNotFound},
        {R"({"code":"refused"})", DecodingError::Kind::keyNotFound},
        {R"({"code":"refused","message":null})", DecodingError::Kind::valueNotFound},
        {R"({"code":"refused","message":"m","previewRefusal":"secret"})", DecodingError::Kind::dataCorrupted},
        {R"({"code":"refused","message":"m","noSessionInput":0})", DecodingError::Kind::typeMismatch},
        {R"({"code":"refused","message":"m","resumeClaimToCancel":"not-a-uuid"})", DecodingError::Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        auto r = WireCoding::decoder().decode<WireError>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json;
    }
}

TEST(WireError, BuildsFilePreviewRefusals) {
    struct Case {
        FilePreviewRefusal refusal;
        std::string raw;
        WireErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases{
        {FilePreviewRefusal::outsideFolders, "outsideFolders", WireErrorCode::refused, "Outside this session's folders"},
        {FilePreviewRefusal::notFound, "notFound", WireErrorCode::refused, "File not found"},
        {FilePreviewRefusal::sensitive, "sensitive", WireErrorCode::refused, "This file is protected"},
        {FilePreviewRefusal::notRegular, "notRegular", WireErrorCode::refused, "Not a regular file"},
        {FilePreviewRefusal::invalidPath, "invalidPath", WireErrorCode::refused, "Invalid file path"},
        {FilePreviewRefusal::fileType, "fileType", WireErrorCode::refused, "This file type cannot be previewed"},
        {FilePreviewRefusal::tooLarge, "tooLarge", WireErrorCode::tooLarge, "Too large"},
        {FilePreviewRefusal::unreadable, "unreadable", WireErrorCode::refused, "The file could not be read"},
    };
    for (const auto& c : cases) {
        WireError e = WireError::preview(c.refusal);
        EXPECT_EQ(e.code, c.code) << c.raw;
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.previewRefusal, c.refusal);
        EXPECT_FALSE(e.resumeClaimToCancel.has_value());
        EXPECT_FALSE(e.noSessionInput.has_value());
        EXPECT_EQ(rawValue(c.refusal), c.raw);
        EXPECT_EQ(fromRawValue<FilePreviewRefusal>(c.raw), c.refusal);
    }
}

TEST(WireError, CodesHaveTheirNamesAsRawValues) {
    const std::vector<std::pair<WireErrorCode, std::string>> codes{
        {WireErrorCode::unsupportedVersion, "unsupportedVersion"}, {WireErrorCode::unauthorized, "unauthorized"},
        {WireErrorCode::notPaired, "notPaired"},                   {WireErrorCode::unknownSession, "unknownSession"},
        {WireErrorCode::notSupported, "notSupported"},             {WireErrorCode::stalePrompt, "stalePrompt"},
        {WireErrorCode::rateLimited, "rateLimited"},               {WireErrorCode::tooLarge, "tooLarge"},
        {WireErrorCode::adapterFailed, "adapterFailed"},           {WireErrorCode::refused, "refused"},
        {WireErrorCode::needsConfirmation, "needsConfirmation"},
    };
    for (const auto& [code, raw] : codes) {
        EXPECT_EQ(rawValue(code), raw);
        EXPECT_EQ(fromRawValue<WireErrorCode>(raw), code);
    }
    EXPECT_EQ(fromRawValue<WireErrorCode>("Refused"), std::nullopt);
    EXPECT_EQ(fromRawValue<WireErrorCode>(""), std::nullopt);
}

}  // namespace
}  // namespace nuvik
