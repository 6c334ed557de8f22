#pragma once
// The guard every keystroke typed for a client passes: no typing while a
// dialog or permission prompt owns the agent's input line, or once the
// session is gone; and after some input went through, any later refusal says
// that input stopped, because the prompt may hold a half-typed draft.
//
// Whoever accepts a write binds a check to the session for the length of the
// write. C++ coroutines have no task-local values and the write reaches the
// source through other services' strands, so the binding is kept per public
// session id: the typing code asks `verify` with the session it types into
// and every check bound to that session must pass.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class InteractiveTerminal;
class SessionRegistry;

class TerminalInputCheck : public std::enable_shared_from_this<TerminalInputCheck> {
public:
    // Proves the session's recipient is still the one the user acted on; the
    // flag is true before the screen is read and false after.
    using VerifyRecipient = std::function<boost::asio::awaitable<SourceResult<void>>(bool beforeScreen)>;

    // A screen this long or longer is refused rather than scanned.
    static constexpr std::size_t maxScreenBytes = 3 * 65'536;

    static const WireError unavailable;
    static const WireError partial;

    // Keeps a check bound to its session until destroyed.
    class Binding {
    public:
        Binding() = default;
        Binding(Binding&& other) noexcept;
        Binding& operator=(Binding&& other) noexcept;
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
        ~Binding();

    private:
        friend class TerminalInputCheck;
        explicit Binding(std::uint64_t token) : token_(token) {}
        std::uint64_t token_ = 0;
    };

    TerminalInputCheck(std::shared_ptr<SessionRegistry> registry, std::string session,
                       VerifyRecipient verifyRecipient = {});

    const std::string& session() const { return session_; }
    // True once a check of this write passed.
    bool attempted() const;

    // `adapterReadsScreen`: the caller judges the screen itself. A cancelled
    // task fails with boost::system::system_error (operation_aborted), or
    // with `partial` once input went through.
    boost::asio::awaitable<SourceResult<void>> check(bool adapterReadsScreen,
                                                     std::shared_ptr<InteractiveTerminal> terminal = nullptr);

    // Binds this check to its session.
    Binding bind();

    // The checks bound to the public session id, each run without a
    // terminal; passes at once when none is bound.
    static boost::asio::awaitable<SourceResult<void>> verify(std::string sessionID);
    // The public id of a source's raw session id, as the registry forms it.
    static std::string publicID(std::string_view sourceID, std::string_view rawID);

    // Refuses no screen, a screen of maxScreenBytes or more, and one where a
    // dialog owns the input line.
    static SourceResult<void> requireClear(const std::optional<std::string>& screen);
    // The text without its CSI escape sequences; unchanged when that would
    // not be UTF-8.
    static std::string stripCSI(std::string_view text);

private:
    boost::asio::awaitable<SourceResult<void>> screenText(std::shared_ptr<InteractiveTerminal> terminal,
                                                           std::optional<std::string>& screen);
    void markAttempted();

    std::shared_ptr<SessionRegistry> registry_;
    std::string session_;
    VerifyRecipient verifyRecipient_;
    mutable std::mutex mutex_;
    bool attempted_ = false;
};

}  // namespace nuvik::host
