#include "nuvik/session/SessionCapabilities.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

void wireEncode(Json& out, const SessionCapabilities& value, CodingPath& path) {
    coding::encodeValue(out, value.rawValue(), path);
}

// Any integer is taken as is, bits without a member included.
void wireDecode(const Json& in, SessionCapabilities& value, CodingPath& path) {
    std::int64_t raw = 0;
    coding::decodeValue(in, raw, path);
    value = SessionCapabilities(raw);
}

}  // namespace nuvik
