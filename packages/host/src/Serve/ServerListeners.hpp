#pragma once
// The server's listening channels and their clean-up, stopped together. After
// stop() every registration is carried out at once.
#include <functional>
#include <mutex>
#include <vector>

namespace nuvik::host {

class ServerListeners {
public:
    using Action = std::function<void()>;

    void addClose(Action close);
    void addOnStop(Action cleanUp);
    void stop();
    bool isStopped() const;

private:
    mutable std::mutex mutex_;
    std::vector<Action> closes_;
    std::vector<Action> onStop_;
    bool stopped_ = false;
};

}  // namespace nuvik::host
