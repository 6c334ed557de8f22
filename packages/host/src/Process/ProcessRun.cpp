#include "Process/ProcessRun.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/post.hpp>

#include "Platform/ChildSignals.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandEnvironment.hpp"
#include "Process/PipeCollector.hpp"
#include "Process/StdinWriter.hpp"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvik::host {

namespace asio = boost::asio;

namespace {

constexpr std::size_t standardErrorCap = 65'536;

// Straight system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void sendSignal(int pidfd, int number) { ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0); }

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (timeout <= std::chrono::nanoseconds::zero()) return now;
    // A time-out near the limit of the count would overflow the clock.
    if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Owns the spawn attribute objects for the length of one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ProcessRun::ProcessRun(const asio::any_io_executor& executor, CommandRequest request, Finished finished)
    : request_(std::move(request)),
      name_(commandName(request_.executable)),
      strand_(asio::make_strand(executor)),
      exitWatch_(strand_),
      deadlineTimer_(strand_),
      graceTimer_(strand_),
      drainTimer_(strand_),
      finished_(std::move(finished)) {}

ProcessRun::~ProcessRun() = default;

void ProcessRun::start() {
    auto self = shared_from_this();
    asio::post(strand_, [self] { self->launch(); });
}

void ProcessRun::launch() {
    auto self = shared_from_this();
    // Only a full path is run: a relative one would be found from the working
    // directory, which may be a folder someone else controls.
    if (request_.executable.empty() || request_.executable.front() != '/') {
        complete(std::unexpected(CommandRunnerError::launchFailed(name_)));
        return;
    }
    out_ = PipeCollector::make(strand_, request_.maxOutputBytes);
    err_ = PipeCollector::make(strand_, std::min(request_.maxOutputBytes, standardErrorCap));
    FileDescriptor stdinRead;
    FileDescriptor stdinWrite;
    if (request_.stdin_) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            stdinRead = FileDescriptor(fds[0]);
            stdinWrite = FileDescriptor(fds[1]);
        }
    }
    if (!out_ || !err_ || (request_.stdin_ && !stdinRead.valid())) {
        complete(std::unexpected(CommandRunnerError::launchFailed(name_)));
        return;
    }
    // The end steps hold the run until it completes.
    out_->setEnd([self] { self->pipeEnded(); });
    err_->setEnd([self] { self->pipeEnded(); });

    std::vector<std::string> environment = CommandEnvironment::forChild(request_, PlatformProcess::environment());
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments;
    arguments.reserve(request_.arguments.size() + 1);
    arguments.push_back(request_.executable);
    arguments.insert(arguments.end(), request_.arguments.begin(), request_.arguments.end());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawned = 0;
    {
        SpawnSetup setup;
        if (stdinRead.valid()) {
            posix_spawn_file_actions_adddup2(&setup.actions, stdinRead.get(), STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, out_->writeEnd(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, err_->writeEnd(), STDERR_FILENO);
        if (request_.currentDirectory)
            posix_spawn_file_actions_addchdir_np(&setup.actions, request_.currentDirectory->c_str());
        // The child holds its three streams and nothing else of ours.
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
        ChildSignals::setDefaults(setup.attributes);
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        spawned = ::posix_spawn(&pid, request_.executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                envp.data());
    }
    // Drop our copies of the child's ends, or the end of output is never seen.
    out_->closeWriteEnd();
    err_->closeWriteEnd();
    stdinRead.close();
    if (spawned != 0) {
        complete(std::unexpected(CommandRunnerError::launchFailed(name_)));
        return;
    }
    pid_ = pid;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        // Without a handle on its exit the child cannot be run to the rules.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        complete(std::unexpected(CommandRunnerError::launchFailed(name_)));
        return;
    }
    exitWatch_.assign(pidfd);
    watchExit();

    const auto deadline = deadlineAfter(request_.timeout);
    if (stdinWrite.valid()) stdinWriter_ = StdinWriter::start(strand_, stdinWrite.release(), *request_.stdin_, deadline);
    std::weak_ptr<ProcessRun> weak = self;
    deadlineTimer_.expires_at(deadline);
    deadlineTimer_.async_wait([weak](const boost::system::error_code& error) {
        if (error) return;
        if (auto run = weak.lock()) run->deadlinePassed();
    });
}

void ProcessRun::watchExit() {
    // The exit watch holds the run; after completion it stays only to reap.
    auto self = shared_from_this();
    exitWatch_.async_wait(asio::posix::stream_descriptor::wait_read, [self](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted) return;
        self->childExited();
    });
}

void ProcessRun::childExited() {
    int raw = 0;
    const pid_t reaped = ::waitpid(pid_, &raw, WNOHANG);
    if (reaped == 0) {
        watchExit();
        return;
    }
    if (reaped == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
    } else {
        // Reaped elsewhere: the status is unknown and must not read as success.
        status_ = -1;
    }
    exited_ = true;
    boost::system::error_code ignored;
    exitWatch_.close(ignored);
    switch (phase_) {
    case Phase::running:
        if (openPipes_ == 0) {
            completeWithOutput();
        } else {
            // A grandchild holding an output open delays the result this long at most.
            std::weak_ptr<ProcessRun> weak = shared_from_this();
            drainTimer_.expires_after(drainLimit);
            drainTimer_.async_wait([weak](const boost::system::error_code& error) {
                if (error) return;
                if (auto run = weak.lock()) run->completeWithOutput();
            });
        }
        break;
    case Phase::timingOut:
        complete(std::unexpected(CommandRunnerError::timedOut(name_)));
        break;
    case Phase::done:
        break;
    }
}

void ProcessRun::pipeEnded() {
    --openPipes_;
    if (openPipes_ == 0 && exited_ && phase_ == Phase::running) completeWithOutput();
}

void ProcessRun::deadlinePassed() {
    if (phase_ != Phase::running || exited_) return;
    phase_ = Phase::timingOut;
    signal(SIGTERM);
    std::weak_ptr<ProcessRun> weak = shared_from_this();
    graceTimer_.expires_after(signalGrace);
    graceTimer_.async_wait([weak](const boost::system::error_code& error) {
        if (error) return;
        if (auto run = weak.lock()) run->escalate();
    });
}

void ProcessRun::escalate() {
    if (phase_ != Phase::timingOut) return;
    signal(SIGKILL);
    std::weak_ptr<ProcessRun> weak = shared_from_this();
    graceTimer_.expires_after(signalGrace);
    graceTimer_.async_wait([weak](const boost::system::error_code& error) {
        if (error) return;
        if (auto run = weak.lock()) run->complete(std::unexpected(CommandRunnerError::timedOut(run->name_)));
    });
}

void ProcessRun::signal(int number) {
    // Through the pidfd: only this child, never its group, and never a reused pid.
    if (exitWatch_.is_open()) sendSignal(exitWatch_.native_handle(), number);
}

void ProcessRun::completeWithOutput() {
    if (phase_ != Phase::running) return;
    const auto out = out_->snapshot();
    const auto err = err_->snapshot();
    CommandResult result;
    result.status = status_;
    result.stdout_ = out.data;
    result.stderr_ = err.data;
    // Whether standard error ended is not consulted.
    result.truncated = out.truncated || err.truncated || !out.ended;
    complete(std::move(result));
}

void ProcessRun::complete(CommandOutcome outcome) {
    if (phase_ == Phase::done) return;
    phase_ = Phase::done;
    deadlineTimer_.cancel();
    graceTimer_.cancel();
    drainTimer_.cancel();
    if (out_) out_->shutdown();
    if (err_) err_->shutdown();
    out_.reset();
    err_.reset();
    if (stdinWriter_) stdinWriter_->stop();
    stdinWriter_.reset();
    auto finished = std::exchange(finished_, nullptr);
    if (finished) finished(std::move(outcome));
}

}  // namespace nuvik::host
