#include "TerminalInput/TerminalInputCheck.hpp"

#include <exception>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "Registry/SessionRegistry.hpp"
#include "ScreenDialogs/ScreenDialog.hpp"
#include "TerminalInput/InteractiveTerminal.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

const WireError TerminalInputCheck::unavailable{WireErrorCode::refused, "Review the terminal on the Mac before typing.",
                                                true};
const WireError TerminalInputCheck::partial{WireErrorCode::refused,
                                            "Input stopped. Check the draft on the Mac before retrying.", false};

namespace {

// Bound checks by public session id, in binding order.
struct Bindings {
    std::mutex mutex;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, std::pair<std::string, std::weak_ptr<TerminalInputCheck>>> checks;
};

Bindings& bindings() {
    static Bindings shared;
    return shared;
}

void unbind(std::uint64_t token) {
    if (token == 0) return;
    auto& all = bindings();
    std::lock_guard lock(all.mutex);
    all.checks.erase(token);
}

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

std::exception_ptr cancellation() {
    return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
}

}  // namespace

TerminalInputCheck::Binding::Binding(Binding&& other) noexcept : token_(std::exchange(other.token_, 0)) {}

TerminalInputCheck::Binding& TerminalInputCheck::Binding::operator=(Binding&& other) noexcept {
    if (this != &other) {
        unbind(token_);
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

TerminalInputCheck::Binding::~Binding() { unbind(token_); }

TerminalInputCheck::TerminalInputCheck(std::shared_ptr<SessionRegistry> registry, std::string session,
                                       VerifyRecipient verifyRecipient)
    : registry_(std::move(registry)), session_(std::move(session)), verifyRecipient_(std::move(verifyRecipient)) {}

bool TerminalInputCheck::attempted() const {
    std::lock_guard lock(mutex_);
    return attempted_;
}

void TerminalInputCheck::markAttempted() {
    std::lock_guard lock(mutex_);
    attempted_ = true;
}

TerminalInputCheck::Binding TerminalInputCheck::bind() {
    auto& all = bindings();
    std::lock_guard lock(all.mutex);
    const std::uint64_t token = all.nextToken++;
    all.checks.emplace(token, std::make_pair(session_, weak_from_this()));
    return Binding(token);
}

std::string TerminalInputCheck::publicID(std::string_view sourceID, std::string_view rawID) {
    const std::string prefix = std::string(sourceID) + ":";
    if (rawID.starts_with(prefix)) return std::string(rawID);
    return prefix + std::string(rawID);
}

asio::awaitable<SourceResult<void>> TerminalInputCheck::verify(std::string sessionID) {
    std::vector<std::shared_ptr<TerminalInputCheck>> bound;
    {
        auto& all = bindings();
        std::lock_guard lock(all.mutex);
        for (const auto& [token, entry] : all.checks)
            if (entry.first == sessionID)
                if (auto check = entry.second.lock()) bound.push_back(std::move(check));
    }
    for (const auto& check : bound) {
        auto checking = check->check(false, nullptr);
        auto checked = co_await std::move(checking);
        if (!checked) co_return checked;
    }
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> TerminalInputCheck::screenText(std::shared_ptr<InteractiveTerminal> terminal,
                                                                   std::optional<std::string>& screen) {
    if (terminal) {
        auto reading = terminal->inputScreen();
        auto read = co_await std::move(reading);
        if (!read) co_return std::unexpected(std::move(read.error()));
        if (read->has_value()) {
            screen = std::move(**read);
            co_return SourceResult<void>{};
        }
    }
    auto routing = registry_->route(session_, SessionCapabilities{});
    auto route = co_await std::move(routing);
    if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
    auto reading = route->source->inputScreen(route->rawID);
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    screen = std::move(*read);
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> TerminalInputCheck::check(bool adapterReadsScreen,
                                                              std::shared_ptr<InteractiveTerminal> terminal) {
    // Keeps the check alive while it runs, whoever holds it.
    auto self = shared_from_this();
    std::optional<SourceFailure> failure;
    std::exception_ptr thrown;
    try {
        do {
            if (verifyRecipient_) {
                auto verifying = verifyRecipient_(true);
                auto verified = co_await std::move(verifying);
                if (!verified) {
                    failure = std::move(verified.error());
                    break;
                }
            }
            auto requiring = registry_->requireUnpromptedInput(session_);
            auto unprompted = co_await std::move(requiring);
            if (!unprompted) {
                failure = std::move(unprompted.error());
                break;
            }
            if (adapterReadsScreen) {
                auto asking = isCancelled();
                if (co_await std::move(asking)) {
                    thrown = cancellation();
                    break;
                }
                markAttempted();
                co_return SourceResult<void>{};
            }
            std::optional<std::string> screen;
            auto reading = screenText(terminal, screen);
            auto read = co_await std::move(reading);
            if (!read) {
                failure = std::move(read.error());
                break;
            }
            if (auto clear = requireClear(screen); !clear) {
                failure = std::move(clear.error());
                break;
            }
            if (verifyRecipient_) {
                auto verifying = verifyRecipient_(false);
                auto verified = co_await std::move(verifying);
                if (!verified) {
                    failure = std::move(verified.error());
                    break;
                }
            }
            // The registry may have published a prompt while the screen was read.
            if (!registry_->isUnprompted(session_)) {
                failure = SourceFailure(unavailable);
                break;
            }
            auto asking = isCancelled();
            if (co_await std::move(asking)) {
                thrown = cancellation();
                break;
            }
            markAttempted();
            co_return SourceResult<void>{};
        } while (false);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (attempted()) co_return std::unexpected(SourceFailure(partial));
    if (thrown) std::rethrow_exception(thrown);
    co_return std::unexpected(std::move(*failure));
}

SourceResult<void> TerminalInputCheck::requireClear(const std::optional<std::string>& screen) {
    if (!screen || screen->size() >= maxScreenBytes) return std::unexpected(SourceFailure(unavailable));
    if (ScreenDialog::blocksTerminalInput(stripCSI(*screen))) return std::unexpected(SourceFailure(unavailable));
    return {};
}

std::string TerminalInputCheck::stripCSI(std::string_view text) {
    if (text.find('\x1b') == std::string_view::npos) return std::string(text);
    std::string kept;
    kept.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x30 &&
                   static_cast<unsigned char>(text[j]) <= 0x3f)
                ++j;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                   static_cast<unsigned char>(text[j]) <= 0x2f)
                ++j;
            if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x40 &&
                static_cast<unsigned char>(text[j]) <= 0x7e) {
                i = j + 1;
                continue;
            }
        }
        kept.push_back(text[i]);
        ++i;
    }
    if (!text::isValidUTF8(kept)) return std::string(text);
    return kept;
}

}  // namespace nuvik::host
