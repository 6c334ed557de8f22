#pragma once
// One run of the real command runner: the child, its pipes, its timers and the
// one-time delivery of the outcome. Every event of a run (the child's exit, the
// pipes' reads, the timers) comes through the run's own strand, which stands
// for the lock around its state; runs share nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Process/CommandRunner.hpp"

#include <sys/types.h>

namespace nuvik::host {

class PipeCollector;
class StdinWriter;

class ProcessRun : public std::enable_shared_from_this<ProcessRun> {
public:
    enum class Phase { running, timingOut, done };

    // How long output may still drain after the child exited.
    static constexpr std::chrono::milliseconds drainLimit{500};
    // The wait between the polite stop, the forced kill and giving up.
    static constexpr std::chrono::seconds signalGrace{1};

    using Finished = std::function<void(CommandOutcome)>;

    ProcessRun(const boost::asio::any_io_executor& executor, CommandRequest request, Finished finished);
    ~ProcessRun();

    // Launches the child on the run's strand; `finished` is called exactly once.
    void start();

private:
    void launch();
    void watchExit();
    void childExited();
    void pipeEnded();
    void deadlinePassed();
    void escalate();
    void completeWithOutput();
    void complete(CommandOutcome outcome);
    void signal(int number);

    CommandRequest request_;
    std::string name_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<PipeCollector> out_;
    std::shared_ptr<PipeCollector> err_;
    std::shared_ptr<StdinWriter> stdinWriter_;
    boost::asio::posix::stream_descriptor exitWatch_;
    pid_t pid_ = -1;
    // State; touched on the strand only.
    Phase phase_ = Phase::running;
    bool exited_ = false;
    int openPipes_ = 2;
    int status_ = 0;
    boost::asio::steady_timer deadlineTimer_;
    boost::asio::steady_timer graceTimer_;
    boost::asio::steady_timer drainTimer_;
    Finished finished_;
};

}  // namespace nuvik::host
