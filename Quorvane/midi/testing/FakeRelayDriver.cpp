/*
 * Plays the driver's end of a port-message protocol so that client code can be tested without the
 * real driver. A client asks for an id, opens a port named after it, registers, and then names the
 * MIDI unique ids it wants to watch. While clients are registered, an observer on the MidiServer
 * copies each sent packet list and relays it to the watchers of its destination. Incoming
 * messages, relays and client loss are handled on one loop with its own thread; the mutex guards
 * the tables because tests read them from other threads.
 */
#include "Quorvane/midi/testing/FakeRelayDriver.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace qv::testing {
namespace {

constexpr const char* kPortName = "com.quorvane.core";
constexpr double kSendTimeout = 300.0;

// Copies the bytes because the buffer may not be aligned for an int. There is no bounds check
// here, so callers must check the length first.
std::int32_t readInt32(std::span<const std::uint8_t> data, std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

}  // namespace

// The driver exists before its port because the port's handler holds a plain pointer to it. If a
// later step fails, destroying the driver stops the thread again.
Result<std::unique_ptr<FakeRelayDriver>> FakeRelayDriver::start(std::shared_ptr<midi::MidiServer> server,
                                                                Options options) {
    auto driver = std::make_unique<FakeRelayDriver>(std::move(server), options);
    auto port = ports::LocalPort::create(
        kPortName,
        [d = driver.get()](std::int32_t id, std::span<const std::uint8_t> data) { return d->handle(id, data); });
    if (!port) return port.error();
    driver->port_ = std::move(port.value());
    if (auto s = driver->port_->schedule(driver->loop_); !s) return s.error();
    return driver;
}

FakeRelayDriver::FakeRelayDriver(std::shared_ptr<midi::MidiServer> server, Options options)
    : server_(std::move(server)), options_(options) {
    // The thread holds its own reference to the loop and touches no other member.
    thread_ = std::thread([loop = loop_] {
        pthread_setname_np(pthread_self(), "qv.fakedriver");
        loop->run();
    });
}

FakeRelayDriver::~FakeRelayDriver() {
    // The order matters: the port closes first so that no new message comes in, then the loop
    // stops and its thread is joined, so no task is still using the members. The send observer
    // also points at this object and has to go before the members do.
    if (port_) port_->invalidate();
    loop_->stop();
    thread_.join();
    std::optional<midi::MidiServer::ObserverId> observer;
    {
        std::lock_guard lock(mutex_);
        observer = std::exchange(observer_, std::nullopt);
    }
    if (observer && server_) server_->removeSendObserver(*observer);
    std::lock_guard lock(mutex_);
    clients_.clear();
}

// Runs f on the driver's loop and blocks until its result is there, which is why capturing by
// reference works. Calling it from the loop itself would wait forever.
template <typename F>
auto FakeRelayDriver::onLoop(F&& f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> done;
    auto result = done.get_future();
    loop_->post([&] { done.set_value(f()); });
    return result.get();
}

void FakeRelayDriver::changed() {
    changed_.notify_all();
}

std::optional<std::vector<std::uint8_t>> FakeRelayDriver::handle(std::int32_t id, std::span<const std::uint8_t> data) {
    std::optional<std::vector<std::uint8_t>> reply;
    switch (id) {
        case 0:
            if (data.empty()) {
                std::int32_t clientID = 0;
                {
                    std::lock_guard lock(mutex_);
                    clientID = ++counter_;
                }
                // With no length set the client gets no reply, though the counter has advanced.
                // Other lengths cut or pad the id: 2 sends its first two bytes, 6 sends all four
                // and two zeros.
                if (options_.idReplyLength) {
                    reply.emplace(*options_.idReplyLength, 0);
                    std::memcpy(reply->data(), &clientID, std::min<std::size_t>(4, reply->size()));
                }
            }
            break;
        case 1:
            if (data.size() == 4) registerClient(readInt32(data, 0));
            break;
        case 2:
        case 3:
            if (data.size() == 8) {
                const std::int32_t clientID = readInt32(data, 0);
                const midi::UniqueID uniqueID = readInt32(data, 4);
                std::lock_guard lock(mutex_);
                // A client that never registered is ignored, but the break leads on to the code
                // below the switch, so its message is still recorded.
                if (!clients_.count(clientID)) break;
                auto& list = watchers_[uniqueID];
                if (id == 2) {
                    list.push_back(clientID);  // no duplicate check, as the driver
                } else if (auto it = std::find(list.begin(), list.end(), clientID); it != list.end()) {
                    // Removes one entry only: a client that was added twice and removed once is
                    // still watching.
                    list.erase(it);
                }
                // The lookup above creates a list even for a removal, so an empty one is erased
                // here.
                if (list.empty()) watchers_.erase(uniqueID);
            }
            break;
        default:
            break;
    }
    {
        // Recorded after the message has been acted on, so a test that sees it here can rely on
        // its effect. Messages with an unknown id or a wrong length are recorded too.
        std::lock_guard lock(mutex_);
        received_.push_back({id, std::vector<std::uint8_t>(data.begin(), data.end())});
    }
    changed();
    return reply;
}

// Connects back to the client's own port, for id 1 "com.quorvane.core.1". The client must have
// opened that port before it registers; otherwise the connection fails and it stays unregistered.
void FakeRelayDriver::registerClient(std::int32_t clientID) {
    auto port = ports::RemotePort::connect(std::string(kPortName) + "." + std::to_string(clientID));
    if (!port) return;
    std::shared_ptr<ports::RemotePort> shared = std::move(port.value());
    // Runs on a ports-layer thread: hop onto the driver's loop.
    shared->setInvalidationCallback([this, loop = std::weak_ptr(loop_), clientID] {
        if (auto l = loop.lock()) l->post([this, clientID] { dropClient(clientID); });
    });
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        clients_[clientID] = Client{clientID, std::move(shared)};
        first = clients_.size() == 1;
    }
    if (first) setMonitoringLocked(true);
}

void FakeRelayDriver::dropClient(std::int32_t clientID) {
    bool none = false;
    // Declared outside the locked block so that the port is released after the mutex.
    std::shared_ptr<ports::RemotePort> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = clients_.find(clientID);
        if (it == clients_.end()) return;
        gone = std::move(it->second.port);
        clients_.erase(it);
        for (auto w = watchers_.begin(); w != watchers_.end();) {
            // Removes every entry of the client, duplicates included: [1, 2, 1] without client 1
            // becomes [2].
            std::erase(w->second, clientID);
            w = w->second.empty() ? watchers_.erase(w) : std::next(w);
        }
        none = clients_.empty();
    }
    if (none) setMonitoringLocked(false);
    changed();
}

// Called on the driver's loop only.
void FakeRelayDriver::setMonitoringLocked(bool on) {
    if (!server_) return;
    if (on) {
        const auto id =
            server_->addSendObserver([this](midi::EndpointRef destination, const midi::PacketListView& list) {
                // Copied on the sender's thread, relayed later on the driver's loop.
                std::vector<std::uint8_t> copy(list.bytes().begin(), list.bytes().end());
                loop_->post([this, destination, copy = std::move(copy)] {
                    // The id is looked up when the task runs; if the destination has none by then,
                    // the list is dropped.
                    auto uniqueID = server_->integerProperty(destination, midi::Property::uniqueID);
                    if (uniqueID) relayOnLoop(*uniqueID, copy);
                });
            });
        std::lock_guard lock(mutex_);
        observer_ = id;
    } else {
        std::optional<midi::MidiServer::ObserverId> id;
        {
            std::lock_guard lock(mutex_);
            id = std::exchange(observer_, std::nullopt);
        }
        if (id) server_->removeSendObserver(*id);
    }
}

// Collects the ports under the lock and sends after releasing it, so a slow client doesn't block
// readers of the tables. The newest watcher comes first, and a duplicate entry means a second
// send: [1, 2, 2] sends to 2, 2, 1. Returns how many sends succeeded.
std::size_t FakeRelayDriver::relayOnLoop(midi::UniqueID uniqueID, std::span<const std::uint8_t> packetList) {
    std::vector<std::shared_ptr<ports::RemotePort>> targets;
    {
        std::lock_guard lock(mutex_);
        auto it = watchers_.find(uniqueID);
        if (it == watchers_.end()) return 0;
        for (auto c = it->second.rbegin(); c != it->second.rend(); ++c)
            if (auto client = clients_.find(*c); client != clients_.end()) targets.push_back(client->second.port);
    }
    // The payload is the unique id in host byte order followed by the packet list, so a 20-byte
    // list makes 24 bytes.
    std::vector<std::uint8_t> payload(4 + packetList.size());
    std::memcpy(payload.data(), &uniqueID, 4);
    if (!packetList.empty()) std::memcpy(payload.data() + 4, packetList.data(), packetList.size());
    std::size_t sent = 0;
    for (const auto& port : targets)
        if (port->send(0, payload, kSendTimeout).ok()) ++sent;
    return sent;
}

std::size_t FakeRelayDriver::relay(midi::UniqueID uniqueID, std::span<const std::uint8_t> packetList) {
    return onLoop([&] { return relayOnLoop(uniqueID, packetList); });
}

// Sends the payload as it is, with no unique id in front and no look at the watch lists, so a test
// can also deliver malformed data. False means that the client is not registered or the send
// failed.
bool FakeRelayDriver::sendRaw(std::int32_t clientID, std::span<const std::uint8_t> payload) {
    return onLoop([&] {
        std::shared_ptr<ports::RemotePort> port;
        {
            std::lock_guard lock(mutex_);
            auto it = clients_.find(clientID);
            if (it == clients_.end()) return false;
            port = it->second.port;
        }
        return port->send(0, payload, kSendTimeout).ok();
    });
}

std::vector<FakeRelayDriver::Message> FakeRelayDriver::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t FakeRelayDriver::countOf(std::int32_t messageID) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const Message& m) { return m.id == messageID; }));
}

std::vector<std::int32_t> FakeRelayDriver::registeredClients() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> ids;
    for (const auto& [id, client] : clients_) ids.push_back(id);
    return ids;
}

// Duplicates are kept, in the order they were added, so a test can see repeated registrations.
std::vector<std::int32_t> FakeRelayDriver::watchersOf(midi::UniqueID uniqueID) const {
    std::lock_guard lock(mutex_);
    auto it = watchers_.find(uniqueID);
    return it == watchers_.end() ? std::vector<std::int32_t>{} : it->second;
}

bool FakeRelayDriver::monitoring() const {
    std::lock_guard lock(mutex_);
    return observer_.has_value();
}

// The predicate runs without the mutex held, so it may call the readers above, which lock it. It
// is checked before the deadline, so even a zero timeout tests it once.
bool FakeRelayDriver::waitUntil(const std::function<bool()>& predicate, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Short slices: a change between the check and the wait is not lost.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

}  // namespace qv::testing
