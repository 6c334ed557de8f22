#pragma once
// Runs the source probes now and then: registers the source of every
// integration that turns active, takes it out when it stops being active, and
// logs which integrations are active and which need a step from the user.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Config/HostConfig.hpp"
#include "Sources/SourceProbe.hpp"
#include "Sources/SourceRegistry.hpp"

namespace nuvik::host {

class SourceDetector : public std::enable_shared_from_this<SourceDetector> {
public:
    using Log = std::function<void(const std::string&)>;
    using Duration = std::chrono::nanoseconds;

    // Without a registry (or for a probe without a source) an active
    // integration is reported once as not served, never registered.
    static std::shared_ptr<SourceDetector> make(boost::asio::any_io_executor executor,
                                                std::shared_ptr<SourceRegistry> registry,
                                                std::vector<SourceProbe> probes, Duration interval, Log log);
    ~SourceDetector();

    // One pass over the probes, in order; the ids active now.
    boost::asio::awaitable<std::vector<std::string>> check();
    // Starts the periodic passes, replacing a running loop. The first pass runs at once.
    void start();
    // Ends the loop; a pass under way finishes first.
    void stop();
    bool isRunning() const;
    // The needs-setup texts of the last pass, by probe id.
    boost::asio::awaitable<std::map<std::string, std::string>> needingSetup();

private:
    struct Loop;
    SourceDetector(boost::asio::any_io_executor executor, std::shared_ptr<SourceRegistry> registry,
                   std::vector<SourceProbe> probes, Duration interval, Log log);
    boost::asio::awaitable<std::vector<std::string>> pass();
    static boost::asio::awaitable<void> run(std::weak_ptr<SourceDetector> detector, std::shared_ptr<Loop> loop,
                                            Duration interval);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<SourceRegistry> registry_;
    std::vector<SourceProbe> probes_;
    Duration interval_;
    Log log_;
    // The rest belongs to the strand.
    std::vector<std::string> active_;
    std::optional<std::vector<std::string>> logged_;
    std::map<std::string, std::string> setup_;
    std::set<std::string> unserved_;

    mutable std::mutex taskMutex_;
    std::shared_ptr<Loop> task_;
};

class AuditLog;

namespace SourceRegistration {
// The host's detector over the probes of `config`, every 15 s, after one
// first pass; its loop starts with start().
boost::asio::awaitable<std::shared_ptr<SourceDetector>> detector(HostConfig config,
                                                                 std::shared_ptr<SourceRegistry> registry,
                                                                 boost::asio::any_io_executor executor,
                                                                 SourceDetector::Log log,
                                                                 std::shared_ptr<AuditLog> audit = {});
}  // namespace SourceRegistration

}  // namespace nuvik::host
