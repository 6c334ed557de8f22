#include "Process/PipeCollector.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace nuvik::host {

namespace asio = boost::asio;

std::shared_ptr<PipeCollector> PipeCollector::make(const asio::any_io_executor& executor, std::size_t limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    auto collector = std::make_shared<PipeCollector>(executor, limit, fds[0], fds[1]);
    collector->readMore();
    return collector;
}

PipeCollector::PipeCollector(const asio::any_io_executor& executor, std::size_t limit, int readEnd, int writeEnd)
    : readEnd_(executor, readEnd), writeEnd_(writeEnd), buffer_(limit) {}

void PipeCollector::setEnd(std::function<void()> end) {
    std::function<void()> earlier;
    {
        std::lock_guard lock(endMutex_);
        earlier = std::exchange(end_, std::move(end));
    }
}

void PipeCollector::shutdown() {
    std::function<void()> dropped;
    {
        std::lock_guard lock(endMutex_);
        dropped = std::exchange(end_, nullptr);
    }
    boost::system::error_code ignored;
    readEnd_.close(ignored);
}

void PipeCollector::readMore() {
    // The pending read holds the collector; closing the descriptor releases it.
    auto self = shared_from_this();
    readEnd_.async_read_some(asio::buffer(chunk_), [self](const boost::system::error_code& error, std::size_t count) {
        if (count > 0) self->buffer_.append(std::string_view(self->chunk_.data(), count));
        if (!error) {
            self->readMore();
        } else if (error != asio::error::operation_aborted && error != asio::error::bad_descriptor) {
            // End of file, or a read error that ends the stream just the same.
            self->ended();
        }
    });
}

void PipeCollector::ended() {
    boost::system::error_code ignored;
    readEnd_.close(ignored);
    buffer_.markEnded();
    std::function<void()> end;
    {
        std::lock_guard lock(endMutex_);
        end = std::exchange(end_, nullptr);
    }
    if (end) end();
}

}  // namespace nuvik::host
