#pragma once
// Real git repositories in a temporary folder, with a fresh HOME so the
// user's own git configuration never changes what the tests see.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Changes/ChangesService.hpp"
#include "Changes/FileVersion.hpp"
#include "Changes/GitCommand.hpp"
#include "Changes/WorktreeReader.hpp"
#include "Changes/WorktreeWriter.hpp"
#include "Git/GitEnvironment.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::testing {

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a program with exactly `environment`, in `directory`; standard error
// joins standard output.
inline Ran runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                      const std::string& directory, const std::string& input = {}) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(in[1]);
        return {};
    }
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    Ran ran;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

class GitFixture {
public:
    GitFixture() {
        std::filesystem::create_directories(home());
        std::ofstream(home() / ".gitconfig") << "[user]\n\tname = Test\n\temail = test@example.invalid\n"
                                             << "[init]\n\tdefaultBranch = main\n"
                                             << "[advice]\n\tdetachedHead = false\n";
    }

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path home() const { return std::filesystem::path(dir_.path()) / "home"; }

    // The host environment a service is given: the fresh HOME and a plain PATH.
    std::map<std::string, std::string> hostEnvironment() const {
        return {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}, {"GIT_INDEX_FILE", "/nonexistent/index"}};
    }
    std::map<std::string, std::string> gitEnvironment() const {
        return {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"},
                {"GIT_CONFIG_NOSYSTEM", "1"}};
    }

    // git in `repo` (relative to the fixture root); fails the test on error.
    std::string git(const std::string& repo, std::vector<std::string> arguments, const std::string& input = {}) {
        arguments.insert(arguments.begin(), "/usr/bin/git");
        const auto ran = runProgram(arguments, gitEnvironment(), (root() / repo).string(), input);
        EXPECT_EQ(ran.status, 0) << "git " << arguments[1] << " failed: " << ran.out;
        return ran.out;
    }
    Ran tryGit(const std::string& repo, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/git");
        return runProgram(arguments, gitEnvironment(), (root() / repo).string());
    }
    std::string head(const std::string& repo, const std::string& rev = "HEAD") {
        auto out = git(repo, {"rev-parse", rev});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    void write(const std::string& path, const std::string& text) {
        const auto full = root() / path;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(root() / path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A repository with one commit of README.md on main.
    void makeRepo(const std::string& repo) {
        std::filesystem::create_directories(root() / repo);
        git(repo, {"init", "-q"});
        write(repo + "/README.md", "hello\n");
        git(repo, {"add", "README.md"});
        git(repo, {"commit", "-q", "-m", "first"});
    }

    GitCommand command(const std::string& repo) {
        return GitCommand(runner, "/usr/bin/git", (root() / repo).string(),
                          GitEnvironment::make(GitCommand::controls(), hostEnvironment()));
    }
    WorktreeReader reader(const std::string& repo) { return WorktreeReader(command(repo)); }
    WorktreeWriter writer(const std::string& repo) { return WorktreeWriter(reader(repo), temporary()); }
    std::filesystem::path temporary() {
        const auto path = root() / "tmp";
        std::filesystem::create_directories(path);
        return path;
    }

    IoPool pool;
    std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();

private:
    TemporaryDirectory dir_;
};

}  // namespace nuvik::host::testing
