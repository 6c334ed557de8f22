#include "nuvik/localmodels/LocalModelServer.hpp"

#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(LocalModelServerProvider)
NUVIK_WIRE_RAW_ENUM(LocalModelServerState)
NUVIK_WIRE_RECORD(LocalModelServerModel)
NUVIK_WIRE_RECORD(LocalModelServer)

namespace {

// Non-empty, within the byte limit, valid UTF-8, no Cc or Cf scalar.
bool acceptableName(const std::string& name) {
    if (name.empty() || name.size() > LocalModelServer::maxNameBytes || !text::isValidUTF8(name)) return false;
    std::int32_t i = 0, length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(name.data(), i, length, c);
        auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    return true;
}

}  // namespace

LocalModelServer LocalModelServer::make(Provider provider, const std::vector<Model>& models, bool truncated) {
    LocalModelServer out{provider, {}, truncated};
    std::set<std::string> seen;
    for (const auto& model : models) {
        if (!acceptableName(model.name) || !seen.insert(model.name).second) continue;
        if (out.models.size() == maxModels) {
            out.truncated = true;
            break;
        }
        out.models.push_back(model);
    }
    return out;
}

}  // namespace nuvik
