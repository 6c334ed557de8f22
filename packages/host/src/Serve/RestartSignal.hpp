#pragma once
// A restart asked for by a client: fired once, waited for by the restart task.
#include "Serve/Completion.hpp"

namespace nuvik::host {

class RestartSignal {
public:
    void fire() { fired_.complete(); }
    bool isFired() const { return fired_.isComplete(); }
    boost::asio::awaitable<void> wait() { return fired_.wait(); }

private:
    Completion fired_;
};

}  // namespace nuvik::host
