#include "Hooks/HookFileEditor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "Platform/FileDescriptor.hpp"
#include "Text/TextChecks.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<HookInstallOutcome, HookInstallError>;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to `limit` + 1 bytes, so a caller can tell an over-long file.
std::optional<std::string> readAll(int fd, std::uintmax_t limit) {
    std::string content;
    char buffer[65536];
    while (content.size() <= limit) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::string lastComponent(const fs::path& path) { return path.filename().string(); }

HookInstallError hooksNotAnObject(const fs::path& file) {
    return HookInstallError::notAnObject(lastComponent(file), "its \"hooks\" member is not a JSON object");
}

// Copies `source` to a new file `backup` readable by the owner only: the
// agents' settings may hold keys. An existing backup stays as it is.
std::expected<void, std::string> copyBackup(const fs::path& source, const fs::path& backup) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return std::unexpected(std::string(std::strerror(errno)));
    FileDescriptor out(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) {
        if (errno == EEXIST) return {};
        return std::unexpected(std::string(std::strerror(errno)));
    }
    auto failed = [&](int error) -> std::expected<void, std::string> {
        out.close();
        ::unlink(backup.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    };
    char buffer[65536];
    while (true) {
        const auto n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        if (!writeAll(out.get(), {buffer, static_cast<std::size_t>(n)})) return failed(errno);
    }
    if (::fsync(out.get()) != 0) return failed(errno);
    if (!out.close()) return failed(errno);
    return {};
}

}  // namespace

HookFileEditor::HookFileEditor(fs::path file, std::vector<Entry> entries, Ownership owns)
    : file_(std::move(file)), entries_(std::move(entries)), owns_(std::move(owns)) {}

fs::path HookFileEditor::resolved(const fs::path& path) {
    std::error_code ec;
    fs::path current = fs::absolute(path, ec);
    if (ec) current = path;
    // Follow the last component by hand, so a link to a missing file still
    // leads to where the file belongs.
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
        auto target = fs::read_symlink(current, ec);
        if (ec) break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    auto canonical = fs::weakly_canonical(current, ec);
    return ec ? current.lexically_normal() : canonical;
}

std::expected<HookFileEditor::Loaded, HookInstallError> HookFileEditor::load() const {
    const auto name = lastComponent(file_);
    const auto target = resolved(file_);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Loaded{OrderedJSON::object(), false};
        return std::unexpected(HookInstallError::tooLarge(name));
    }
    if (static_cast<std::uintmax_t>(info.st_size) > sizeLimit) return std::unexpected(HookInstallError::tooLarge(name));

    FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    auto cannotRead = [&] {
        return std::unexpected(HookInstallError::unreadable(name, name + ": cannot be read: " + std::strerror(errno)));
    };
    if (!fd.valid()) return cannotRead();
    // A pipe or device in place of the file would block or never end.
    if (::fstat(fd.get(), &info) != 0) return cannotRead();
    if (!S_ISREG(info.st_mode))
        return std::unexpected(HookInstallError::unreadable(name, name + ": not a regular file"));
    auto content = readAll(fd.get(), sizeLimit);
    if (!content) return cannotRead();
    if (content->size() > sizeLimit) return std::unexpected(HookInstallError::tooLarge(name));

    auto tree = OrderedJSON::parse(*content);
    if (!tree) {
        const auto& error = tree.error();
        return std::unexpected(HookInstallError::unreadable(
            name, name + (error.kind == OrderedJSON::ParseError::Kind::tooDeep
                              ? ": not valid JSON (nested too deeply)"
                              : ": not valid JSON (at byte " + std::to_string(error.offset) + ")")));
    }
    if (!tree->isObject()) return std::unexpected(HookInstallError::notAnObject(name));
    return Loaded{std::move(*tree), true};
}

std::vector<const OrderedJSON*> HookFileEditor::handlers(const OrderedJSON& value) {
    std::vector<const OrderedJSON*> found;
    const auto* groups = value.arrayElements();
    if (!groups) return found;
    for (const auto& group : *groups) {
        const auto* inner = group["hooks"];
        if (!inner || !inner->isArray()) continue;
        for (const auto& handler : *inner->arrayElements()) found.push_back(&handler);
    }
    return found;
}

bool HookFileEditor::isExactlyInstalled(const OrderedJSON& tree) const {
    const auto* hooks = tree["hooks"];
    const auto* members = hooks ? hooks->objectMembers() : nullptr;
    if (!members) return entries_.empty();
    for (const auto& member : *members) {
        std::vector<const OrderedJSON*> ours;
        for (const auto* handler : handlers(member.value))
            if (owns_(*handler)) ours.push_back(handler);
        auto entry =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == member.key; });
        if (entry == entries_.end()) {
            if (!ours.empty()) return false;
        } else if (ours.size() != 1 || !(*ours.front() == entry->handler)) {
            return false;
        }
    }
    return std::all_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return std::any_of(members->begin(), members->end(), [&](const auto& m) { return m.key == entry.event; });
    });
}

OrderedJSON HookFileEditor::strip(OrderedJSON tree) const {
    const auto* hooks = tree["hooks"];
    if (!hooks || !hooks->isObject()) return tree;
    const auto& members = *hooks->objectMembers();
    // An empty "hooks" of the user's own is not ours to remove.
    if (members.empty()) return tree;

    OrderedJSON::Object kept;
    for (const auto& member : members) {
        const auto* groups = member.value.arrayElements();
        if (!groups || groups->empty()) {
            kept.push_back(member);
            continue;
        }
        OrderedJSON::Array keptGroups;
        for (const auto& group : *groups) {
            const auto* inner = group["hooks"];
            const auto* list = inner ? inner->arrayElements() : nullptr;
            if (!group.isObject() || !list || std::none_of(list->begin(), list->end(), owns_)) {
                keptGroups.push_back(group);
                continue;
            }
            OrderedJSON::Array theirs;
            std::copy_if(list->begin(), list->end(), std::back_inserter(theirs),
                         [&](const OrderedJSON& handler) { return !owns_(handler); });
            if (theirs.empty()) continue;
            OrderedJSON remaining = group;
            remaining.set("hooks", OrderedJSON::array(std::move(theirs)));
            keptGroups.push_back(std::move(remaining));
        }
        if (keptGroups.empty()) continue;
        kept.push_back({member.key, member.rawKey, OrderedJSON::array(std::move(keptGroups))});
    }
    if (kept.empty()) tree.remove("hooks");
    else tree.set("hooks", OrderedJSON(std::move(kept)));
    return tree;
}

Outcome HookFileEditor::install(Clock::time_point now) const {
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    if (isExactlyInstalled(loaded->tree)) return HookInstallOutcome::unchanged();
    // Entries cannot go into a "hooks" that is not an object; rewriting the
    // file unchanged and calling that an install would hide it.
    if (const auto* hooks = loaded->tree["hooks"]; hooks && !hooks->isObject())
        return std::unexpected(hooksNotAnObject(file_));

    auto tree = strip(std::move(loaded->tree));
    OrderedJSON hooks = tree["hooks"] ? *tree["hooks"] : OrderedJSON::object();
    for (const auto& entry : entries_) {
        const auto* current = hooks[entry.event];
        OrderedJSON::Array groups;
        if (current && current->isArray()) groups = *current->arrayElements();
        groups.push_back(OrderedJSON::fields({{"hooks", OrderedJSON::array({entry.handler})}}));
        hooks.set(entry.event, OrderedJSON::array(std::move(groups)));
    }
    tree.set("hooks", std::move(hooks));
    return write(tree, loaded->existed, now);
}

Outcome HookFileEditor::uninstall(Clock::time_point now) const {
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->existed) return HookInstallOutcome::unchanged();
    auto stripped = strip(loaded->tree);
    if (stripped == loaded->tree) return HookInstallOutcome::unchanged();
    return write(stripped, true, now);
}

std::expected<std::vector<std::string>, HookInstallError> HookFileEditor::installedEvents() const {
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    std::vector<std::string> events;
    const auto* hooks = loaded->tree["hooks"];
    const auto* members = hooks ? hooks->objectMembers() : nullptr;
    if (!members) return events;
    for (const auto& member : *members) {
        auto list = handlers(member.value);
        if (std::any_of(list.begin(), list.end(), [&](const OrderedJSON* h) { return owns_(*h); }))
            events.push_back(member.key);
    }
    return events;
}

std::expected<HookFilePlan, HookInstallError> HookFileEditor::plan(bool install) const {
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    HookFilePlan plan;
    plan.existed = loaded->existed;
    plan.fingerprint = fingerprint(file_);

    const auto* hooks = loaded->tree["hooks"];
    const auto* members = hooks ? hooks->objectMembers() : nullptr;
    if (!install) {
        if (members) {
            for (const auto& member : *members) {
                auto list = handlers(member.value);
                if (std::any_of(list.begin(), list.end(), [&](const OrderedJSON* h) { return owns_(*h); }))
                    plan.eventsRemoved.push_back(member.key);
            }
        }
        plan.writes = plan.existed && !plan.eventsRemoved.empty();
        return plan;
    }

    if (isExactlyInstalled(loaded->tree)) return plan;
    if (hooks && !members) return std::unexpected(hooksNotAnObject(file_));
    plan.writes = true;
    std::map<std::string, std::vector<const OrderedJSON*>> current;
    if (members) {
        for (const auto& member : *members)
            for (const auto* handler : handlers(member.value))
                if (owns_(*handler)) current[member.key].push_back(handler);
    }
    for (const auto& entry : entries_) {
        auto found = current.find(entry.event);
        const bool exact = found != current.end() && found->second.size() == 1 &&
                           *found->second.front() == entry.handler;
        if (!exact) plan.eventsAdded.push_back(entry.event);
    }
    for (const auto& [event, list] : current) {  // std::map: ascending order
        const bool hasEntry =
            std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; });
        if (!hasEntry) plan.eventsRemoved.push_back(event);
    }
    return plan;
}

Outcome HookFileEditor::write(const OrderedJSON& tree, bool existed, Clock::time_point now) const {
    const auto target = resolved(file_);
    const auto targetName = lastComponent(target);
    std::optional<fs::path> backup;
    mode_t mode = 0644;
    if (existed) {
        backup = fs::path(target.string() + ".nuvik-backup-" + backupStamp(now));
        auto copied = copyBackup(target, *backup);
        if (!copied) return std::unexpected(HookInstallError::fileSystem(targetName, copied.error()));
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 0777;
    }

    const auto temporary = target.parent_path() / ("." + targetName + ".nuvik-" + UUID::random().uuidString());
    const auto temporaryName = lastComponent(temporary);
    const auto content = tree.serialized(0) + "\n";
    {
        FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.valid())
            return std::unexpected(HookInstallError::unreadable(
                temporaryName, "cannot create a temporary file in " + target.parent_path().string() + ": " +
                                   std::strerror(errno)));
        const bool done = writeAll(out.get(), content) && ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
        const int error = errno;
        if (!out.close() || !done) {
            ::unlink(temporary.c_str());
            return std::unexpected(HookInstallError::unreadable(
                temporaryName,
                "cannot write a temporary file in " + target.parent_path().string() + ": " + std::strerror(error)));
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(
            HookInstallError::unreadable(
                targetName, "cannot replace " + target.string() + ": " + std::strerror(error)));
    }
    return HookInstallOutcome::writtenWith(backup);
}

std::string HookFileEditor::fingerprint(const fs::path& path) {
    const auto target = resolved(path);
    FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return "absent";
    auto content = readAll(fd.get(), std::numeric_limits<std::uintmax_t>::max() - 1);
    if (!content) return "absent";
    return TextChecks::sha256Hex(*content);
}

OrderedJSON HookFileEditor::commandHandler(std::string_view command, int timeoutSeconds) {
    return OrderedJSON::fields({{"type", OrderedJSON::string("command")},
                                {"command", OrderedJSON::string(command)},
                                {"timeout", OrderedJSON::number(std::to_string(timeoutSeconds))}});
}

std::string HookFileEditor::shellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string HookFileEditor::commandLine(std::string_view executable, std::string_view agent, std::string_view event,
                                        std::string_view socket) {
    std::string line = shellQuoted(executable);
    line += " hook ";
    line += agent;
    line += ' ';
    line += event;
    line += " --socket ";
    line += shellQuoted(socket);
    return line;
}

std::string HookFileEditor::backupStamp(Clock::time_point now) {
    const std::time_t seconds = Clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

}  // namespace nuvik::host
