#include "Process/StdinWriter.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>

namespace nuvik::host {

namespace asio = boost::asio;

std::shared_ptr<StdinWriter> StdinWriter::start(const asio::any_io_executor& executor, int writeEnd,
                                                std::string bytes, std::chrono::steady_clock::time_point deadline) {
    auto writer = std::make_shared<StdinWriter>(executor, writeEnd, std::move(bytes), deadline);
    // Start on the executor so that stop() and the writes never overlap.
    asio::dispatch(executor, [writer] {
        if (writer->bytes_.empty()) {
            writer->finish();
            return;
        }
        std::weak_ptr<StdinWriter> weak = writer;
        writer->deadline_.async_wait([weak](const boost::system::error_code& error) {
            if (error) return;
            if (auto self = weak.lock()) self->finish();
        });
        writer->writeMore();
    });
    return writer;
}

StdinWriter::StdinWriter(const asio::any_io_executor& executor, int writeEnd, std::string bytes,
                         std::chrono::steady_clock::time_point deadline)
    : pipe_(executor, writeEnd), deadline_(executor, deadline), bytes_(std::move(bytes)) {}

void StdinWriter::stop() {
    auto self = shared_from_this();
    asio::dispatch(pipe_.get_executor(), [self] { self->finish(); });
}

void StdinWriter::writeMore() {
    if (!pipe_.is_open()) return;
    auto self = shared_from_this();
    pipe_.async_write_some(asio::buffer(bytes_.data() + written_, bytes_.size() - written_),
                           [self](const boost::system::error_code& error, std::size_t count) {
                               self->written_ += count;
                               // Any failure (the reader went, the write end was closed) or a
                               // zero-byte write ends the input here.
                               if (error || count == 0 || self->written_ >= self->bytes_.size()) {
                                   self->finish();
                               } else {
                                   self->writeMore();
                               }
                           });
}

void StdinWriter::finish() {
    boost::system::error_code ignored;
    deadline_.cancel();
    pipe_.close(ignored);
}

}  // namespace nuvik::host
