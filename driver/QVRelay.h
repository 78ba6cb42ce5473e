// QVRelay: the driver's relay server. Serves the port "com.quorvane.core"
// on the run loop of the thread that creates it: clients ask for an id,
// register their own port "<name>.<id>", and watch destinations by unique
// ID; every packet record drained from QVPacketQueue goes to the ports that
// watch its destination, once to each, last watcher first.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::ports {
class LocalPort;
class RemotePort;
}  // namespace qv::ports
namespace qv::runtime {
class RunLoop;
}

namespace qv {

class QVRelay;

class QVRelayDelegate {
public:
    virtual ~QVRelayDelegate() = default;
    // True after the first client registers, false once the last one is gone.
    virtual void relayMonitoringChanged(QVRelay& relay, bool enabled) = 0;
};

// Message ids of the relay protocol. Requests to the relay's port; the relay
// sends packetList to a client's port.
enum class QVRelayMessageID : std::int32_t {
    getClientID = 0,
    registerClient = 1,
    watch = 2,
    unwatch = 3,
    packetList = 0,
};

class QVRelay {
public:
    class QVRelayException : public std::exception {
    public:
        const char* what() const noexcept override { return "the relay's port cannot be created"; }
    };

    // Sends to clients never wait on the run loop: a list a client's socket
    // cannot take is queued for it, and dropped for that client once 20 ms
    // have passed in which its socket took nothing. A bound of minutes would
    // let one stalled client hold every list for everyone; a client that is
    // reading never waits 20 ms for room, and a list that late is stale to
    // a monitor. A client that takes nothing for a long while (stopped in a
    // debugger or by job control, or swapping) keeps its place and receives
    // again once it reads: only its port's invalidation (its process ended
    // or closed the port) removes it.
    static constexpr double kClientSendTimeout = 0.02;
    // A client's port whose backlog is full is tried again for this long,
    // on the run loop's timers; then that registration fails.
    static constexpr double kClientConnectTimeout = 0.1;
    static constexpr double kClientConnectRetry = 0.005;
    // What one peer process may hold, so that one process cannot exhaust the
    // descriptors of the MIDI server or multiply every list without end.
    static constexpr std::size_t kMaxConnectionsPerProcess = 16;
    static constexpr std::size_t kMaxClientsPerProcess = 16;
    static constexpr std::size_t kMaxWatchesPerProcess = 256;
    // Ids handed out are remembered for their registration; past this many
    // the oldest is forgotten, so a peer asking without end costs bounded memory.
    static constexpr std::size_t kMaxIssuedIDs = 1024;

    // Throws QVRelayException when the port cannot be created or served.
    QVRelay(const char* name, QVRelayDelegate* delegate);
    virtual ~QVRelay();
    QVRelay(const QVRelay&) = delete;
    QVRelay& operator=(const QVRelay&) = delete;

    // The local port's callback; returns the reply of getClientID only.
    std::optional<std::vector<std::uint8_t>> handleMessage(std::int32_t messageID, std::span<const std::uint8_t> data);
    // Sends one record to every client watching `uniqueID`, once each, the
    // one that began watching last first.
    void broadcast(std::span<const std::uint8_t> record, std::int32_t uniqueID);
    // QVPacketQueue's consumer: swaps the endpoint reference for the
    // destination's unique ID and broadcasts; dropped when there is none.
    static void relayPacketRecord(std::vector<std::uint8_t>& record, void* relay);
    // A client's port went away; finds the live relay through currentRelay.
    static void clientPortInvalidated(const ports::RemotePort* port);
    void removeClient(const ports::RemotePort* port);

    const std::string& name() const { return name_; }
    std::size_t clientCount() const;
    // Watch requests in force for `uniqueID`, repeated ones included.
    std::size_t watcherCount(std::int32_t uniqueID) const;
    // Packet lists a client did not take in time.
    std::uint64_t droppedSendCount() const;
    // Registrations and watches refused for passing a cap of their process.
    std::uint64_t refusedRequestCount() const { return refused_.load(std::memory_order_relaxed); }

private:
    std::optional<std::vector<std::uint8_t>> issueClientID();
    void addClient(std::span<const std::uint8_t> data);
    void updateWatch(std::span<const std::uint8_t> data, bool watch);
    // One non-blocking attempt; a full backlog is tried again on a timer.
    void connectClient(std::int32_t clientID, std::int64_t pid, std::uint64_t deadline);
    void recordClient(std::int32_t clientID, std::int64_t pid, std::shared_ptr<ports::RemotePort> port);
    void refuse(std::int64_t pid, const std::string& what);

    using PortPtr = std::shared_ptr<ports::RemotePort>;
    struct ClientEntry {
        std::int32_t clientID = 0;
        std::int64_t pid = 0;
        PortPtr port;
    };
    struct ProcessUse {
        std::size_t clients = 0;
        std::size_t watches = 0;
        bool logged = false;
    };

    QVRelayDelegate* delegate_;
    std::string name_;
    std::unique_ptr<ports::LocalPort> localPort_;
    // Touched only on the run loop.
    std::uint32_t lastClientID_ = 0;
    // Which process asked for each issued id: only that process may register
    // it, and only a port served by that process is taken as its client port.
    std::map<std::int32_t, std::int64_t> issuedTo_;
    std::shared_ptr<runtime::RunLoop> loop_;
    // Registrations waiting for a client port with a full backlog, by id.
    std::map<std::int32_t, std::uint64_t> pendingConnects_;

    mutable std::mutex lock_;
    std::map<std::int32_t, PortPtr> portsByClientID_;
    std::map<const ports::RemotePort*, ClientEntry> clientIDsByPort_;
    // One entry per client port and destination, however often the client
    // watches it: a list goes to each watching client once.
    struct Watcher {
        PortPtr port;
        std::size_t watches = 0;  // watch requests still in force
    };
    std::map<std::int32_t, std::vector<Watcher>> portsByUniqueID_;
    std::map<std::int64_t, ProcessUse> useByProcess_;
    std::uint64_t retiredDrops_ = 0;  // of client ports already gone
    std::atomic<std::uint64_t> refused_{0};
};

}  // namespace qv
