#pragma once
// The host's network front: the routes of the loopback port (paired devices,
// the desktop application) and of the per-user hook socket (agents' hook
// commands, the command line), served side by side, with the checks every
// client route makes of its peer and its bearer token.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Devices/DeviceRecord.hpp"
#include "Runtime/Services.hpp"
#include "Serve/OpenSockets.hpp"
#include "Serve/ServerListeners.hpp"
#include "Server/HttpExchange.hpp"
#include "Server/Router.hpp"

namespace nuvik::host {

class DeviceStore;
struct ConnectionServices;
class HookRoutes;
struct LocalCommandServices;
class SessionHandoffService;

// Request headers the server reads, in the lower case of HttpRequest::headers.
namespace HeaderNames {
inline constexpr std::string_view tailscaleLogin = "tailscale-user-login";
inline constexpr std::string_view zmxSession = "x-nuvik-zmx-session";
inline constexpr std::string_view origin = "origin";
inline constexpr std::string_view authorization = "authorization";
// A hook request that came through a proxy carries one of these.
inline constexpr std::string_view proxied[] = {"x-forwarded-for", "x-forwarded-host", "x-forwarded-proto", "forwarded",
                                               "tailscale-user-login"};
}  // namespace HeaderNames

class HostServer final : public ServerFront, public std::enable_shared_from_this<HostServer> {
public:
    // The body of GET /v1/health, from the host's own version numbers.
    static std::string healthBody();

    // Starts nothing. The main router holds GET /v1/health; other features
    // add their routes before serving starts.
    HostServer(boost::asio::any_io_executor executor, HostConfig config, std::shared_ptr<DeviceStore> devices);

    // Reserves the hook socket, listens on it and on 127.0.0.1 at `port` (0:
    // the system chooses), calls `onRunning` with the bound port once both
    // accept connections, and serves until either listener ends; then the
    // other is closed too. Throws when reserving or binding fails (a taken
    // port as boost::system::system_error with address_in_use). The hook
    // socket file is gone once this returns.
    boost::asio::awaitable<void> serve(int port, OnRunning onRunning) override;
    ServerListeners& listeners() override { return listeners_; }
    OpenSockets& sockets() override { return sockets_; }
    // No automation scheduler is built into this host yet.
    std::shared_ptr<AutomationScheduler> automations() override { return nullptr; }

    // The routes of the loopback port and of the hook socket.
    Router& router() { return *router_; }
    Router& hookRouter() { return *hookRouter_; }

    const HostConfig& config() const { return config_; }
    const std::shared_ptr<DeviceStore>& devices() const { return devices_; }
    // The port the loopback listener is bound to, once it runs.
    std::optional<int> boundPort() const;

    // Admits loopback peers, and then only the Tailscale logins the
    // configuration allows; the refusal (403) otherwise.
    static std::optional<HttpResponse> checkClientPeer(const HttpRequest& request, const HostConfig& config);
    std::optional<HttpResponse> checkClientPeer(const HttpRequest& request) const;
    // The paired device behind the request's bearer token, or the refusal (401).
    static boost::asio::awaitable<std::expected<DeviceRecord, HttpResponse>> authenticateDevice(
        HttpRequest request, std::shared_ptr<DeviceStore> devices);
    boost::asio::awaitable<std::expected<DeviceRecord, HttpResponse>> authenticateDevice(HttpRequest request) const;
    // On the hook socket: admits a request from this program run by our user
    // that came through no proxy and from no web page; the refusal (403) otherwise.
    static std::optional<HttpResponse> checkLocalHook(const HttpRequest& request);

    // Adds /v1/device, /v1/pair and the session WebSocket /v1/ws, whose
    // clients reach the host through `connection`. Call before serving.
    void addClientRoutes(std::shared_ptr<const ConnectionServices> connection);
    // Adds the agents' event and permission routes to the hook router. Call
    // before serving.
    void addHookRoutes(std::shared_ptr<HookRoutes> hooks);
    // Adds the command line's routes /cli/sessions, /cli/events,
    // /cli/targets, /cli/start and /cli/keep-awake to the hook router. Open
    // event streams end when the listeners stop. Call before serving.
    void addLocalCommandRoutes(std::shared_ptr<const LocalCommandServices> services);
    // Adds POST /v1/handoff/export and /v1/handoff/import, served by
    // `handoff` for paired devices. Call before serving.
    void addHandoffRoutes(std::shared_ptr<const SessionHandoffService> handoff);
    // The open sockets as a shared handle that lives as long as this server.
    std::shared_ptr<OpenSockets> sharedSockets();

private:
    boost::asio::any_io_executor executor_;
    HostConfig config_;
    std::shared_ptr<DeviceStore> devices_;
    ServerListeners listeners_;
    OpenSockets sockets_;
    std::shared_ptr<Router> router_;
    std::shared_ptr<Router> hookRouter_;
    mutable std::mutex portMutex_;
    std::optional<int> boundPort_;
};

}  // namespace nuvik::host
