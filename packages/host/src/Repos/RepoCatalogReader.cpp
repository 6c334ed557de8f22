#include "Repos/RepoCatalogReader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Codex/CodexEnricher.hpp"
#include "Config/HostConfig.hpp"
#include "Git/GitEnvironment.hpp"
#include "Git/WorktreeResolver.hpp"
#include "Process/CommandRunner.hpp"
#include "Repos/RepoCatalogParsers.hpp"
#include "Repos/RepoLogoFinder.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::string_view supacodeApplicationPath = "/Applications/supacode.app/Contents/Resources/bin/supacode";

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<Date> later(std::optional<Date> a, std::optional<Date> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

Date days(Date now, int count) { return now - std::chrono::seconds(std::int64_t{86'400} * count); }

}  // namespace

std::vector<std::string> RepoCatalogReaderConfiguration::defaultTemporaryPrefixes() {
    return {"/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/", "/var/tmp/", "/dev/shm/"};
}

std::optional<std::string> RepoCatalogReaderConfiguration::findSupacode(const Environment& environment) {
    if (isExecutableFile(std::string(supacodeApplicationPath))) return std::string(supacodeApplicationPath);
    auto path = environment.find("PATH");
    if (path == environment.end()) return std::nullopt;
    std::string_view folders = path->second;
    while (!folders.empty()) {
        auto colon = folders.find(':');
        auto folder = folders.substr(0, colon);
        // Only absolute folders: a relative PATH entry would depend on the host's own folder.
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder) + "/supacode";
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

RepoCatalogReaderConfiguration RepoCatalogReaderConfiguration::makeDefault(const Environment& environment) {
    RepoCatalogReaderConfiguration configuration;
    const std::string home = homeDirectory(environment).string();
    configuration.home = home;
    configuration.claudeDirectory = home + "/.claude";
    configuration.codexDirectory = home + "/.codex";
    configuration.supacodePath = findSupacode(environment);
    return configuration;
}

RepoCatalogReader::RepoCatalogReader(asio::any_io_executor executor, Configuration configuration,
                                     std::shared_ptr<CommandRunner> runner, asio::any_io_executor blocking,
                                     Environment hostEnvironment)
    : strand_(asio::make_strand(executor)),
      blocking_(std::move(blocking)),
      configuration_(std::move(configuration)),
      runner_(std::move(runner)),
      hostEnvironment_(std::move(hostEnvironment)) {
    resolver_ = std::make_shared<WorktreeResolver>(executor, runner_, configuration_.git,
                                                   WorktreeResolver::defaultBranchTTL,
                                                   std::make_shared<ContinuousClock>(), hostEnvironment_);
    CodexEnricher::Configuration codex;
    codex.baseDirectory = configuration_.codexDirectory;
    codex.transcriptTailBytes = 4'194'304;
    codex.statusTailBytes = 524'288;
    codex_ = std::make_shared<CodexEnricher>(executor, std::move(codex));
}

RepoCatalogReader::~RepoCatalogReader() = default;

asio::awaitable<RepoCatalogReading> RepoCatalogReader::read(Date now) {
    auto op = asio::co_spawn(strand_, [self = shared_from_this(), now]() { return self->readOnStrand(now); },
                             asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<RepoCatalogReading> RepoCatalogReader::readOnStrand(Date now) {
    const Date since = days(now, configuration_.maxAgeDays);
    std::map<std::string, Place> places;
    auto see = [&places](const std::string& path, std::optional<Date> time, bool supacode) {
        auto& place = places[path];
        place.seen = later(place.seen, time);
        if (supacode) place.listedBySupacode = true;
    };

    auto claude = claudePlaces(since);
    for (const auto& sighting : co_await std::move(claude)) see(sighting.path, sighting.time, false);

    auto rollouts = codex_->recentRollouts(since, {});
    for (const auto& rollout : co_await std::move(rollouts))
        see(rollout.meta.cwd, std::chrono::floor<Date::duration>(rollout.modified), false);

    auto supacode = supacodePlaces();
    for (const auto& path : co_await std::move(supacode)) see(path, std::nullopt, true);

    auto built = build(std::move(places), now);
    co_return co_await std::move(built);
}

asio::awaitable<std::vector<RepoCatalogReader::Sighting>> RepoCatalogReader::claudePlaces(Date since) {
    if (!blocking_) co_return scanClaudeProjects(since);
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(blocking_, asio::use_awaitable);
    auto sightings = scanClaudeProjects(since);
    co_await asio::post(home, asio::use_awaitable);
    co_return sightings;
}

asio::awaitable<std::vector<std::string>> RepoCatalogReader::supacodePlaces() {
    if (!configuration_.supacodePath) co_return std::vector<std::string>{};
    CommandRequest request(*configuration_.supacodePath, {"repo", "list", "--timeout", "3"}, std::nullopt,
                           std::chrono::seconds(5), maxToolOutputBytes, {}, true, std::nullopt);
    auto run = runner_->run(std::move(request));
    auto outcome = co_await std::move(run);
    if (!outcome || outcome->status != 0) co_return std::vector<std::string>{};
    // Output cut at the cap is parsed as far as it goes.
    co_return RepoCatalogParsers::supacodeRepos(outcome->stdoutString());
}

asio::awaitable<std::map<std::string, RepoEntry>> RepoCatalogReader::entries(std::map<std::string, Place> places,
                                                                             Date now) {
    if (!notGitSince_ || now - *notGitSince_ > notGitLifetime) {
        notGit_.clear();
        notGitSince_ = now;
    }
    const Date folderCutoff = days(now, configuration_.folderMaxAgeDays);
    const auto& home = configuration_.home;
    const auto& temporary = configuration_.temporaryPrefixes;
    std::map<std::string, RepoEntry> found;

    auto record = [&](const std::string& id, RepoEntry::Kind kind, std::optional<Date> time) {
        if (RepoCatalogParsers::isExcluded(id, home, temporary)) return;
        auto [it, inserted] = found.try_emplace(id);
        if (inserted) {
            it->second.id = id;
            it->second.name = RepoCatalogParsers::name(id);
            it->second.kind = kind;
        }
        it->second.lastSeenAt = later(it->second.lastSeenAt, time);
    };
    auto folderRule = [&](const std::string& path, const Place& place) {
        notGit_.insert(path);
        const bool recent = place.seen && *place.seen >= folderCutoff;
        if (place.listedBySupacode || (recent && !RepoCatalogParsers::isHidden(path)))
            record(path, RepoEntry::Kind::folder, place.seen);
    };

    for (const auto& [path, place] : places) {
        if (RepoCatalogParsers::isExcluded(path, home, temporary)) continue;
        if (!path.starts_with('/') || !isFolder(path)) continue;
        if (notGit_.contains(path)) {
            folderRule(path, place);
            continue;
        }
        auto lookup = resolver_->repoRoot(path);
        auto root = co_await std::move(lookup);
        if (root) {
            record(*root, RepoEntry::Kind::git, place.seen);
        } else {
            folderRule(path, place);
        }
    }
    co_return found;
}

asio::awaitable<RepoCatalogReading> RepoCatalogReader::build(std::map<std::string, Place> places, Date now) {
    auto computing = entries(std::move(places), now);
    auto found = co_await std::move(computing);
    std::vector<RepoEntry> ordered;
    ordered.reserve(found.size());
    for (auto& [id, entry] : found) ordered.push_back(std::move(entry));
    // Ids compare by bytes, which for UTF-8 is the order of Unicode scalars.
    std::stable_sort(ordered.begin(), ordered.end(), [](const RepoEntry& a, const RepoEntry& b) {
        if (a.lastSeenAt.has_value() != b.lastSeenAt.has_value()) return a.lastSeenAt.has_value();
        if (a.lastSeenAt && *a.lastSeenAt != *b.lastSeenAt) return *a.lastSeenAt > *b.lastSeenAt;
        return a.id < b.id;
    });
    if (ordered.size() > maxEntries) ordered.resize(maxEntries);

    RepoCatalogReading reading;
    for (auto& entry : ordered) {
        if (entry.kind != RepoEntry::Kind::git) continue;
        auto listing = worktrees(entry.id);
        entry.worktrees = co_await std::move(listing);
        if (auto logo = RepoLogoFinder::find(entry.id)) {
            entry.logo = logo->info;
            reading.logoPaths[entry.id] = logo->path;
        }
    }
    reading.catalog.repos = std::move(ordered);
    reading.catalog.asOf = now;
    co_return reading;
}

asio::awaitable<std::optional<std::vector<WorktreeEntry>>> RepoCatalogReader::worktrees(std::string root) {
    CommandRequest request(configuration_.git, {"-C", root, "worktree", "list", "--porcelain"}, std::nullopt,
                           std::chrono::seconds(2), maxToolOutputBytes,
                           GitEnvironment::make({{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}},
                                                hostEnvironment_),
                           false, std::nullopt);
    auto run = runner_->run(std::move(request));
    auto outcome = co_await std::move(run);
    if (!outcome || outcome->status != 0 || outcome->truncated) co_return std::nullopt;
    auto list = RepoCatalogParsers::worktrees(outcome->stdoutString());
    if (list.empty()) co_return std::nullopt;
    co_return list;
}

}  // namespace nuvik::host
