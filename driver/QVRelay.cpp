#include "driver/QVRelay.h"

#include <algorithm>
#include <cstring>

#include "driver/QVHostServices.h"
#include "platform/clock/HostClock.h"
#include "platform/log/SystemLog.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

// The live relay, for invalidation notices, which carry no context. Held
// while a notice is handled so that the relay cannot go away under it.
std::mutex gCurrentRelayMutex;
QVRelay* gCurrentRelay = nullptr;

void setCurrentRelay(QVRelay* relay) {
    std::lock_guard lock(gCurrentRelayMutex);
    gCurrentRelay = relay;
}

const SystemLog& relayLog() {
    static const SystemLog log("com.velmorra.quorvane", "DriverRelay");
    return log;
}

std::int32_t readInt32(const std::uint8_t* at) {
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

QVRelay::QVRelay(const char* name, QVRelayDelegate* delegate)
    : delegate_(delegate), name_(name && *name ? name : "unnamed") {
    setCurrentRelay(this);
    auto port = ports::LocalPort::create(
        name_, [this](std::int32_t id, std::span<const std::uint8_t> data) { return handleMessage(id, data); });
    if (!port) {
        setCurrentRelay(nullptr);
        throw QVRelayException();
    }
    (*port)->setMaxConnectionsPerProcess(kMaxConnectionsPerProcess);
    loop_ = runtime::RunLoop::current();
    if (!(*port)->schedule(loop_)) {
        setCurrentRelay(nullptr);
        throw QVRelayException();
    }
    localPort_ = std::move(port).value();
}

QVRelay::~QVRelay() {
    // No notice reaches this relay after this; one in progress finishes first.
    setCurrentRelay(nullptr);
    localPort_->invalidate();
    for (const auto& [id, timer] : pendingConnects_) loop_->cancelTimer(timer);
    pendingConnects_.clear();
    std::map<std::int32_t, PortPtr> byID;
    std::map<const ports::RemotePort*, ClientEntry> byPort;
    std::map<std::int32_t, std::vector<Watcher>> byUniqueID;
    {
        std::lock_guard lock(lock_);
        byID.swap(portsByClientID_);
        byPort.swap(clientIDsByPort_);
        byUniqueID.swap(portsByUniqueID_);
    }
    // Clients see the relay go at once instead of a silent connection.
    for (auto& [raw, entry] : byPort) {
        entry.port->setInvalidationCallback(nullptr);
        entry.port->invalidate();
    }
}

std::optional<std::vector<std::uint8_t>> QVRelay::handleMessage(std::int32_t messageID,
                                                                std::span<const std::uint8_t> data) {
    switch (static_cast<QVRelayMessageID>(messageID)) {
        case QVRelayMessageID::getClientID:
            return issueClientID();
        case QVRelayMessageID::registerClient:
            addClient(data);
            break;
        case QVRelayMessageID::watch:
            updateWatch(data, true);
            break;
        case QVRelayMessageID::unwatch:
            updateWatch(data, false);
            break;
        default:
            break;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> QVRelay::issueClientID() {
    const std::uint32_t id = ++lastClientID_;
    issuedTo_[static_cast<std::int32_t>(id)] = ports::LocalPort::currentSenderPid();
    if (issuedTo_.size() > kMaxIssuedIDs) issuedTo_.erase(issuedTo_.begin());
    std::vector<std::uint8_t> reply(sizeof id);
    std::memcpy(reply.data(), &id, sizeof id);
    return reply;
}

void QVRelay::addClient(std::span<const std::uint8_t> data) {
    if (data.size() != 4) return;
    const std::int32_t clientID = readInt32(data.data());
    // Only ids this relay handed out: nobody registers ports ahead of the
    // clients that will own those names.
    if (clientID < 1 || static_cast<std::uint32_t>(clientID) > lastClientID_) return;
    // Same process that asked for the id, and the client port is that
    // process's own: nobody can squat another client's port name.
    auto issued = issuedTo_.find(clientID);
    if (issued == issuedTo_.end() || issued->second != ports::LocalPort::currentSenderPid()) return;
    // A newer registration of the id supersedes one still waiting.
    if (auto pending = pendingConnects_.find(clientID); pending != pendingConnects_.end()) {
        loop_->cancelTimer(pending->second);
        pendingConnects_.erase(pending);
    }
    connectClient(clientID, issued->second, clock::hostTimeNow() + clock::secondsToHostTime(kClientConnectTimeout));
}

void QVRelay::connectClient(std::int32_t clientID, std::int64_t pid, std::uint64_t deadline) {
    auto remote = ports::RemotePort::connect(name_ + "." + std::to_string(clientID), 0.0);
    if (!remote) {
        // Never waited for on the run loop: one more try on a timer, until
        // the deadline. Any other failure drops the registration.
        if (remote.error().code != ports::status::notAccepting || clock::hostTimeNow() >= deadline) return;
        pendingConnects_[clientID] = loop_->addTimer(kClientConnectRetry, 0, [this, clientID, pid, deadline] {
            pendingConnects_.erase(clientID);
            connectClient(clientID, pid, deadline);
        });
        return;
    }
    if ((*remote)->peerPid() != pid) return;
    recordClient(clientID, pid, std::move(remote).value());
}

void QVRelay::recordClient(std::int32_t clientID, std::int64_t pid, PortPtr port) {
    PortPtr old;
    bool first = false;
    {
        std::lock_guard lock(lock_);
        auto& use = useByProcess_[pid];
        auto existing = portsByClientID_.find(clientID);
        if (existing != portsByClientID_.end()) {
            // One connection per id: the new one takes over the old one's
            // place in every watcher list, and the old one is closed.
            old = existing->second;
            existing->second = port;
            clientIDsByPort_.erase(old.get());
            retiredDrops_ += old->droppedCount();
            for (auto& [uid, watchers] : portsByUniqueID_)
                for (auto& watcher : watchers)
                    if (watcher.port == old) watcher.port = port;
        } else if (use.clients >= kMaxClientsPerProcess) {
            port.reset();
        } else {
            portsByClientID_[clientID] = port;
            ++use.clients;
            first = portsByClientID_.size() == 1;
        }
        if (port) clientIDsByPort_[port.get()] = ClientEntry{clientID, pid, port};
    }
    if (!port) {
        refuse(pid, "clients");
        return;
    }
    if (old) {
        old->setInvalidationCallback(nullptr);
        old->invalidate();
    }
    // A client that stops reading for a while is not closed for it: what it
    // cannot take expires from its queue, and it receives again once it reads.
    port->setStallTimeout(-1);
    // Set after recording, so a port that is already gone is removed again.
    port->setInvalidationCallback([raw = port.get()] { clientPortInvalidated(raw); });
    if (first && delegate_) delegate_->relayMonitoringChanged(*this, true);
}

void QVRelay::refuse(std::int64_t pid, const std::string& what) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    bool log = false;
    {
        std::lock_guard lock(lock_);
        auto& use = useByProcess_[pid];
        log = !std::exchange(use.logged, true);
    }
    if (log)
        relayLog().notice("process " + std::to_string(pid) + " reached the most " + what +
                          " one process may hold; refusing more");
}

void QVRelay::updateWatch(std::span<const std::uint8_t> data, bool watch) {
    if (data.size() != 8) return;
    const std::int32_t clientID = readInt32(data.data());
    const std::int32_t uniqueID = readInt32(data.data() + 4);
    std::int64_t refusedPid = 0;
    {
        std::lock_guard lock(lock_);
        auto client = portsByClientID_.find(clientID);
        if (client == portsByClientID_.end()) return;
        const std::int64_t pid = clientIDsByPort_.at(client->second.get()).pid;
        auto& use = useByProcess_[pid];
        if (watch) {
            if (use.watches >= kMaxWatchesPerProcess) {
                refusedPid = pid;
            } else {
                // A repeated watch is counted, not listed again: it must
                // not multiply what the relay sends to that client.
                auto& watchers = portsByUniqueID_[uniqueID];
                auto it = std::find_if(watchers.begin(), watchers.end(),
                                       [&](const Watcher& w) { return w.port == client->second; });
                if (it == watchers.end()) it = watchers.insert(watchers.end(), Watcher{client->second, 0});
                ++it->watches;
                ++use.watches;
            }
        } else if (auto list = portsByUniqueID_.find(uniqueID); list != portsByUniqueID_.end()) {
            auto& watchers = list->second;
            auto it = std::find_if(watchers.begin(), watchers.end(),
                                   [&](const Watcher& w) { return w.port == client->second; });
            if (it != watchers.end()) {
                if (--it->watches == 0) watchers.erase(it);
                --use.watches;
            }
        }
    }
    if (refusedPid) refuse(refusedPid, "watches");
}

void QVRelay::relayPacketRecord(std::vector<std::uint8_t>& record, void* context) {
    auto* relay = static_cast<QVRelay*>(context);
    if (!relay || record.size() < 4) return;
    std::uint32_t endpoint;
    std::memcpy(&endpoint, record.data(), sizeof endpoint);
    const auto uniqueID = QVHostServices::uniqueID(endpoint);
    if (!uniqueID) return;
    std::memcpy(record.data(), &*uniqueID, sizeof *uniqueID);
    relay->broadcast(record, *uniqueID);
}

void QVRelay::broadcast(std::span<const std::uint8_t> record, std::int32_t uniqueID) {
    std::vector<PortPtr> watchers;
    {
        std::lock_guard lock(lock_);
        auto it = portsByUniqueID_.find(uniqueID);
        if (it == portsByUniqueID_.end()) return;
        watchers.reserve(it->second.size());
        for (const auto& watcher : it->second) watchers.push_back(watcher.port);
    }
    // Posted outside the lock, and never waited for: what a client's socket
    // cannot take is queued for it, so a slow client costs the others nothing.
    // A failed post keeps the client; only its port's invalidation (the peer
    // went away or closed it) removes it.
    for (auto it = watchers.rbegin(); it != watchers.rend(); ++it)
        (void)(*it)->post(static_cast<std::int32_t>(QVRelayMessageID::packetList), record, kClientSendTimeout);
}

std::uint64_t QVRelay::droppedSendCount() const {
    std::lock_guard lock(lock_);
    std::uint64_t n = retiredDrops_;
    for (const auto& [raw, entry] : clientIDsByPort_) n += entry.port->droppedCount();
    return n;
}

void QVRelay::clientPortInvalidated(const ports::RemotePort* port) {
    std::lock_guard lock(gCurrentRelayMutex);
    if (gCurrentRelay) gCurrentRelay->removeClient(port);
}

void QVRelay::removeClient(const ports::RemotePort* port) {
    PortPtr doomed;  // released after the lock
    bool none = false;
    {
        std::lock_guard lock(lock_);
        auto entry = clientIDsByPort_.find(port);
        if (entry == clientIDsByPort_.end()) return;
        doomed = entry->second.port;
        const std::int64_t pid = entry->second.pid;
        auto& use = useByProcess_[pid];
        // A later registration under the same id may own the id by now.
        if (auto byID = portsByClientID_.find(entry->second.clientID);
            byID != portsByClientID_.end() && byID->second == doomed) {
            portsByClientID_.erase(byID);
            --use.clients;
        }
        clientIDsByPort_.erase(entry);
        // Every watch: a client that watched a destination twice must not
        // stay listed, and its port held open, after it is gone.
        for (auto& [uid, watchers] : portsByUniqueID_)
            std::erase_if(watchers, [&](const Watcher& w) {
                if (w.port != doomed) return false;
                use.watches -= w.watches;
                return true;
            });
        if (use.clients == 0 && use.watches == 0) useByProcess_.erase(pid);
        retiredDrops_ += doomed->droppedCount();
        none = portsByClientID_.empty();
    }
    if (none && delegate_) delegate_->relayMonitoringChanged(*this, false);
}

std::size_t QVRelay::clientCount() const {
    std::lock_guard lock(lock_);
    return portsByClientID_.size();
}

std::size_t QVRelay::watcherCount(std::int32_t uniqueID) const {
    std::lock_guard lock(lock_);
    auto it = portsByUniqueID_.find(uniqueID);
    if (it == portsByUniqueID_.end()) return 0;
    std::size_t n = 0;
    for (const auto& watcher : it->second) n += watcher.watches;
    return n;
}

}  // namespace qv
