// FakeRelayDriver: the driver plug-in's side of the relay protocol, for tests
// and benchmarks of the relay client. Serves the port "com.quorvane.core" on
// a run loop thread of its own, hands out client ids from 1, records
// registrations and taps, and relays packet lists to the watching clients
// (last watcher first), either as a MIDI server's send observer would or on
// demand. Every message it receives is recorded for assertions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "platform/midi/MidiServer.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/RunLoop.h"

namespace qv::testing {

struct FakeRelayDriverOptions {
    // Bytes of the reply to a client-id request; none: an empty reply.
    std::optional<std::size_t> idReplyLength = 4;
};

class FakeRelayDriver {
public:
    using Options = FakeRelayDriverOptions;
    struct Message {
        std::int32_t id = 0;
        std::vector<std::uint8_t> data;
        bool operator==(const Message&) const = default;
    };

    // With a server, relays what any client sends to its destinations while
    // some client is registered (the driver's monitoring).
    static Result<std::unique_ptr<FakeRelayDriver>> start(std::shared_ptr<midi::MidiServer> server = nullptr,
                                                          Options options = {});
    explicit FakeRelayDriver(std::shared_ptr<midi::MidiServer> server, Options options);
    ~FakeRelayDriver();
    FakeRelayDriver(const FakeRelayDriver&) = delete;
    FakeRelayDriver& operator=(const FakeRelayDriver&) = delete;

    // Every message handled so far (ignored ones included), in arrival order.
    std::vector<Message> received() const;
    std::size_t countOf(std::int32_t messageID) const;
    std::vector<std::int32_t> registeredClients() const;
    // Client ids watching the unique ID, in list order.
    std::vector<std::int32_t> watchersOf(midi::UniqueID uniqueID) const;
    bool monitoring() const;
    // Waits (up to `seconds`) until `predicate` holds; it is re-checked after
    // every handled message or client change.
    bool waitUntil(const std::function<bool()>& predicate, double seconds = 10.0) const;

    // Sends the unique ID followed by `packetList` as message 0 to every
    // watcher of the ID, last first; returns how many sends succeeded.
    std::size_t relay(midi::UniqueID uniqueID, std::span<const std::uint8_t> packetList);
    // Sends `payload` as it stands to the port of client `clientID`.
    bool sendRaw(std::int32_t clientID, std::span<const std::uint8_t> payload);

private:
    struct Client {
        std::int32_t id = 0;
        std::shared_ptr<ports::RemotePort> port;
    };
    std::optional<std::vector<std::uint8_t>> handle(std::int32_t id, std::span<const std::uint8_t> data);
    void registerClient(std::int32_t clientID);
    void dropClient(std::int32_t clientID);
    void setMonitoringLocked(bool on);
    std::size_t relayOnLoop(midi::UniqueID uniqueID, std::span<const std::uint8_t> packetList);
    template <typename F>
    auto onLoop(F&& f) -> decltype(f());
    void changed();

    std::shared_ptr<midi::MidiServer> server_;
    Options options_;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::create();
    std::thread thread_;
    std::unique_ptr<ports::LocalPort> port_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::int32_t counter_ = 0;
    std::vector<Message> received_;
    std::map<std::int32_t, Client> clients_;
    std::map<midi::UniqueID, std::vector<std::int32_t>> watchers_;
    std::optional<midi::MidiServer::ObserverId> observer_;
};

}  // namespace qv::testing
