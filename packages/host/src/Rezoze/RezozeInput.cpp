#include "Rezoze/RezozeInput.hpp"

#include <cerrno>
#include <vector>

#include <sys/socket.h>

#include "Rezoze/RezozeReadiness.hpp"

namespace nuvik::host::RezozeInput {
namespace asio = boost::asio;
namespace {

constexpr std::string_view granted{"\x01G\x00\x00", 4};
constexpr std::string_view written{"\x01T\x00\x00", 4};
constexpr std::string_view failed{"\x01" "F\x00\x00", 4};

}  // namespace

WireError noGrant() {
    return WireError(WireErrorCode::refused, "Tevra did not grant control. Your text was not sent.", true);
}

WireError uncertain() {
    return WireError(WireErrorCode::adapterFailed, "Delivery is unconfirmed. Check the shell before sending again.");
}

std::expected<std::string, WireError> payload(std::string_view text) {
    if (text.size() >= 1024)
        return std::unexpected(
            WireError(WireErrorCode::tooLarge, "Managed shell commands may contain up to 1023 UTF-8 bytes.", true));
    bool refused = text.empty();
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte <= 0x08) || (byte >= 0x0B && byte <= 0x1F) || byte == 0x7F) refused = true;
    }
    if (refused)
        return std::unexpected(
            WireError(WireErrorCode::refused, "Managed Send permits text, tabs and newlines only.", true));
    return std::string(text);
}

asio::awaitable<std::optional<std::string>> receipt(int socket, std::size_t length) {
    const auto deadline = RezozeReadiness::Clock::now() + std::chrono::seconds(2);
    std::string collected;
    std::vector<char> buffer(length);
    while (collected.size() < length) {
        if (RezozeReadiness::Clock::now() >= deadline) co_return std::nullopt;
        const ssize_t n = ::recv(socket, buffer.data(), length - collected.size(), 0);
        if (n > 0) {
            collected.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto waiting = RezozeReadiness::waitReadable({socket}, deadline);
            co_await std::move(waiting);
            continue;
        }
        co_return std::nullopt;
    }
    co_return collected;
}

asio::awaitable<SourceResult<void>> deliver(std::string bytes, int socket, std::function<bool()> isCurrent,
                                            std::function<asio::awaitable<SourceResult<void>>()> verify) {
    auto waitingGrant = receipt(socket, 4);
    auto grant = co_await std::move(waitingGrant);
    if (!grant || *grant != granted || !isCurrent()) co_return std::unexpected(SourceFailure(noGrant()));
    if (verify) {
        auto checking = verify();
        auto checked = co_await std::move(checking);
        if (!checked) co_return std::unexpected(checked.error());
    }
    if (::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        co_return std::unexpected(SourceFailure(WireError(
            WireErrorCode::refused, "Tevra did not receive the complete command. Your text was not sent.", true)));
    auto waitingAnswer = receipt(socket, 4);
    auto answer = co_await std::move(waitingAnswer);
    if (answer && *answer == written) co_return SourceResult<void>{};
    if (answer && *answer == failed)
        co_return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, "Tevra could not write to the shell.", true)));
    co_return std::unexpected(SourceFailure(uncertain()));
}

}  // namespace nuvik::host::RezozeInput
