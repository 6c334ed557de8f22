#include "LocalCommand/CLIEventStreamReader.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

using Failure = UnixSocketClient::Failure;

constexpr std::string_view crlf = "\r\n";

std::unexpected<Failure> malformed() { return std::unexpected(Failure::malformedReply); }

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// A decimal or hexadecimal integer with an optional sign and nothing else.
template <class Integer> std::optional<Integer> parseInteger(std::string_view text, int base) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::string digits = (negative ? "-" : "") + std::string(text);
    Integer value{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Cuts pending body bytes into lines and counts the lines it hands on.
class LineCutter {
public:
    LineCutter(std::optional<std::uint64_t> limit, const CLIEventStreamReader::LineHandler& onLine)
        : limit_(limit), onLine_(onLine) {}

    bool reachedLimit() const { return limit_ && delivered_ >= *limit_; }

    std::expected<void, Failure> add(std::string_view bytes) {
        pending_.append(bytes);
        std::size_t start = 0;
        while (!reachedLimit()) {
            auto feed = pending_.find('\n', start);
            if (feed == std::string::npos) break;
            if (feed - start > CLIEventStreamReader::maximumLineBytes) return malformed();
            std::string_view line(pending_.data() + start, feed - start);
            start = feed + 1;
            deliver(text::isValidUTF8(line) ? trimmed(line, "\r") : std::string_view());
        }
        pending_.erase(0, start);
        if (!reachedLimit() && pending_.size() > CLIEventStreamReader::maximumLineBytes) return malformed();
        return {};
    }

    // A last line without its line feed.
    void finish() {
        if (pending_.empty() || reachedLimit()) return;
        if (text::isValidUTF8(pending_)) deliver(text::trimmedWhiteSpace(pending_));
        pending_.clear();
    }

private:
    void deliver(std::string_view line) {
        if (line.empty()) return;
        ++delivered_;
        onLine_(std::string(line));
    }

    std::optional<std::uint64_t> limit_;
    const CLIEventStreamReader::LineHandler& onLine_;
    std::string pending_;
    std::uint64_t delivered_ = 0;
};

}  // namespace

CLIEventStreamReader::CLIEventStreamReader(int socket, StopTest shouldStop)
    : socket_(socket), shouldStop_(std::move(shouldStop)) {}

std::expected<bool, Failure> CLIEventStreamReader::fill() {
    if (ended_ || stopRequested()) return false;
    for (;;) {
        pollfd waiting{socket_, POLLIN, 0};
        int ready = ::poll(&waiting, 1, pollMilliseconds);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (stopRequested()) return false;
            continue;
        }
        if (ready < 0) return std::unexpected(Failure::unavailable);
        char bytes[readBytes];
        ssize_t count = ::read(socket_, bytes, sizeof bytes);
        if (count == 0) {
            ended_ = true;
            return false;
        }
        if (count > 0) {
            buffer_.append(bytes, static_cast<std::size_t>(count));
            return true;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (stopRequested()) return false;
            continue;
        }
        return std::unexpected(Failure::unavailable);
    }
}

std::expected<std::optional<CLIEventStreamReader::Head>, Failure> CLIEventStreamReader::readHeaders() {
    std::expected<std::optional<Head>, Failure> result{std::nullopt};
    auto blank = buffer_.find("\r\n\r\n");
    while (blank == std::string::npos) {
        if (buffer_.size() > maximumHeadBytes) return malformed();
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (!*filled) {
            if (stopRequested()) return result;
            return malformed();  // the stream ended inside the head
        }
        blank = buffer_.find("\r\n\r\n");
    }
    std::string head = buffer_.substr(0, blank);
    buffer_.erase(0, blank + 4);
    if (!text::isValidUTF8(head)) return malformed();

    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        auto end = head.find(crlf, start);
        if (end == std::string::npos) {
            lines.emplace_back(head.data() + start, head.size() - start);
            break;
        }
        lines.emplace_back(head.data() + start, end - start);
        start = end + crlf.size();
    }

    std::vector<std::string_view> words;
    std::string_view statusLine = lines.front();
    for (std::size_t start = 0; start < statusLine.size();) {
        auto space = statusLine.find(' ', start);
        if (space == std::string_view::npos) space = statusLine.size();
        if (space > start) words.push_back(statusLine.substr(start, space - start));
        start = space + 1;
    }
    if (words.size() < 2) return malformed();
    auto status = parseInteger<int>(words[1], 10);
    if (!status) return malformed();

    Head parsed{*status, false};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto line = lowered(lines[i]);
        if (line.starts_with("transfer-encoding:") && line.find("chunked") != std::string::npos) parsed.chunked = true;
    }
    result = std::optional<Head>{parsed};
    return result;
}

std::expected<void, Failure> CLIEventStreamReader::streamLines(bool chunked, std::optional<std::uint64_t> limit,
                                                               const LineHandler& onLine) {
    LineCutter cutter(limit, onLine);
    if (chunked) {
        auto streamed = streamChunkedBytes([&](std::string_view data) -> std::expected<bool, Failure> {
            if (auto added = cutter.add(data); !added) return std::unexpected(added.error());
            if (cutter.reachedLimit()) return false;
            return !stopRequested();
        });
        if (!streamed) return streamed;
    } else {
        while (!stopRequested()) {
            auto added = cutter.add(buffer_);
            buffer_.clear();
            if (!added) return added;
            if (cutter.reachedLimit()) return {};
            auto filled = fill();
            if (!filled) return std::unexpected(filled.error());
            if (!*filled) break;
        }
    }
    if (!stopRequested()) cutter.finish();
    return {};
}

std::expected<std::string, Failure> CLIEventStreamReader::readRemainingBody(bool chunked) {
    std::string body;
    if (chunked) {
        auto streamed = streamChunkedBytes([&](std::string_view data) -> std::expected<bool, Failure> {
            if (body.size() + data.size() > maximumBodyBytes) return malformed();
            body.append(data);
            return true;
        });
        if (!streamed) return std::unexpected(streamed.error());
        return body;
    }
    while (!stopRequested()) {
        if (body.size() + buffer_.size() > maximumBodyBytes) return malformed();
        body += buffer_;
        buffer_.clear();
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (!*filled) break;
    }
    return body;
}

std::expected<void, Failure> CLIEventStreamReader::streamChunkedBytes(const DataHandler& onData) {
    while (!stopRequested()) {
        auto size = readChunkSize();
        if (!size) return std::unexpected(size.error());
        if (!*size || **size <= 0) return {};
        auto goOn = consumeChunk(**size, onData);
        if (!goOn) return std::unexpected(goOn.error());
        if (!*goOn) return {};
    }
    return {};
}

std::expected<std::optional<std::int64_t>, Failure> CLIEventStreamReader::readChunkSize() {
    auto end = buffer_.find(crlf);
    while (end == std::string::npos) {
        if (buffer_.size() > maximumChunkSizeLineBytes) return malformed();
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (!*filled) return std::optional<std::int64_t>{};
        end = buffer_.find(crlf);
    }
    std::string_view line(buffer_.data(), end);
    if (!text::isValidUTF8(line)) return malformed();
    auto digits = trimmed(line.substr(0, line.find(';')), " \t");
    if (digits.empty()) return malformed();
    auto size = parseInteger<std::int64_t>(digits, 16);
    if (!size || *size < 0 || *size > maximumChunkBytes) return malformed();
    buffer_.erase(0, end + crlf.size());
    return std::optional<std::int64_t>{*size};
}

std::expected<bool, Failure> CLIEventStreamReader::consumeChunk(std::int64_t size, const DataHandler& onData) {
    auto remaining = static_cast<std::size_t>(size);
    while (remaining > 0) {
        if (stopRequested()) return false;
        if (buffer_.empty()) {
            auto filled = fill();
            if (!filled) return std::unexpected(filled.error());
            if (!*filled) {
                if (ended_) return malformed();  // the stream ended inside a chunk
                return false;                    // the owner asked to stop
            }
        }
        auto take = std::min(remaining, buffer_.size());
        std::string data = buffer_.substr(0, take);
        buffer_.erase(0, take);
        remaining -= take;
        auto goOn = onData(data);
        if (!goOn) return std::unexpected(goOn.error());
        if (!*goOn) return false;
    }
    while (buffer_.size() < 2 && !stopRequested()) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (!*filled) return true;
    }
    if (buffer_.starts_with(crlf)) buffer_.erase(0, crlf.size());
    return true;
}

}  // namespace nuvik::host
