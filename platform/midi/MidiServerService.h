// MidiServerService: serves one MidiServer to other processes over the
// ports layer, as the per-user daemon does. Each client process opens a
// session (SharedMidiBackend) and may then make every MidiBackend call; its
// deliveries go to a port that process serves. The device side
// (MidiServerControl) is served on the same port.
//
// A session owns the clients, ports and virtual endpoints it created: another
// session's refs get status::notPermitted and change nothing. When a client
// process closes its session or dies, its clients are disposed, so the others
// get the removals. A process that stops reading its deliveries loses them
// (counted and logged), never holding up the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/midi/MidiWire.h"

namespace qv::midi {

class MidiServer;

class MidiServerService {
public:
    struct Options {
        std::string portName = wire::kServerPortName;
        // With a grace > 0: `onIdle` runs (on the service thread) once no
        // session has been open for that many seconds, counted from start.
        double idleGrace = 0;
        std::function<void()> onIdle;
        // Seconds a delivery may wait for a client that takes nothing.
        double deliverySendTimeout = 0.5;
    };

    // Fails with the ports layer's nameInUse when another service holds the name.
    static Result<std::unique_ptr<MidiServerService>> start(std::shared_ptr<MidiServer> server, Options options);
    static Result<std::unique_ptr<MidiServerService>> start(std::shared_ptr<MidiServer> server) {
        return start(std::move(server), Options{});
    }
    // Closes the port and every session (disposing their clients).
    ~MidiServerService();
    MidiServerService(const MidiServerService&) = delete;
    MidiServerService& operator=(const MidiServerService&) = delete;

    std::size_t sessionCount() const;
    // Deliveries dropped for clients that did not take them.
    std::uint64_t droppedDeliveries() const;
    const std::string& portName() const;

    struct Impl;

private:
    explicit MidiServerService(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace qv::midi
