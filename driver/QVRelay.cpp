#include "driver/QVRelay.h"

#include <algorithm>
#include <cstring>

#include "driver/QVHostServices.h"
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
    if (!port || !(*port)->schedule(runtime::RunLoop::current())) {
        setCurrentRelay(nullptr);
        throw QVRelayException();
    }
    localPort_ = std::move(port).value();
}

QVRelay::~QVRelay() {
    // No notice reaches this relay after this; one in progress finishes first.
    setCurrentRelay(nullptr);
    localPort_->invalidate();
    std::map<std::int32_t, PortPtr> byID;
    std::map<const ports::RemotePort*, ClientEntry> byPort;
    std::map<std::int32_t, std::vector<PortPtr>> byUniqueID;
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
    auto remote = ports::RemotePort::connect(name_ + "." + std::to_string(clientID));
    if (!remote || (*remote)->peerPid() != issued->second) return;
    PortPtr port = std::move(remote).value();
    bool first = false;
    {
        std::lock_guard lock(lock_);
        portsByClientID_[clientID] = port;
        clientIDsByPort_[port.get()] = ClientEntry{clientID, port};
        first = portsByClientID_.size() == 1;
    }
    // Set after recording, so a port that is already gone is removed again.
    port->setInvalidationCallback([raw = port.get()] { clientPortInvalidated(raw); });
    if (first && delegate_) delegate_->relayMonitoringChanged(*this, true);
}

void QVRelay::updateWatch(std::span<const std::uint8_t> data, bool watch) {
    if (data.size() != 8) return;
    const std::int32_t clientID = readInt32(data.data());
    const std::int32_t uniqueID = readInt32(data.data() + 4);
    std::lock_guard lock(lock_);
    auto client = portsByClientID_.find(clientID);
    if (client == portsByClientID_.end()) return;
    if (watch) {
        portsByUniqueID_[uniqueID].push_back(client->second);
        return;
    }
    auto list = portsByUniqueID_.find(uniqueID);
    if (list == portsByUniqueID_.end()) return;
    auto& ports = list->second;
    if (auto it = std::find(ports.begin(), ports.end(), client->second); it != ports.end()) ports.erase(it);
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
        watchers = it->second;
    }
    // Sent outside the lock: a slow client must not block registrations or
    // the removal of clients that went away.
    for (auto it = watchers.rbegin(); it != watchers.rend(); ++it) {
        auto sent = (*it)->send(static_cast<std::int32_t>(QVRelayMessageID::packetList), record, kClientSendTimeout);
        // A failed send keeps the client: only its port's invalidation removes it.
        if (!sent && sent.error().code == ports::status::sendTimeout)
            droppedSends_.fetch_add(1, std::memory_order_relaxed);
    }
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
        // A later registration under the same id may own the id by now.
        if (auto byID = portsByClientID_.find(entry->second.clientID);
            byID != portsByClientID_.end() && byID->second == doomed)
            portsByClientID_.erase(byID);
        clientIDsByPort_.erase(entry);
        for (auto& [uid, ports] : portsByUniqueID_)
            if (auto it = std::find(ports.begin(), ports.end(), doomed); it != ports.end()) ports.erase(it);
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
    return it == portsByUniqueID_.end() ? 0 : it->second.size();
}

}  // namespace qv
