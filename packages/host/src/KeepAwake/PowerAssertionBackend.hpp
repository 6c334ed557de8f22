#pragma once
// How the keep-awake controller takes and releases a power assertion.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host {

class PowerAssertionBackend {
public:
    virtual ~PowerAssertionBackend() = default;
    // Creates one assertion; none when the system refused it. May block briefly.
    virtual std::optional<std::uint32_t> acquire(std::string_view reason) = 0;
    virtual void release(std::uint32_t id) = 0;
};

// Where nothing can keep this machine awake: every request is refused and the
// reason is logged once, so the status never claims a hold that does not exist.
class UnavailablePowerAssertionBackend final : public PowerAssertionBackend {
public:
    using Log = std::function<void(std::string_view line)>;
    UnavailablePowerAssertionBackend(std::string reason, Log log);
    std::optional<std::uint32_t> acquire(std::string_view reason) override;
    void release(std::uint32_t) override {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
    Log log_;
    std::atomic<bool> logged_{false};
};

namespace PowerAssertionBackends {

using Log = std::function<void(std::string_view line)>;

// A logind inhibitor when systemd runs this machine (`systemdRunDirectory`
// exists) and systemd-inhibit is found in `toolDirectories`; else the
// unavailable backend with its reason.
std::shared_ptr<PowerAssertionBackend> choose(const std::filesystem::path& systemdRunDirectory,
                                              const std::vector<std::filesystem::path>& toolDirectories, Log log);
// The choice for this machine: /run/systemd/system and the system's tool folders.
std::shared_ptr<PowerAssertionBackend> system(Log log);

}  // namespace PowerAssertionBackends
}  // namespace nuvik::host
