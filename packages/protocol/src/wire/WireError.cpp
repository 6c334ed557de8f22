#include "nuvik/wire/WireError.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(FilePreviewRefusal)
NUVIK_WIRE_RAW_ENUM(WireErrorCode)
NUVIK_WIRE_RECORD(WireError)

namespace {
const char* previewMessage(FilePreviewRefusal refusal) {
    switch (refusal) {
        case FilePreviewRefusal::outsideFolders: return "Outside this session's folders";
        case FilePreviewRefusal::notFound: return "File not found";
        case FilePreviewRefusal::sensitive: return "This file is protected";
        case FilePreviewRefusal::notRegular: return "Not a regular file";
        case FilePreviewRefusal::invalidPath: return "Invalid file path";
        case FilePreviewRefusal::fileType: return "This file type cannot be previewed";
        case FilePreviewRefusal::tooLarge: return "Too large";
        case FilePreviewRefusal::unreadable: return "The file could not be read";
    }
    return "The file could not be read";
}
}  // namespace

WireError WireError::preview(FilePreviewRefusal refusal) {
    WireError error(refusal == FilePreviewRefusal::tooLarge ? WireErrorCode::tooLarge : WireErrorCode::refused,
                    previewMessage(refusal));
    error.previewRefusal = refusal;
    return error;
}

}  // namespace nuvik
