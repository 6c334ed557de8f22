#pragma once
// The session registry's operations that put a source in and take it out.
// The detector needs no more of the registry than this.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class SessionSource;

class SourceRegistry {
public:
    virtual ~SourceRegistry() = default;
    // Registers the source under its id, replacing one of the same id, and
    // loads it at once when the registry is already running.
    virtual boost::asio::awaitable<void> add(std::shared_ptr<SessionSource> source) = 0;
    virtual boost::asio::awaitable<void> remove(std::string sourceID) = 0;
};

}  // namespace nuvik::host
