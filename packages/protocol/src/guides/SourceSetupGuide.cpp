#include "nuvik/guides/SourceSetupGuide.hpp"

namespace nuvik {

// The kitty socket path is kitty's own placeholder in a shared folder; the
// kitty source checks the socket's owner and peer before it uses one.
const SourceSetupGuide& SourceSetupGuide::kitty() {
    static const SourceSetupGuide guide{
        "kitty",
        "Turn on remote control in kitty",
        "kitty lets other programs see and type into its windows only through a remote-control socket, which is off "
        "by default. Nuvik found kitty running without one.",
        {"Open kitty's config file, ~/.config/kitty/kitty.conf (in kitty, Cmd+, opens it; create it if it is missing).",
         "Add the two lines below.",
         "Quit kitty completely and open it again. kitty reads these settings only when it starts."},
        {"allow_remote_control socket-only", "listen_on unix:/tmp/kitty-{kitty_pid}"},
        "socket-only accepts commands only from programs running as you that can open the socket; programs inside "
        "kitty windows cannot use escape codes to control kitty. Nuvik reads windows freely and types only when you "
        "tap. Password mode is not supported: Nuvik sends no password, so kitty refuses it."};
    return guide;
}

const SourceSetupGuide& SourceSetupGuide::cmux() {
    static const SourceSetupGuide guide{
        "cmux",
        "Let Nuvik connect to cmux",
        "cmux accepts control only from processes it started itself (\"cmux processes only\", its default), so it "
        "refuses nuvik-host. Nuvik found cmux running in that mode.",
        {"In cmux, open Settings \u203A Automation.", "Set Socket Control Mode to Automation mode.",
         "If Nuvik does not list your cmux tabs within 15 seconds, quit cmux and open it again."},
        {"\"automation\": { \"socketControlMode\": \"automation\" }"},
        "Automation mode lets other apps running as your Mac user control cmux, not other users (the socket stays "
        "private to you). Do not choose Full open access: it opens cmux to every local user. Nuvik reads your tabs "
        "freely and types only when you tap."};
    return guide;
}

const std::vector<SourceSetupGuide>& SourceSetupGuide::all() {
    static const std::vector<SourceSetupGuide> guides{kitty(), cmux()};
    return guides;
}

std::optional<SourceSetupGuide> SourceSetupGuide::guide(std::string_view sourceId) {
    for (const auto& g : all())
        if (g.sourceId == sourceId) return g;
    return std::nullopt;
}

}  // namespace nuvik
