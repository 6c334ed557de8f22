#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Keeper.hpp"
#include "Peer/PeerIdentity.hpp"

#ifndef NUVIK_KEEPER_FIXTURE_SCRIPT
#error "NUVIK_KEEPER_FIXTURE_SCRIPT must name the fixture script"
#endif

extern char** environ;

namespace nuvik::keeper {
namespace {

constexpr const char* kSocketName = "rezoze.v1";
constexpr const char* kHistoryLink = "history.v1";

std::optional<std::string> currentDirectory() {
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

bool isDirectoryPrivate(const char* path, uid_t owner) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when set and private, else $TMPDIR, else /tmp.
std::string userTemporaryFolder() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isDirectoryPrivate(runtime, ::geteuid())) return runtime;
    const char* tmp = ::getenv("TMPDIR");
    if (tmp && tmp[0] == '/') return tmp;
    return "/tmp";
}

bool executable(const std::string& path) { return !path.empty() && path[0] == '/' && ::access(path.c_str(), X_OK) == 0; }

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The shell that runs a resumed program: the user's login shell when it is
// bash or zsh (the resume script needs `exec -a`), else bash, else zsh.
std::optional<std::string> resumeShell(const struct passwd* pw) {
    if (pw && pw->pw_shell) {
        std::string shell = pw->pw_shell;
        std::string name = baseName(shell);
        if ((name == "bash" || name == "zsh") && executable(shell)) return shell;
    }
    if (executable("/bin/bash")) return std::string("/bin/bash");
    if (executable("/bin/zsh")) return std::string("/bin/zsh");
    return std::nullopt;
}

bool validManagedShell(const std::string& shell) { return shell == "/bin/bash" || shell == "/bin/zsh"; }

bool becomeSessionLeader() { return ::getpgrp() == ::getpid() || ::setsid() >= 0; }

bool sessionDirectoryName(const std::string& name) {
    std::size_t digits;
    if (name.starts_with("r-")) digits = 10;
    else if (name.starts_with("s-")) digits = 24;
    else return false;
    if (name.size() != 2 + digits) return false;
    for (std::size_t i = 2; i < name.size(); ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::int64_t monotonicMs() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Keeper::Keeper(Invocation invocation, KeeperServices services)
    : inv_(std::move(invocation)), services_(std::move(services)) {
    // Fixed at start: a keeper file replaced while the session runs must not
    // change which host is admitted.
    admission_ = std::make_unique<HostAdmission>(peer::siblingExecutable("nuvik-host"), peer::ownExecutable());
}

Keeper::~Keeper() {
    for (int i = 0; i < kViewers; ++i) closeViewer(i);
    if (master_ >= 0) ::close(master_);
    if (listener_ >= 0) ::close(listener_);
}

bool Keeper::prepareLogin(const std::string& shell, bool setHome) {
    const struct passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_name || !pw->pw_dir || pw->pw_dir[0] != '/') return false;
    std::string tmp = userTemporaryFolder();
    if (tmp.empty() || tmp.size() > 1024) return false;
    user_ = std::string("USER=") + pw->pw_name;
    logname_ = std::string("LOGNAME=") + pw->pw_name;
    shellEnv_ = "SHELL=" + shell;
    tmpdir_ = "TMPDIR=" + tmp;
    if (user_.size() >= 261 || logname_.size() >= 264 || shellEnv_.size() >= 1030 || tmpdir_.size() >= 1031) return false;
    if (setHome) {
        std::string home = pw->pw_dir;
        if (home.size() >= 1024) return false;
        home_ = "HOME=" + home;
    }
    return true;
}

bool Keeper::startVariant() {
    using Form = Invocation::Form;
    switch (inv_.form) {
        case Form::fixture:
            return start(false, {}, std::nullopt);
        case Form::shell:
        case Form::managedPlain:
            return start(false, {}, std::nullopt);
        case Form::managedDirectory:
        case Form::managedCommand:
            if (!validManagedShell(inv_.shell)) return false;
            if (inv_.directory.empty() || inv_.directory[0] != '/' || inv_.directory.size() >= 1024) return false;
            if (inv_.form == Form::managedCommand && (inv_.arguments.empty() || !inv_.arguments[0].starts_with("/")))
                return false;
            if (!becomeSessionLeader()) return false;
            return start(true, inv_.shell, inv_.directory);
        case Form::resume:
            if (!inv_.directory.starts_with("/") || !inv_.executable.starts_with("/")) return false;
            if (!becomeSessionLeader()) return false;
            return start(true, inv_.executable, inv_.directory);
        default:
            return false;
    }
}

bool Keeper::start(bool login, const std::string& shellOrExecutable, const std::optional<std::string>& directory) {
    using Form = Invocation::Form;
    int report[2] = {-1, -1};
    auto fail = [&] {
        if (report[0] >= 0) ::close(report[0]);
        if (report[1] >= 0) ::close(report[1]);
        finishSession();
        return false;
    };

    // 1. Home and login strings.
    if (inv_.form == Form::resume) {
        if (const char* resumeHome = ::getenv("NUVIK_REZOZE_RESUME_HOME")) {
            if (std::strlen(resumeHome) >= 1024) return fail();
            home_ = std::string("HOME=") + resumeHome;
        } else {
            auto cwd = currentDirectory();
            if (!cwd || cwd->size() >= 1024) return fail();
            home_ = "HOME=" + *cwd;
        }
        auto shell = resumeShell(::getpwuid(::getuid()));
        if (!shell) return fail();
        loginShell_ = *shell;
        if (!prepareLogin(loginShell_, false)) return fail();
    } else if (login) {
        loginShell_ = shellOrExecutable;
        if (!prepareLogin(loginShell_, true)) return fail();
    } else if (inv_.form != Form::fixture) {
        auto cwd = currentDirectory();
        if (!cwd || cwd->size() >= 1024) return fail();
        home_ = "HOME=" + *cwd;
    }
    // 2.
    if (inv_.form != Form::fixture) {
        initialHome_ = "NUVIK_REZOZE_INITIAL_HOME=" + home_.substr(5);
        services_.resume->setHome(home_.substr(5));
    }

    // 3. The session directory is private to the user.
    struct stat dir {};
    if (::stat(".", &dir) != 0 || dir.st_uid != ::getuid() || (dir.st_mode & 07777) != 0700) return fail();
    ::umask(077);

    // 4. The listening socket.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return fail();
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocketName);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail();
    socketBound_ = true;
    if (::chmod(kSocketName, 0600) != 0 || ::listen(listener_, 4) != 0) return fail();

    // 5. The emulator and the history link.
    terminal_ = Terminal::create(kInitialColumns, kInitialRows, *services_.history);
    if (!terminal_) return fail();
    if (::link(kSocketName, kHistoryLink) != 0) return fail();
    historyLinked_ = true;

    // 6. The exec report of forms that name a directory.
    const bool reports = directory.has_value();
    if (reports && ::pipe2(report, O_CLOEXEC) != 0) return fail();

    // The child's vectors are built before the fork.
    struct winsize size {};
    size.ws_row = kInitialRows;
    size.ws_col = kInitialColumns;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return fail();
    if (pid == 0) {
        if (report[0] >= 0) ::close(report[0]);
        runChild(report[1]);
    }
    master_ = master;
    child_ = pid;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    services_.resume->setSession(master_, child_);

    if (reports) {
        ::close(report[1]);
        report[1] = -1;
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        report[0] = -1;
        if (n == 0) {
            char running = 0x01;
            (void)!::write(STDOUT_FILENO, &running, 1);
            // Standard output is closed for the launcher; /dev/null keeps the
            // number from being reused by a socket.
            int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::close(null);
            } else {
                ::close(STDOUT_FILENO);
            }
            return true;
        }
        if (n == 1 && byte == 'F' && inv_.form == Form::resume) (void)!::write(STDOUT_FILENO, "F", 1);
        return fail();
    }
    return true;
}

void Keeper::childFailed(int reportFd) {
    if (reportFd >= 0) (void)!::write(reportFd, "F", 1);
    ::_exit(127);
}

void Keeper::runChild(int reportFd) {
    using Form = Invocation::Form;
    if (listener_ >= 0) ::close(listener_);
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string path;
    auto addOptional = [&](const std::optional<std::string>& entry) {
        if (entry) env.push_back(*entry);
    };
    auto loginEnvironment = [&] {
        env = {home_, user_, logname_, shellEnv_, tmpdir_, "TERM=xterm-256color"};
        addOptional(services_.resume->tokenEnv());
        addOptional(services_.resume->paneEnv());
        env.push_back(initialHome_);
        for (char** e = environ; e && *e && env.size() < 47; ++e) {
            std::string_view entry(*e);
            if (entry.starts_with("LANG=") || entry.starts_with("LC_") || entry.starts_with("ZDOTDIR="))
                env.emplace_back(entry);
        }
    };
    const std::string loginName = "-" + baseName(loginShell_);

    switch (inv_.form) {
        case Form::fixture:
            path = "/bin/bash";
            args = {"bash", "--noprofile", "--norc", NUVIK_KEEPER_FIXTURE_SCRIPT};
            env = {"PATH=/bin:/usr/bin", "TERM=xterm-256color", "LC_ALL=C"};
            break;
        case Form::shell:
        case Form::managedPlain:
            path = "/bin/bash";
            args = {"bash", "--noprofile", "--norc", "--noediting", "-i"};
            env = {home_, "PATH=/bin:/usr/bin", "TERM=xterm-256color", "LC_ALL=C", "HISTFILE=/dev/null", "PS1=tevra$ ",
                   "BASH_SILENCE_DEPRECATION_WARNING=1"};
            addOptional(services_.resume->tokenEnv());
            addOptional(services_.resume->paneEnv());
            env.push_back(initialHome_);
            break;
        case Form::managedDirectory:
            if (::chdir(inv_.directory.c_str()) != 0) childFailed(reportFd);
            path = inv_.shell;
            args = {inv_.shell == "/bin/zsh" ? "-zsh" : "-bash"};
            loginEnvironment();
            break;
        case Form::managedCommand: {
            if (::chdir(inv_.directory.c_str()) != 0) childFailed(reportFd);
            path = inv_.shell;
            std::string name = inv_.shell == "/bin/zsh" ? "-zsh" : "-bash";
            args = {name, "-i", "-c", "exec \"$@\"", name};
            args.insert(args.end(), inv_.arguments.begin(), inv_.arguments.end());
            loginEnvironment();
            break;
        }
        case Form::resume:
            if (!services_.resume->enterDirectory(inv_.directory, inv_.executable)) childFailed(reportFd);
            path = loginShell_;
            args = {loginName, "-i", "-c", "p=$1; shift; exec -a \"$1\" \"$p\" \"${@:2}\"", loginName, inv_.executable};
            args.insert(args.end(), inv_.arguments.begin(), inv_.arguments.end());
            loginEnvironment();
            break;
        default:
            childFailed(reportFd);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    childFailed(reportFd);
}

int Keeper::finishSession() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    int status = 1;
    if (child_ > 0) {
        int raw = 0;
        pid_t waited;
        do {
            waited = ::waitpid(child_, &raw, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == child_) {
            if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
            else if (WIFSIGNALED(raw)) status = 128 + WTERMSIG(raw);
        }
        child_ = -1;
    }
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    if (historyLinked_) {
        struct stat link {}, socket {};
        if (::lstat(kHistoryLink, &link) == 0 && ::lstat(kSocketName, &socket) == 0 && link.st_dev == socket.st_dev &&
            link.st_ino == socket.st_ino)
            ::unlink(kHistoryLink);
        historyLinked_ = false;
    }
    services_.history->release();
    // Only a socket this keeper bound is removed: a failed start must not
    // take away the socket of a keeper already serving the directory.
    if (socketBound_) {
        ::unlink(kSocketName);
        socketBound_ = false;
    }
    terminal_.reset();
    return status;
}

void Keeper::removeSessionDirectory() {
    auto cwd = currentDirectory();
    if (!cwd) return;
    if (!sessionDirectoryName(baseName(*cwd))) return;
    struct stat here {}, named {};
    if (::stat(".", &here) != 0 || ::lstat(cwd->c_str(), &named) != 0) return;
    if (here.st_dev != named.st_dev || here.st_ino != named.st_ino) return;
    ::rmdir(cwd->c_str());
}

int Keeper::run() {
    using Form = Invocation::Form;
    const bool fixture = inv_.form == Form::fixture;
    if (!services_.history->reserve()) return 2;
    if (!fixture && !services_.resume->open()) return 1;
    if (inv_.form == Form::resume && !services_.resume->tokenEnv()) {
        services_.resume->close(false);
        return 1;
    }
    if (!startVariant()) {
        services_.resume->close(false);
        return 1;
    }
    if (!fixture) services_.history->openStore();
    int loop = runObserved();
    int status = finishSession();
    services_.resume->close(status == 0);
    services_.history->closeStore();
    int exitStatus = loop == 0 ? (fixture ? 0 : status) : 1;
    if (inv_.form == Form::managedDirectory || inv_.form == Form::managedCommand) removeSessionDirectory();
    return exitStatus;
}

int keeperMain(const std::vector<std::string>& argv) {
    auto invocation = parseCommandLine(argv);
    if (!invocation) {
        ssize_t n;
        do {
            n = ::write(STDERR_FILENO, kUsageText.data(), kUsageText.size());
        } while (n < 0 && errno == EINTR);
        return 2;
    }
    if (invocation->form == Invocation::Form::verifyPeer) return verifyPeerMain();
    auto services = makeKeeperServices();
    if (invocation->form == Invocation::Form::readHistory) {
        auto pid = parseRezozePid(invocation->pidText);
        if (!pid) return 2;
        if (*pid <= 0) return 1;
        return services.history->readStored(static_cast<pid_t>(*pid));
    }
    Keeper keeper(std::move(*invocation), std::move(services));
    return keeper.run();
}

}  // namespace nuvik::keeper
