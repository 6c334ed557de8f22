#include "Resume/RecentConversations.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Files/BoundedFile.hpp"
#include "Files/JSONLines.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto listingTime = std::chrono::seconds(2);
constexpr std::size_t filesPerRoot = 256;
constexpr std::size_t maxVisitedEntries = 10'000;
constexpr std::int64_t headBytes = 524'288;
constexpr std::int64_t tailBytes = 16'384;
constexpr std::int64_t titleCharacters = 120;

// The parent folder resolved through its links; the last component never is.
std::filesystem::path archiveURL(const std::filesystem::path& location) {
    char resolved[PATH_MAX];
    const auto parent = location.parent_path();
    if (parent.empty() || !::realpath(parent.c_str(), resolved)) return location;
    return std::filesystem::path(resolved) / location.filename();
}

bool reached(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= deadline; }

struct Found {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
};

// The newest files below `root` that `accepting` takes, never through a link
// nor into hidden folders or subagents' folders.
std::vector<std::filesystem::path> files(const std::filesystem::path& root, std::optional<Clock::time_point> deadline,
                                         std::size_t limit,
                                         const std::function<bool(const std::filesystem::path&, int)>& accepting) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error) return {};
    std::vector<Found> found;
    std::size_t visited = 0;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        if (++visited > maxVisitedEntries || reached(deadline)) break;
        const auto& entry = *walk;
        const auto name = entry.path().filename().string();
        std::error_code statusError;
        const auto status = entry.symlink_status(statusError);
        if (statusError) {
            walk.disable_recursion_pending();
            continue;
        }
        if (fs::is_symlink(status) || name == "subagents" || name.starts_with(".")) {
            walk.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status) || !accepting(entry.path(), walk.depth())) continue;
        std::error_code timeError;
        auto modified = entry.last_write_time(timeError);
        found.push_back({entry.path(), timeError ? fs::file_time_type::min() : modified});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path.native() < b.path.native();
    });
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < found.size() && i < limit; ++i) paths.push_back(found[i].path);
    return paths;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* textAt(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool isUUIDText(const std::string& text) { return text.size() == 36 && UUID::parse(text).has_value(); }

// The code point at `i` of valid or invalid UTF-8, and its length.
std::pair<char32_t, std::size_t> codePoint(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > text.size()) return {0xFFFD, 1};
    if (length == 1) return {lead, 1};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next >> 6) != 0x2) return {0xFFFD, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

bool isWhiteSpace(char32_t c) {
    return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters vanish without a trace; runs of white space become one space.
std::string cleanTitle(std::string_view raw) {
    std::string kept;
    for (char c : raw)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) kept.push_back(c);
    std::string joined;
    std::string piece;
    for (std::size_t i = 0; i < kept.size();) {
        auto [c, length] = codePoint(kept, i);
        if (isWhiteSpace(c)) {
            if (!piece.empty()) {
                if (!joined.empty()) joined.push_back(' ');
                joined += piece;
                piece.clear();
            }
        } else {
            piece.append(kept, i, length);
        }
        i += length;
    }
    if (!piece.empty()) {
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
    }
    return WireLimits::truncate(joined, titleCharacters);
}

std::optional<RecentConversation> read(const BoundedFile::Opened& opened, StartAgent agent, const std::string& path) {
    const auto head = opened.read(0, headBytes);
    if (!head || head->empty()) return std::nullopt;
    const auto objects = JSONLines::objects(*head, static_cast<std::size_t>(headBytes));
    const nlohmann::json* information = nullptr;
    if (agent == StartAgent::codex) {
        auto meta = std::find_if(objects.begin(), objects.end(), [](const nlohmann::json& object) {
            const auto* type = textAt(object, "type");
            return type && *type == "session_meta";
        });
        if (meta == objects.end()) return std::nullopt;
        information = member(*meta, "payload");
        if (!information || !information->is_object()) return std::nullopt;
    } else {
        auto first = std::find_if(objects.begin(), objects.end(), [&](const nlohmann::json& object) {
            const auto* cwd = textAt(object, "cwd");
            return !object.empty() && cwd && *cwd == path && textAt(object, "sessionId");
        });
        if (first == objects.end()) return std::nullopt;
        information = &*first;
    }
    const auto* cwd = textAt(*information, "cwd");
    if (!cwd || *cwd != path) return std::nullopt;
    const auto* id = textAt(*information, agent == StartAgent::codex ? "id" : "sessionId");
    if (!id || !isUUIDText(*id)) return std::nullopt;
    // A subagent's thread is not a conversation of its own.
    if (const auto* source = member(*information, "source"); source && source->is_object() && source->contains("subagent"))
        return std::nullopt;

    std::optional<std::string> title;
    const auto tail = opened.tail(tailBytes).value_or("");
    const auto recent = JSONLines::objects(tail, static_cast<std::size_t>(tailBytes));
    for (auto object = recent.rbegin(); object != recent.rend() && !title; ++object) {
        for (const char* key : {"customTitle", "aiTitle", "title"}) {
            const auto* value = member(*object, key);
            if (!value) continue;
            if (value->is_string()) title = value->get<std::string>();
            break;
        }
    }
    if (!title) title = agent == StartAgent::claude ? "Claude conversation" : "Codex conversation";
    return RecentConversation{*id, agent, cleanTitle(*title),
                              std::chrono::time_point_cast<std::chrono::microseconds>(opened.stat.modified)};
}

}  // namespace

std::shared_ptr<RecentConversations> RecentConversations::make(boost::asio::any_io_executor executor,
                                                               std::filesystem::path claude,
                                                               std::filesystem::path codex) {
    return std::make_shared<RecentConversations>(std::move(executor), std::move(claude), std::move(codex));
}

RecentConversations::RecentConversations(boost::asio::any_io_executor executor, std::filesystem::path claude,
                                         std::filesystem::path codex)
    : strand_(boost::asio::make_strand(executor)), claude_(archiveURL(claude)), codex_(archiveURL(codex)) {}

boost::asio::awaitable<std::vector<RecentConversation>> RecentConversations::list(std::string path) {
    auto self = shared_from_this();
    auto running = boost::asio::co_spawn(
        strand_,
        [self, path]() -> boost::asio::awaitable<std::vector<RecentConversation>> { co_return self->listNow(path); },
        boost::asio::use_awaitable);
    auto result = co_await std::move(running);
    co_return result;
}

std::vector<RecentConversation> RecentConversations::listNow(const std::string& path) const {
    const auto deadline = Clock::now() + listingTime;
    std::vector<RecentConversation> kept;
    const std::pair<std::filesystem::path, StartAgent> roots[] = {{claude_ / "projects", StartAgent::claude},
                                                                  {codex_ / "sessions", StartAgent::codex}};
    for (const auto& [root, agent] : roots) {
        const auto base = root.parent_path().parent_path();
        const auto prefix = root.native() == "/" ? std::string("/") : root.native() + "/";
        auto candidates = files(root, deadline, filesPerRoot, [](const std::filesystem::path& file, int) {
            return file.extension() == ".jsonl";
        });
        for (const auto& file : candidates) {
            if (reached(deadline)) break;
            if (!file.native().starts_with(prefix)) continue;
            auto conversation = BoundedFile::open(base, file, [&](const BoundedFile::Opened& opened) {
                return read(opened, agent, path);
            });
            if (conversation) kept.push_back(std::move(*conversation));
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RecentConversation& a, const RecentConversation& b) { return a.updatedAt > b.updatedAt; });
    std::vector<RecentConversation> result;
    std::set<std::string> seen;
    for (auto& conversation : kept) {
        if (result.size() == maxResults) break;
        if (!seen.insert(std::string(rawValue(conversation.agent)) + ":" + conversation.id).second) continue;
        result.push_back(std::move(conversation));
    }
    return result;
}

std::optional<Data> RecentConversations::readBytes(const std::filesystem::path& file, std::size_t limit, bool tail) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct ::stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(std::max<::off_t>(status.st_size, 0));
    const std::uint64_t start = tail && size > limit ? size - limit : 0;
    // The file may grow while it is read; never past `limit`.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size - start));
    std::vector<std::uint8_t> bytes(wanted);
    std::size_t filled = 0;
    while (filled < wanted) {
        const auto got = ::pread(descriptor, bytes.data() + filled, wanted - filled,
                                 static_cast<::off_t>(start + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (start > 0) {
        auto lineFeed = std::find(bytes.begin(), bytes.end(), std::uint8_t('\n'));
        if (lineFeed != bytes.end()) bytes.erase(bytes.begin(), lineFeed + 1);
    }
    return Data(std::move(bytes));
}

}  // namespace nuvik::host
