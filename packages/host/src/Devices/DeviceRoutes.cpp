#include "Devices/DeviceRoutes.hpp"

#include <boost/describe.hpp>

#include "Devices/DeviceStore.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/pairing/Pairing.hpp"

namespace nuvik::host {

struct DeviceReply {
    std::string deviceId;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(DeviceReply, (), (deviceId, name))
NUVIK_WIRE_CODABLE(DeviceReply);
NUVIK_WIRE_RECORD(DeviceReply)

namespace DeviceRoutes {

namespace asio = boost::asio;

asio::awaitable<HttpResponse> device(HttpRequest request, PeerCheck checkPeer, DeviceCheck authenticate) {
    if (auto refused = checkPeer(request)) co_return std::move(*refused);
    auto check = authenticate(request);
    auto found = co_await std::move(check);
    if (!found) co_return std::move(found.error());
    auto body = WireCoding::wireEncoder().encode(DeviceReply{found->id, found->name});
    if (!body) co_return HttpResponse::error(500);
    co_return HttpResponse::json(std::move(*body));
}

asio::awaitable<HttpResponse> pair(HttpRequest request, std::shared_ptr<DeviceStore> store, PeerCheck checkPeer,
                                   HostName hostName) {
    if (auto refused = checkPeer(request)) co_return std::move(*refused);
    if (request.header("origin")) co_return HttpResponse::error(403);
    if (request.body.size() > pairBodyLimit) co_return HttpResponse::error(413);
    auto decoded = WireCoding::decoder().decode<PairRequest>(request.body);
    if (!decoded) co_return HttpResponse::error(400);
    if (!store) co_return HttpResponse::error(500);

    std::expected<DeviceStore::PairedDevice, DeviceStoreFailure> paired =
        std::unexpected(DeviceStoreFailure::file("not run"));
    const PairRequest pairRequest = std::move(*decoded);
    DeviceStore* devices = store.get();
    // The store waits for its file lock: never on an io thread.
    auto work = devices->onQueue([&paired, devices, &pairRequest] {
        paired = devices->pair(pairRequest.code, pairRequest.deviceName);
    });
    co_await std::move(work);
    if (!paired) {
        if (paired.error().is(DeviceStoreError::invalidCode)) co_return HttpResponse::error(401);
        if (paired.error().is(DeviceStoreError::tooManyAttempts)) co_return HttpResponse::error(429);
        co_return HttpResponse::error(500);
    }

    PairResponse reply;
    reply.deviceId = paired->deviceId;
    reply.token = paired->token;
    reply.hostName = hostName ? hostName() : std::string();
    reply.pushKey = paired->pushKey;
    auto body = WireCoding::wireEncoder().encode(reply);
    if (!body) co_return HttpResponse::error(500);
    co_return HttpResponse::json(std::move(*body));
}

}  // namespace DeviceRoutes
}  // namespace nuvik::host
