/*
 * Connects to the relay driver, hands out channels, and routes each relayed packet list to the
 * handlers tapping its destination. Opening creates the process-wide MIDI client, asks the driver
 * for an id, opens a local port named after it, starts a relay thread and registers. Incoming
 * messages carry a unique ID, which a shared map turns into an endpoint and a per-client table
 * turns into taps. The main thread changes both tables while relay threads read them, each under
 * its own mutex. Teardown disposes channels while the driver port still works, then stops the
 * thread before closing the ports.
 */
#include "Quorvane/midi/QVRelayClient.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/log/SystemLog.h"
#include "platform/midi/MidiSystem.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

// One endpoint tapped by one channel. The channel owns it, while tapsByEndpoint holds a plain
// pointer to it, so it must leave that table before it is freed.
struct QVRelayTap {
    QVRelayChannel* channel = nullptr;
    midi::EndpointRef endpoint = 0;
    void* refCon = nullptr;
};

struct QVRelayChannel {
    QVRelayClient* client = nullptr;
    QVRelayHandler handler;
    // Held through unique_ptr so that a tap keeps its address when the vector grows or shifts;
    // tapsByEndpoint depends on that address.
    std::vector<std::unique_ptr<QVRelayTap>> taps;  // creation order
};

struct QVRelayClient {
    std::unique_ptr<ports::RemotePort> remote;
    std::unique_ptr<ports::LocalPort> local;
    std::shared_ptr<runtime::RunLoop> relayLoop;
    std::thread relayThread;
    // Assigned by the driver in reply to message 0, and sent back to it at the start of messages
    // 1, 2 and 3.
    std::int32_t clientID = 0;
    std::vector<std::unique_ptr<QVRelayChannel>> channels;  // creation order

    // Read by the relay thread and held while handlers run, so the main thread
    // never frees a tap or a handler that the relay thread is using.
    std::mutex tapsMutex;
    // Non-owning pointers in tap order. A list that becomes empty is erased with its key, so an
    // endpoint found here has at least one tap and the driver has been asked, or is about to be
    // asked, to watch it.
    std::unordered_map<midi::EndpointRef, std::vector<QVRelayTap*>> tapsByEndpoint;
};

namespace {

// Merges setup changes that arrive during a rebuild: however many come in, they leave the state at
// requested and cost one further pass.
enum class RebuildState { idle, rebuilding, requested };

// Process-wide: the notification client and the unique ID -> destination map.
struct SharedRelayState {
    // Main thread only.
    std::shared_ptr<midi::MidiBackend> backend;
    midi::ClientRef client = 0;
    RebuildState rebuild = RebuildState::idle;

    // The relay threads look destinations up while the main thread replaces the map.
    std::mutex mapMutex;
    // Empty until the first rebuild; from then on it is replaced as a whole, so a reader sees the
    // complete old map or the complete new one.
    std::optional<std::unordered_map<midi::UniqueID, midi::EndpointRef>> destinations;
};

SharedRelayState& sharedState() {
    static SharedRelayState state;
    return state;
}

const SystemLog& relayLog() {
    static const SystemLog log("com.velmorra.quorvane", "Relay");
    return log;
}

// Queries the MIDI layer before taking mapMutex, so relay threads wait for no more than the
// exchange of two maps.
void rebuildDestinationMap(SharedRelayState& s) {
    std::unordered_map<midi::UniqueID, midi::EndpointRef> map;
    if (s.backend) {
        const auto destinations = s.backend->destinations();
        map.reserve(destinations.size());
        for (const auto ref : destinations) {
            if (ref == 0) continue;
            auto id = s.backend->integerProperty(ref, midi::Property::uniqueID);
            // An endpoint whose ID cannot be read is left out, and its traffic is dropped until a
            // later rebuild succeeds. If two endpoints share an ID, emplace keeps the first.
            if (id) map.emplace(*id, ref);
        }
    }
    std::optional<std::unordered_map<midi::UniqueID, midi::EndpointRef>> old;
    {
        std::lock_guard lock(s.mapMutex);
        old = std::exchange(s.destinations, std::move(map));
    }
    // `old` is freed here, outside the lock.
}

// A notification that lands while a rebuild is in progress on this thread does not nest. It marks
// the state as requested and the outer loop goes round again, because the endpoint list already
// read may be out of date.
void setupChanged(const midi::Notification& note) {
    if (note.messageID != static_cast<std::int32_t>(midi::NotificationID::setupChanged)) return;
    auto& s = sharedState();
    if (s.rebuild != RebuildState::idle) {
        s.rebuild = RebuildState::requested;
        return;
    }
    s.rebuild = RebuildState::rebuilding;
    do {
        // Reset before each pass, so that a request seen after the pass can only have come in
        // during it.
        s.rebuild = RebuildState::rebuilding;
        rebuildDestinationMap(s);
    } while (s.rebuild == RebuildState::requested);
    s.rebuild = RebuildState::idle;
}

// 0, or the MIDI layer's status.
std::int32_t ensureSharedClient() {
    auto& s = sharedState();
    auto backend = midi::MidiSystem::shared();
    // A replaced back end (only tests do that) needs a client of its own.
    if (s.client != 0 && s.backend == backend) return kQVRelayNoErr;
    // The notification is bound to the run loop of the calling thread, so that loop has to run for
    // later setup changes to reach the map.
    auto client = backend->createClient(kQVRelaySharedClientName, setupChanged, runtime::RunLoop::current());
    // An error whose own code is 0 would read as success to the caller, so it is replaced by a
    // nonzero status.
    if (!client) return client.error().code != 0 ? client.error().code : kQVRelayDriverUnreachable;
    // State is stored only after the client exists; a failed attempt leaves it unchanged and the
    // next open tries again.
    s.backend = std::move(backend);
    s.client = *client;
    rebuildDestinationMap(s);
    return kQVRelayNoErr;
}

// Returns a copy of the endpoint, so the result stays usable after the lock is released and the
// map replaced.
std::optional<midi::EndpointRef> destinationFor(midi::UniqueID id) {
    auto& s = sharedState();
    std::lock_guard lock(s.mapMutex);
    if (!s.destinations) return std::nullopt;
    auto it = s.destinations->find(id);
    if (it == s.destinations->end()) return std::nullopt;
    return it->second;
}

// Runs on the relay thread for every message to the local port. It returns nothing on each path,
// because relayed traffic has no reply; a message that fails a check is dropped before any handler
// sees it.
std::optional<std::vector<std::uint8_t>> relayCallout(QVRelayClient* client, std::span<const std::uint8_t> data) {
    // Four bytes of unique ID and at least four of packet list. An empty list fits exactly in 8
    // bytes and is still delivered.
    if (data.size() < 8) return std::nullopt;
    midi::UniqueID uniqueID = 0;
    std::memcpy(&uniqueID, data.data(), sizeof uniqueID);
    auto list = midi::PacketListView::parse(data.subspan(4));
    if (!list) return std::nullopt;
    // The map lock is released again before tapsMutex is taken, so the two are not held together
    // and need no lock order.
    const auto endpoint = destinationFor(uniqueID);
    if (!endpoint) return std::nullopt;
    // Held across all handlers. A handler that tapped or untapped here would wait for a mutex its
    // own thread already holds.
    std::lock_guard lock(client->tapsMutex);
    auto it = client->tapsByEndpoint.find(*endpoint);
    if (it == client->tapsByEndpoint.end()) return std::nullopt;
    // Last tapped first.
    for (auto tap = it->second.rbegin(); tap != it->second.rend(); ++tap)
        (*tap)->channel->handler(*list, (*tap)->refCon);
    return std::nullopt;
}

// Message 2 (watch) or 3 (stop watching) for the endpoint. False when the
// unique ID cannot be read or the send fails.
bool tellDriver(QVRelayClient* client, std::int32_t messageID, midi::EndpointRef endpoint) {
    // Read afresh on each call rather than from the shared map, so a destination added moments ago
    // can be watched before the map has caught up.
    auto uniqueID = midi::MidiSystem::shared()->integerProperty(endpoint, midi::Property::uniqueID);
    if (!uniqueID) return false;
    std::uint8_t payload[8];
    std::memcpy(payload, &client->clientID, 4);
    std::memcpy(payload + 4, &*uniqueID, 4);
    return client->remote && client->remote->send(messageID, payload, kQVRelayTimeout).ok();
}

// Untap from the point where the tap is known to exist.
void removeTap(QVRelayChannel* channel, std::size_t index) {
    QVRelayClient* client = channel->client;
    // Copied now because the tap is gone by the time the driver is told.
    const midi::EndpointRef endpoint = channel->taps[index]->endpoint;
    const QVRelayTap* tap = channel->taps[index].get();
    bool lastForEndpoint = false;
    {
        std::lock_guard lock(client->tapsMutex);
        auto it = client->tapsByEndpoint.find(endpoint);
        if (it != client->tapsByEndpoint.end()) {
            auto& list = it->second;
            list.erase(std::remove(list.begin(), list.end(), tap), list.end());
            if (list.empty()) {
                client->tapsByEndpoint.erase(it);
                lastForEndpoint = true;
            }
        }
    }
    channel->taps.erase(channel->taps.begin() + static_cast<std::ptrdiff_t>(index));
    // Sent after the lock is released, since a send may take up to the full timeout and would
    // otherwise hold up delivery for the other endpoints.
    if (lastForEndpoint && !tellDriver(client, 3, endpoint))
        relayLog().notice("could not tell the driver to stop relaying destination " + std::to_string(endpoint) +
                          "; its traffic is dropped here");
}

// Goes from the newest tap to the oldest. The handler is destroyed with the channel at the end,
// when no table entry leads to it any more.
void disposeChannel(QVRelayChannel* channel) {
    while (!channel->taps.empty()) removeTap(channel, channel->taps.size() - 1);
    auto& channels = channel->client->channels;
    auto it = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.get() == channel; });
    if (it != channels.end()) channels.erase(it);
}

// Close and the failure paths of open: after this, no callout runs.
void tearDown(std::unique_ptr<QVRelayClient> client) {
    while (!client->channels.empty()) disposeChannel(client->channels.back().get());
    // The callout captures the raw client pointer, so the thread must have ended before the ports
    // and the client go away. Each member is tested because open can fail before it is set.
    if (client->relayLoop) client->relayLoop->stop();
    if (client->relayThread.joinable()) client->relayThread.join();
    if (client->local) client->local->invalidate();
    if (client->remote) client->remote->invalidate();
    client->local.reset();
    client->remote.reset();
}

// Steps run in dependency order: the port must exist and be served by the relay thread before
// message 1 tells the driver to use it. A failure leaves the partial state in the client for
// tearDown to clean up.
std::int32_t registerClient(QVRelayClient* client, std::span<const std::uint8_t, 4> idBytes) {
    // The bytes are taken in host order: on a little-endian machine 1, 0, 0, 0 gives id 1 and the
    // port name com.quorvane.core.1.
    std::memcpy(&client->clientID, idBytes.data(), 4);
    const std::string name = std::string(kQVRelayDriverPortName) + "." + std::to_string(client->clientID);
    // The ports layer accepts traffic only from peers running as our user.
    auto local = ports::LocalPort::create(
        name, [client](std::int32_t, std::span<const std::uint8_t> data) { return relayCallout(client, data); });
    if (!local) return kQVRelayDriverUnreachable;
    client->local = std::move(local.value());
    client->relayLoop = runtime::RunLoop::create();
    client->relayThread = std::thread([loop = client->relayLoop] {
        pthread_setname_np(pthread_self(), "qv.relay");
        loop->run();
    });
    if (!client->local->schedule(client->relayLoop)) return kQVRelayDriverUnreachable;
    if (!client->remote->send(1, idBytes, kQVRelayTimeout).ok()) return kQVRelayDriverUnreachable;
    return kQVRelayNoErr;
}

}  // namespace

// The handle is stored only after registration succeeds, so on failure the caller holds null and
// has nothing to close.
std::int32_t QVRelayClientOpen(QVRelayClient** outClient) {
    if (!outClient) return kQVRelayParamErr;
    *outClient = nullptr;
    if (const auto status = ensureSharedClient(); status != kQVRelayNoErr) return status;

    auto remote = ports::RemotePort::connect(kQVRelayDriverPortName);
    if (!remote) {
        // A port run by another user is refused by the ports layer: not our driver.
        return remote.error().code == ports::status::noSuchPort ? kQVRelayDriverNotFound : kQVRelayDriverUnreachable;
    }
    std::unique_ptr<QVRelayClient> client;
    try {
        client = std::make_unique<QVRelayClient>();
        client->channels.reserve(4);
    } catch (const std::bad_alloc&) {
        // No client owns the connection yet, so tearDown cannot close it.
        remote.value()->invalidate();
        return kQVRelayMemFullErr;
    }
    client->remote = std::move(remote.value());

    auto reply = client->remote->send(0, {}, kQVRelayTimeout, kQVRelayTimeout);
    std::int32_t status = kQVRelayDriverUnreachable;
    // The size is checked first because the fixed-size span requires exactly 4 bytes.
    if (reply.ok() && reply->has_value() && (*reply)->size() == 4)
        status = registerClient(client.get(), std::span<const std::uint8_t, 4>((*reply)->data(), 4));
    if (status != kQVRelayNoErr) {
        tearDown(std::move(client));
        return kQVRelayDriverUnreachable;
    }
    // The opaque handle owns itself until QVRelayClientClose.
    *outClient = client.release();
    return kQVRelayNoErr;
}

std::int32_t QVRelayClientClose(QVRelayClient* client) {
    if (!client) return kQVRelayParamErr;
    tearDown(std::unique_ptr<QVRelayClient>(client));
    return kQVRelayNoErr;
}

std::int32_t QVRelayChannelCreate(QVRelayClient* client, QVRelayHandler handler, QVRelayChannel** outChannel) {
    if (!client || !handler || !outChannel) return kQVRelayParamErr;
    try {
        auto channel = std::make_unique<QVRelayChannel>();
        channel->client = client;
        channel->handler = std::move(handler);
        // The channel lives on the heap, so the handle given out stays valid as the vector grows.
        // If push_back throws, the local unique_ptr frees the channel and its handler.
        client->channels.push_back(std::move(channel));
    } catch (const std::bad_alloc&) {
        return kQVRelayMemFullErr;
    }
    *outChannel = client->channels.back().get();
    return kQVRelayNoErr;
}

std::int32_t QVRelayChannelDispose(QVRelayChannel* channel) {
    if (!channel) return kQVRelayParamErr;
    disposeChannel(channel);
    return kQVRelayNoErr;
}

// One channel can tap an endpoint once, but several channels may tap the same one. The tap enters
// the table before the driver is told, so the first packets relayed already find it.
std::int32_t QVRelayChannelTap(QVRelayChannel* channel, void* refCon, midi::EndpointRef endpoint) {
    if (!channel || endpoint == 0) return kQVRelayParamErr;
    for (auto it = channel->taps.rbegin(); it != channel->taps.rend(); ++it)
        if ((*it)->endpoint == endpoint) return kQVRelayAlreadyTapped;
    QVRelayClient* client = channel->client;
    bool firstForEndpoint = false;
    try {
        channel->taps.push_back(std::make_unique<QVRelayTap>(QVRelayTap{channel, endpoint, refCon}));
        std::lock_guard lock(client->tapsMutex);
        auto& list = client->tapsByEndpoint[endpoint];
        // With channels A and B tapping in turn, A finds the list empty and sends message 2; B
        // finds one entry and sends nothing.
        firstForEndpoint = list.empty();
        list.push_back(channel->taps.back().get());
    } catch (const std::bad_alloc&) {
        {
            std::lock_guard lock(client->tapsMutex);
            auto it = client->tapsByEndpoint.find(endpoint);
            // An allocation failure after the key was inserted can leave an empty list, which
            // would break the rule that a listed endpoint has a tap.
            if (it != client->tapsByEndpoint.end() && it->second.empty()) client->tapsByEndpoint.erase(it);
        }
        // Earlier taps never have this endpoint (checked above).
        if (!channel->taps.empty() && channel->taps.back()->endpoint == endpoint) channel->taps.pop_back();
        return kQVRelayMemFullErr;
    }
    // A tap the driver never hears of would deliver nothing: undo it and say so.
    if (firstForEndpoint && !tellDriver(client, 2, endpoint)) {
        {
            std::lock_guard lock(client->tapsMutex);
            // The whole entry can go: this tap was the first, and other taps are added only on
            // this same thread.
            client->tapsByEndpoint.erase(endpoint);
        }
        channel->taps.pop_back();
        relayLog().notice("could not ask the driver to relay destination " + std::to_string(endpoint));
        return kQVRelayDriverUnreachable;
    }
    return kQVRelayNoErr;
}

std::int32_t QVRelayChannelUntap(QVRelayChannel* channel, midi::EndpointRef endpoint) {
    if (!channel || endpoint == 0) return kQVRelayParamErr;
    // Counts down without passing zero: three taps give 2, 1, 0, and an empty vector never enters
    // the loop.
    for (std::size_t i = channel->taps.size(); i-- > 0;) {
        if (channel->taps[i]->endpoint == endpoint) {
            removeTap(channel, i);
            return kQVRelayNoErr;
        }
    }
    return kQVRelayNotTapped;
}

}  // namespace qv
