// Attachment and file-read records, and the refusal carried in a wire error.
#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;
using test::expectRoundTrip;

TEST(Attachments, RecordsEncodeUnderTheirFieldNames) {
    expectRoundTrip(AttachmentChunk{"u1", "photo.png", 5, 0, Data::fromString("hello"), true},
                    R"({"data":"aGVsbG8=","isLast":true,"name":"photo.png","offset":0,"totalBytes":5,"uploadId":"u1"})");
    expectRoundTrip(StoredAttachment{"r", "s", "u1", "20260101-010203-photo.png", "/home/u/a/photo.png", 5, FileKind::image,
                                     "image/png"},
                    R"({"byteCount":5,"contentType":"image/png","kind":"image","name":"20260101-010203-photo.png",)"
                    R"("path":"/home/u/a/photo.png","requestId":"r","sessionId":"s","uploadId":"u1"})");
    expectRoundTrip(FileReadRequest{"/tmp/a.md", 0, std::nullopt}, R"({"offset":0,"path":"/tmp/a.md"})");
    expectRoundTrip(FileReadRequest{"image:abc", 0, 256}, R"({"offset":0,"path":"image:abc","thumbnailPixels":256})");
    expectRoundTrip(FileContent{"r", "s", "/tmp/a.md", "a.md", FileKind::markdown, "text/markdown", 0, 0, Data(), true,
                                false, false},
                    R"({"contentType":"text/markdown","data":"","isLast":true,"isThumbnail":false,"kind":"markdown",)"
                    R"("name":"a.md","offset":0,"path":"/tmp/a.md","requestId":"r","sessionId":"s","totalBytes":0,)"
                    R"("truncated":false})");
    expectRoundTrip(RepositoryAttachmentTarget{"/home/u/repo", "id1", std::nullopt}, R"({"folder":"/home/u/repo","identity":"id1"})");
    expectRoundTrip(RepositoryAttachmentTarget{"/home/u/repo", "id1", "d1"},
                    R"({"attachmentsDirectory":"d1","folder":"/home/u/repo","identity":"id1"})");
}

TEST(Attachments, OptionalNullReadsAbsentAndEmptyIsNotAbsent) {
    auto req = read<FileReadRequest>(R"({"path":"p","offset":0,"thumbnailPixels":null})");
    ASSERT_TRUE(req);
    EXPECT_EQ(*req, (FileReadRequest{"p", 0, std::nullopt}));
    EXPECT_NE((RepositoryAttachmentTarget{"f", "i", std::nullopt}), (RepositoryAttachmentTarget{"f", "i", ""}));
}

TEST(Attachments, KindIsLenientAndRequiredKeysFail) {
    auto stored = read<StoredAttachment>(
        R"({"byteCount":1,"contentType":"x","kind":"spreadsheet","name":"n","path":"/p","requestId":"r","sessionId":"s","uploadId":"u"})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->kind, FileKind::unknown);
    EXPECT_NE(wire(*stored).find(R"("kind":"unknown")"), std::string::npos);
    EXPECT_EQ(fromRawValue<FileKind>("spreadsheet"), std::nullopt);
    EXPECT_EQ(fromRawValue<FileKind>("pdf"), FileKind::pdf);

    const char* refused[] = {
        R"({"data":"aGk=","isLast":true,"name":"n","offset":0,"uploadId":"u"})",
        R"({"data":"aGk","isLast":true,"name":"n","offset":0,"totalBytes":2,"uploadId":"u"})",
        R"({"data":null,"isLast":true,"name":"n","offset":0,"totalBytes":2,"uploadId":"u"})",
        R"({"data":"aGk=","isLast":"yes","name":"n","offset":0,"totalBytes":2,"uploadId":"u"})",
    };
    for (const char* json : refused) EXPECT_FALSE(read<AttachmentChunk>(json)) << json;
    EXPECT_FALSE(read<FileReadRequest>(R"({"path":"p"})"));
    EXPECT_FALSE(read<RepositoryAttachmentTarget>(R"({"folder":"f"})"));
}

TEST(Attachments, PreviewRefusalTravelsInTheWireError) {
    auto tooLarge = WireError::preview(FilePreviewRefusal::tooLarge);
    EXPECT_EQ(tooLarge.code, WireErrorCode::tooLarge);
    EXPECT_EQ(tooLarge.message, "Too large");
    EXPECT_EQ(tooLarge.previewRefusal, FilePreviewRefusal::tooLarge);
    auto sensitive = WireError::preview(FilePreviewRefusal::sensitive);
    EXPECT_EQ(sensitive.code, WireErrorCode::refused);
    EXPECT_EQ(sensitive.message, "This file is protected");
    EXPECT_EQ(wire(sensitive), R"({"code":"refused","message":"This file is protected","previewRefusal":"sensitive"})");
    EXPECT_FALSE(read<WireError>(R"({"code":"refused","message":"m","previewRefusal":"secret"})"));
}

}  // namespace
}  // namespace nuvik
