#pragma once
// What a client connection reaches of the host: the server holds one of
// these and hands it to every /v1/ws connection. Services of subsystems that
// are not part of this build yet (session presence, push frame handlers,
// side-stream sources, agent marks) have no member here; the
// connection skips the steps that need them.
#include <functional>
#include <memory>
#include <string_view>

#include "Drafts/LiveDraftStore.hpp"
#include "Streams/TranscriptPageReads.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

struct HostConfig;
class SessionRegistry;
class DeviceStore;
class AuditLog;
class WriteGate;
class OpenSockets;
class LiveClients;
class DurationClock;
class PermissionBroker;
class ChangesService;
class StartService;
class AgentSearchIndex;
class HostSettingsService;
class HostStatusSource;
class AttachmentStore;
class AttachmentService;
class TerminalOwners;
class SessionResourceSource;
class InboxGroupStore;
class TodayStatsSource;
class RepoCatalogSource;

struct ConnectionServices {
    // One line of diagnostics, without its line feed.
    using Log = std::function<void(std::string_view line)>;

    std::shared_ptr<const HostConfig> config;
    std::shared_ptr<SessionRegistry> registry;
    std::shared_ptr<DeviceStore> devices;
    std::shared_ptr<AuditLog> audit;
    std::shared_ptr<WriteGate> gate;
    std::shared_ptr<OpenSockets> sockets;
    std::shared_ptr<LiveClients> liveClients;
    // The transcript page reads running on this server, shared by its connections.
    std::shared_ptr<TranscriptPageReads> pageReads = std::make_shared<TranscriptPageReads>();
    // What the host typed of each session's live draft, shared by this server's connections.
    std::shared_ptr<LiveDraftStore> liveDrafts = std::make_shared<LiveDraftStore>();
    // Starts agents and managed shells; none: start frames are refused.
    std::shared_ptr<StartService> starts;
    // Holds the prompts of agents' permission hooks; none: nothing is held.
    std::shared_ptr<PermissionBroker> broker;
    // Git changes of sessions' worktrees; none: change frames are not handled.
    std::shared_ptr<const ChangesService> changes;
    // The settings frames' service; none: every settings frame is refused.
    std::shared_ptr<HostSettingsService> settings;
    // Sent to every device as hostStatus frames; none: no host status.
    std::shared_ptr<HostStatusSource> hostStatus;
    // The inbox groups of every device; none: group frames are refused.
    std::shared_ptr<InboxGroupStore> groups;
    // The day's statistics sent as todayStats; none: no today statistics.
    std::shared_ptr<TodayStatsSource> today;
    // The repository catalog: `repos` frames and logo reads; none: no catalog is sent.
    std::shared_ptr<RepoCatalogSource> repos;
    // Samples sessions' processes for clients that ask for resources; none: no samples.
    std::shared_ptr<SessionResourceSource> resources;
    // Interactive terminal channel: the server's terminal windows and input
    // grants; none: no window is ever opened.
    std::shared_ptr<TerminalOwners> terminalOwners;
    // Attachments: uploads and the memory of repository saves (store), file
    // reads and copies into repositories (service); none: those frames are refused.
    std::shared_ptr<AttachmentStore> attachments;
    std::shared_ptr<const AttachmentService> attachmentService;
    // The host's one agent-session search index; none: search is not offered.
    std::shared_ptr<AgentSearchIndex> agentSearch;
    // Monotonic: hello time-out, device watch, send deadlines.
    std::shared_ptr<DurationClock> clock;
    // The date of audit lines; empty: the system clock.
    std::function<Date()> now;
    // Empty: standard error.
    Log diagnostics;

    Date currentDate() const;
    void diagnose(std::string_view line) const;
};

}  // namespace nuvik::host
