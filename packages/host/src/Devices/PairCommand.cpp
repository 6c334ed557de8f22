#include "Devices/PairCommand.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <signal.h>

#include <fmt/format.h>

#include "Config/HostPortRecord.hpp"
#include "Devices/PairingQR.hpp"

namespace nuvik::host::PairCommand {

bool processRuns(std::int32_t pid) {
    if (pid < 1) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string shortTimeOfDay(Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(date));
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return DateCoding::format(date);
    char text[16] = {};
    if (std::strftime(text, sizeof text, "%H:%M", &local) == 0) return DateCoding::format(date);
    return text;
}

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::expected<int, std::string> run(const std::optional<std::string>& url, const Context& context) {
    if (auto made = SecureFile::ensureDirectory(context.dataDirectory); !made) return std::unexpected(made.error().message);

    const auto record = HostPortRecord::read(context.dataDirectory);
    const bool running = record && context.processRuns && context.processRuns(record->pid);
    if (!running && url) {
        context.printError(
            "The host is not running, so no pairing code was created. In Nuvik Dadovedov, open Local Host Setup, "
            "enable the host, and choose Check iPhone Setup again.");
        return 1;
    }
    const int livePort = running ? record->port : context.configuredPort;

    const TailnetRoutes routes = context.tailnet ? context.tailnet(livePort, context.dataDirectory) : TailnetRoutes{};
    std::optional<std::string> endpoint;
    if (url) {
        // Exactly as given: a URL that differs in case is another route.
        if (std::find(routes.urls.begin(), routes.urls.end(), *url) == routes.urls.end()) {
            context.printError(*url +
                               " no longer reaches this host, so no pairing code was created. In Nuvik Dadovedov, "
                               "open Local Host Setup and choose Check iPhone Setup again.");
            return 1;
        }
        endpoint = *url;
    } else {
        endpoint = routes.endpoint;
    }

    DeviceStore store(context.dataDirectory, std::nullopt, nullptr, context.now);
    auto created = store.createPairingCode();
    if (!created) return std::unexpected(created.error().message);
    const std::string& code = created->code;

    context.print(fmt::format("Pairing code: {}-{}  (one use, expires {})", code.substr(0, 4),
                              code.substr(code.size() >= 4 ? code.size() - 4 : 0), context.timeOfDay(created->expiresAt)));
    if (endpoint) {
        context.print("Host URL:     " + *endpoint);
        PairingQR::print(*endpoint, code, context.outputIsTerminal, context.write);
    } else {
        context.print(fmt::format("Host URL:     http://127.0.0.1:{}  (this Mac only)", livePort));
        context.print("To reach this host from your iPhone, publish it on your tailnet once with Nuvik's checked command:");
        const std::string program = context.executable ? shellQuoted(context.executable->string()) : "nuvik-host";
        context.print("  NUVIK_DATA_DIR=" + shellQuoted(context.dataDirectory.string()) + " " + program +
                      " serve-route publish");
    }
    return 0;
}

}  // namespace nuvik::host::PairCommand
