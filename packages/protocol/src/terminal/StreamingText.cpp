#include "nuvik/terminal/StreamingText.hpp"

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

namespace {
const coding::RawTable<StreamingTextSource>& sourceTable() {
    static const auto table = coding::describedRawTable<StreamingTextSource>();
    return table;
}
}  // namespace

std::string_view rawValue(StreamingTextSource value) { return coding::rawValueIn(sourceTable(), value); }

std::optional<StreamingTextSource> parseRawValue(std::string_view raw, StreamingTextSource*) {
    return coding::caseIn(sourceTable(), raw);
}

void wireEncode(Json& out, const StreamingTextSource& value, CodingPath& path) {
    coding::encodeRawEnum(out, value, sourceTable(), path);
}

void wireDecode(const Json& in, StreamingTextSource& value, CodingPath& path) {
    // Newer hosts may name sources this client does not know.
    value = coding::caseIn(sourceTable(), coding::readString(in, path)).value_or(StreamingTextSource::unknown);
}

NUVIK_WIRE_RECORD(StreamingText)

StreamingText::StreamingText(std::string sessionId, std::string_view reply, Source source, bool complete,
                             bool truncated, Date updatedAt)
    : sessionId(std::move(sessionId)), source(source), complete(complete), truncated(truncated), updatedAt(updatedAt) {
    auto clusters = text::graphemes(reply);
    if (clusters.size() <= maxCharacters) {
        text = std::string(reply);
        return;
    }
    for (auto it = clusters.end() - static_cast<std::ptrdiff_t>(maxCharacters); it != clusters.end(); ++it) text += *it;
    this->truncated = true;
}

}  // namespace nuvik
