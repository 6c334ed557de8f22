#include "Changes/FixtureWorktrees.hpp"

#include <fstream>

#include "Changes/FixtureGhRunner.hpp"
#include "Changes/PullRequestDetailCache.hpp"
#include "Git/GitHubLookups.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Result = std::expected<void, FixtureWorktrees::SeedFailure>;

constexpr std::string_view readmeFirst = "# shop\n";
constexpr std::string_view readmeSecond = "# shop\n\nAuth lives in src/middleware.\n";
constexpr std::string_view readmeThird = "# shop\n\nAuth lives in src/middleware.\nSessions use cookies.\n";
constexpr std::string_view docsAuth = "# Auth\n\nEvery route that needs a user goes through requireUser.\n";
constexpr std::string_view legacyCheck = "export const check = (user) => user != null\n";
constexpr std::string_view sessionFile = "export const cookieName = 'shop_session'\nexport const maxAge = 3600\n";
constexpr std::string_view authFirst =
    "export function requireUser(req, res, next) {\n"
    "  if (!req.session.user) {\n"
    "    return res.redirect('/login')\n"
    "  }\n"
    "  next()\n"
    "}";
constexpr std::string_view authSecond =
    "import { cookieName } from './session'\n"
    "\n"
    "// One middleware for every route that needs a signed-in user.\n"
    "export function requireUser(req, res, next) {\n"
    "  const user = req.session?.user\n"
    "  if (!user) {\n"
    "    res.clearCookie(cookieName)\n"
    "    return res.redirect('/login?next=' + encodeURIComponent(req.originalUrl))\n"
    "  }\n"
    "  req.user = user\n"
    "  next()\n"
    "}";

}  // namespace

FixtureWorktrees::FixtureWorktrees(const fs::path& dataDirectory, std::shared_ptr<CommandRunner> runner,
                                   std::string git, Environment hostEnvironment)
    : directory_(dataDirectory / "fixture-worktrees"), runner_(std::move(runner)), git_(std::move(git)),
      hostEnvironment_(std::move(hostEnvironment)) {}

asio::awaitable<Result> FixtureWorktrees::run(fs::path folder, std::vector<std::string> arguments) const {
    // The host's environment without any GIT_* variable: under a git hook
    // those would point the seed at another repository's index.
    Environment environment;
    for (const auto& [name, value] : hostEnvironment_)
        if (!name.starts_with("GIT_")) environment.emplace(name, value);
    environment.insert_or_assign("GIT_CONFIG_NOSYSTEM", "1");
    environment.insert_or_assign("GIT_CONFIG_GLOBAL", "/dev/null");
    environment.insert_or_assign("GIT_TERMINAL_PROMPT", "0");
    const auto step = "git " + (arguments.empty() ? std::string() : arguments.front());
    std::vector<std::string> argv = {"-C", folder.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto running = runner_->run(
        CommandRequest(git_, std::move(argv), std::nullopt, gitTimeout, maxOutputBytes, std::move(environment), false));
    auto outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(SeedFailure(outcome.error()));
    if (outcome->status != 0) co_return std::unexpected(SeedFailure(SourceError::commandFailed(step)));
    co_return Result{};
}

Result FixtureWorktrees::write(std::string_view path, std::string_view text) const {
    const auto full = root() / path;
    std::error_code error;
    fs::create_directories(full.parent_path(), error);
    if (error) return std::unexpected(SeedFailure(error));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return std::unexpected(SeedFailure(std::make_error_code(std::errc::io_error)));
    return {};
}

asio::awaitable<Result> FixtureWorktrees::seed() const {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error) co_return std::unexpected(SeedFailure(error));
    const auto origin = (directory_ / "origin.git").string();
    const auto shop = root();

    struct Step {
        enum Kind { git, file, remove } kind;
        fs::path folder;
        std::vector<std::string> arguments;
    };
    const std::vector<Step> steps = {
        {Step::git, directory_, {"init", "-q", "--bare", "-b", "main", origin}},
        {Step::git, directory_, {"init", "-q", "-b", "main", shop.string()}},
        {Step::git, shop, {"config", "user.name", "Nuvik Fixture"}},
        {Step::git, shop, {"config", "user.email", "fixture@nuvik.invalid"}},
        {Step::git, shop, {"config", "commit.gpgsign", "false"}},
        {Step::git, shop, {"config", "core.hooksPath", "/dev/null"}},
        {Step::git, shop, {"config", "remote.origin.url", origin}},
        {Step::git, shop, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"}},
        {Step::file, {}, {"src/middleware/auth.ts", std::string(authFirst)}},
        {Step::file, {}, {"src/legacy/check.ts", std::string(legacyCheck)}},
        {Step::file, {}, {"README.md", std::string(readmeFirst)}},
        {Step::git, shop, {"add", "-A"}},
        {Step::git, shop, {"commit", "-q", "-m", "Initial shop"}},
        {Step::git, shop, {"push", "-q", "origin", "main"}},
        {Step::git, shop, {"remote", "set-head", "origin", "main"}},
        {Step::git, shop, {"switch", "-q", "-c", "feat/auth"}},
        {Step::file, {}, {"README.md", std::string(readmeSecond)}},
        {Step::file, {}, {"docs/auth.md", std::string(docsAuth)}},
        {Step::git, shop, {"add", "-A"}},
        {Step::git, shop, {"commit", "-q", "-m", "Document the auth middleware"}},
        {Step::git, shop, {"push", "-q", "--set-upstream", "origin", "feat/auth"}},
        {Step::file, {}, {"README.md", std::string(readmeThird)}},
        {Step::git, shop, {"commit", "-q", "-am", "Mention session cookies"}},
        {Step::file, {}, {"src/middleware/auth.ts", std::string(authSecond)}},
        {Step::file, {}, {"src/middleware/session.ts", std::string(sessionFile)}},
        {Step::remove, {}, {"src/legacy/check.ts"}},
    };
    for (const auto& step : steps) {
        Result done;
        switch (step.kind) {
        case Step::git: {
            auto running = run(step.folder, step.arguments);
            done = co_await std::move(running);
            break;
        }
        case Step::file:
            done = write(step.arguments[0], step.arguments[1]);
            break;
        case Step::remove:
            if (!fs::remove(shop / step.arguments[0], error))
                done = std::unexpected(
                    SeedFailure(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
            break;
        }
        if (!done) co_return done;
    }
    co_return Result{};
}

std::shared_ptr<const ChangesService> FixtureWorktrees::service(asio::any_io_executor executor) const {
    auto pullRequests = std::make_shared<PullRequestDetailCache>(std::move(executor), std::make_shared<FixtureGhRunner>(),
                                                                 std::make_shared<GitHubLookups>(true), "gh", 30.0);
    return std::make_shared<const ChangesService>(
        runner_, git_, std::move(pullRequests),
        [root = root().string()](const std::string& sessionId) -> std::optional<std::string> {
            if (sessionId == sessionID) return root;
            return std::nullopt;
        },
        ChangesService::Now{}, hostEnvironment_);
}

}  // namespace nuvik::host
