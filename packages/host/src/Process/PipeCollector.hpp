#pragma once
// Reads one output stream of a child into a CappedBuffer without ever making
// the child wait: bytes beyond the cap are still read, then dropped.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "Platform/FileDescriptor.hpp"
#include "Process/CappedBuffer.hpp"

namespace nuvik::host {

class PipeCollector : public std::enable_shared_from_this<PipeCollector> {
public:
    // Creates the pipe and starts reading at once; read events run on `executor`.
    // Nothing when the pipe cannot be created.
    static std::shared_ptr<PipeCollector> make(const boost::asio::any_io_executor& executor, std::size_t limit);

    // The end handed to the child. The host must drop its copy after the launch,
    // or the end of the stream is never seen.
    int writeEnd() const { return writeEnd_.get(); }
    void closeWriteEnd() { writeEnd_.close(); }

    // Replaces any earlier end step; it runs at most once, when the stream ends.
    void setEnd(std::function<void()> end);
    CappedBuffer::Snapshot snapshot() const { return buffer_.snapshot(); }
    // Stops reading and drops the end step, so late events find nothing to call.
    void shutdown();

    PipeCollector(const boost::asio::any_io_executor& executor, std::size_t limit, int readEnd, int writeEnd);

private:
    void readMore();
    void ended();

    boost::asio::posix::stream_descriptor readEnd_;
    FileDescriptor writeEnd_;
    CappedBuffer buffer_;
    std::mutex endMutex_;
    std::function<void()> end_;
    std::array<char, 32 * 1024> chunk_;
};

}  // namespace nuvik::host
