// Reviewed hook plans: computed without writing, applied at most once, only
// before they expire and only while the agents' files are as they were.
#include <sys/stat.h>

#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Hooks/ClaudeHookInstaller.hpp"
#include "Hooks/CodexHookInstaller.hpp"
#include "Hooks/HookSocket.hpp"
#include "Settings/HostSettingsService+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

bool presentOnDisk(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::string lowerCaseUUID() {
    auto text = UUID::random().uuidString();
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

HostSettingsFailure expired() {
    return HostSettingsFailure{WireError(WireErrorCode::stalePrompt, "That plan expired. Review the changes again.")};
}

}  // namespace

std::string HostSettingsService::stamp(Date date) {
    return HookFileEditor::backupStamp(std::chrono::time_point_cast<HookFileEditor::Clock::duration>(date));
}

fs::path HostSettingsService::agentFolder(std::string_view agent) const {
    return environment_.home / (agent == "claude" ? ".claude" : ".codex");
}

fs::path HostSettingsService::hooksPath(std::string_view agent) const {
    if (agent == "claude") return environment_.home / ".claude" / "settings.json";
    return environment_.home / ".codex" / "hooks.json";
}

HookFileEditor HostSettingsService::editor(std::string_view agent) const {
    const fs::path socket = HookSocket::address(directory_);
    if (agent == "claude")
        return ClaudeHookInstaller{hooksPath(agent), environment_.executablePath, socket, permissionTimeout, eventTimeout}
            .editor();
    return CodexHookInstaller{hooksPath(agent), environment_.executablePath, socket, permissionTimeout, eventTimeout}
        .editor();
}

std::expected<HookFilePlan, HookInstallError> HostSettingsService::filePlan(std::string_view agent,
                                                                            bool install) const {
    return editor(agent).plan(install);
}

std::string HostSettingsService::displayed(const fs::path& path) const {
    const std::string home = environment_.home.string();
    const std::string text = path.string();
    if (home.empty() || !text.starts_with(home + "/")) return text;
    std::string shown(1, '~');
    shown.append(text, home.size(), std::string::npos);
    return shown;
}

std::expected<HookPlan, HostSettingsFailure> HostSettingsService::makePlan(HookPlan::Action action) {
    const Date created = now_();
    std::erase_if(plans_, [&](const auto& entry) { return entry.second.plan.expiresAt <= created; });

    HookPlan plan;
    plan.action = action;
    std::map<std::string, std::string> fingerprints;
    for (std::string_view agent : agents) {
        if (!presentOnDisk(agentFolder(agent))) continue;
        auto planned = filePlan(agent, action == HookPlan::Action::install);
        if (!planned) return std::unexpected(HostSettingsFailure{planned.error()});
        fingerprints[std::string(agent)] = planned->fingerprint;
        HookFileChange change;
        change.agent = std::string(agent);
        change.path = displayed(hooksPath(agent));
        if (!planned->writes) change.change = HookFileChange::Change::unchanged;
        else change.change = planned->existed ? HookFileChange::Change::modify : HookFileChange::Change::create;
        change.eventsAdded = planned->eventsAdded;
        change.eventsRemoved = planned->eventsRemoved;
        if (change.change == HookFileChange::Change::modify)
            change.backupPath = change.path + ".nuvik-backup-" + stamp(created);
        plan.files.push_back(std::move(change));
    }
    plan.id = lowerCaseUUID();
    plan.expiresAt = created + std::chrono::duration_cast<Date::duration>(planLifetime);
    plans_[plan.id] = StoredPlan{plan, std::move(fingerprints)};
    return plan;
}

std::expected<HookPlan, HostSettingsFailure> HostSettingsService::applyPlan(const std::string& planId) {
    auto found = plans_.find(planId);
    if (found == plans_.end()) return std::unexpected(expired());
    StoredPlan stored = std::move(found->second);
    plans_.erase(found);
    if (stored.plan.expiresAt <= now_()) return std::unexpected(expired());

    for (const auto& [agent, fingerprint] : stored.fingerprints) {
        if (HookFileEditor::fingerprint(hooksPath(agent)) != fingerprint)
            return std::unexpected(HostSettingsFailure{WireError(
                WireErrorCode::stalePrompt, "The hooks files changed on the Mac. Review the changes again.")});
    }

    const auto applied = std::chrono::time_point_cast<HookFileEditor::Clock::duration>(now_());
    for (const auto& file : stored.plan.files) {
        if (file.change == HookFileChange::Change::unchanged) continue;
        if (file.agent != "claude" && file.agent != "codex") continue;
        const HookFileEditor fileEditor = editor(file.agent);
        // Removal strips only this host's entries and writes only when that
        // changed the file; installing writes only when the entries differ.
        auto done = stored.plan.action == HookPlan::Action::uninstall ? fileEditor.uninstall(applied)
                                                                      : fileEditor.install(applied);
        if (!done) return std::unexpected(HostSettingsFailure{done.error()});
    }
    return stored.plan;
}

asio::awaitable<std::expected<HookPlan, HostSettingsFailure>> HostSettingsService::plan(HookPlan::Action action) {
    using Result = std::expected<HookPlan, HostSettingsFailure>;
    auto op = onStrand([this, action]() -> asio::awaitable<Result> { co_return makePlan(action); });
    co_return co_await std::move(op);
}

asio::awaitable<std::optional<HostSettingsService::StoredPlan>> HostSettingsService::pendingPlan(std::string planId) {
    auto op = onStrand([this, planId = std::move(planId)]() -> asio::awaitable<std::optional<StoredPlan>> {
        auto found = plans_.find(planId);
        if (found == plans_.end()) co_return std::nullopt;
        co_return found->second;
    });
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<HookPlan, HostSettingsFailure>> HostSettingsService::apply(std::string planId) {
    using Result = std::expected<HookPlan, HostSettingsFailure>;
    auto op = onStrand([this, planId = std::move(planId)]() -> asio::awaitable<Result> { co_return applyPlan(planId); });
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
