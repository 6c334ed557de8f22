#include "Rezoze/RezozeSize.hpp"

#include <sys/socket.h>

#include "Rezoze/RezozeInput.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

RezozeSize::RezozeSize(RezozeHandle handle, RezozeDirectory directory, RezozeDirectory::Endpoint endpoint,
                       std::string name)
    : handle_(std::move(handle)), directory_(std::move(directory)), endpoint_(std::move(endpoint)), name_(std::move(name)) {}

asio::awaitable<SourceResult<void>> RezozeSize::resize(int columns, int rows) {
    auto expired = [] { return SourceResult<void>(std::unexpected(SourceFailure(SizeControlError::expired()))); };
    // A keeper replaced under the grant gets nothing.
    if (!handle_ || !handle_->valid() || !directory_.contains(endpoint_, name_)) co_return expired();
    const char request[4] = {'\x01', 'R', static_cast<char>(static_cast<unsigned char>(columns)),
                             static_cast<char>(static_cast<unsigned char>(rows))};
    if (::send(handle_->get(), request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        co_return expired();
    auto waiting = RezozeInput::receipt(handle_->get(), 4);
    auto answer = co_await std::move(waiting);
    if (!answer || *answer != std::string_view("\x01T\x00\x00", 4)) co_return expired();
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
