#include "KeepAwake/PowerAssertionBackend.hpp"

#include <sys/stat.h>

#include "KeepAwake/LogindInhibitorBackend.hpp"
#include "Sources/SourceRegistration.hpp"

namespace nuvik::host {
namespace fs = std::filesystem;

UnavailablePowerAssertionBackend::UnavailablePowerAssertionBackend(std::string reason, Log log)
    : reason_(std::move(reason)), log_(std::move(log)) {}

std::optional<std::uint32_t> UnavailablePowerAssertionBackend::acquire(std::string_view) {
    if (!logged_.exchange(true) && log_) log_("keep-awake: " + reason_);
    return std::nullopt;
}

namespace PowerAssertionBackends {

std::shared_ptr<PowerAssertionBackend> choose(const fs::path& systemdRunDirectory,
                                              const std::vector<fs::path>& toolDirectories, Log log) {
    struct stat info{};
    if (::stat(systemdRunDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::make_shared<UnavailablePowerAssertionBackend>(
            "keeping this machine awake is not available here: systemd-logind is not running.", std::move(log));
    auto inhibit = ExecutableLocator::find("systemd-inhibit", toolDirectories);
    if (!inhibit)
        return std::make_shared<UnavailablePowerAssertionBackend>(
            "keeping this machine awake is not available here: systemd-inhibit is not installed.", std::move(log));
    auto cat = ExecutableLocator::find("cat", toolDirectories);
    if (!cat)
        return std::make_shared<UnavailablePowerAssertionBackend>(
            "keeping this machine awake is not available here: cat is not installed.", std::move(log));
    return std::make_shared<LogindInhibitorBackend>(*inhibit, *cat, std::move(log));
}

std::shared_ptr<PowerAssertionBackend> system(Log log) {
    return choose("/run/systemd/system", {"/usr/bin", "/bin"}, std::move(log));
}

}  // namespace PowerAssertionBackends
}  // namespace nuvik::host
