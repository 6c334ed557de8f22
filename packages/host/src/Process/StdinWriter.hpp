#pragma once
// Feeds a child's standard input beside the output capture, so a child that
// prints much before it reads cannot lock its run. Writing stops at the
// deadline or when the reader goes; the write end is closed in every case so
// the child sees the end of its input. Relies on the process-wide SIGPIPE ignore.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nuvik::host {

class StdinWriter : public std::enable_shared_from_this<StdinWriter> {
public:
    // Takes ownership of `writeEnd` and starts writing at once.
    static std::shared_ptr<StdinWriter> start(const boost::asio::any_io_executor& executor, int writeEnd,
                                              std::string bytes, std::chrono::steady_clock::time_point deadline);
    // Stops early and closes the write end.
    void stop();

    StdinWriter(const boost::asio::any_io_executor& executor, int writeEnd, std::string bytes,
                std::chrono::steady_clock::time_point deadline);

private:
    void writeMore();
    void finish();

    boost::asio::posix::stream_descriptor pipe_;
    boost::asio::steady_timer deadline_;
    std::string bytes_;
    std::size_t written_ = 0;
};

}  // namespace nuvik::host
