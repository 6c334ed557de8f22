#pragma once
// Why the host refused to preview a file.
#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class FilePreviewRefusal { outsideFolders, notFound, sensitive, notRegular, invalidPath, fileType, tooLarge, unreadable };
BOOST_DESCRIBE_ENUM(FilePreviewRefusal, outsideFolders, notFound, sensitive, notRegular, invalidPath, fileType, tooLarge,
                    unreadable)
NUVIK_WIRE_RAW_ENUM_CODABLE(FilePreviewRefusal);

}  // namespace nuvik
