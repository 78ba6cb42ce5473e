// MidiServerControl: the device side of a built-in MIDI server (device
// endpoints, bytes from device sources, what reached device destinations,
// fault injection), whether the server runs in this process or is the
// shared daemon. Tests and a device bridge use it to stand in for hardware.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiWire.h"

namespace qv::midi {

class MidiServerControl {
public:
    virtual ~MidiServerControl() = default;

    // The server in this process.
    static std::unique_ptr<MidiServerControl> inProcess(std::shared_ptr<MidiServer> server);
    // The server serving `serverPort`, through its port.
    static Result<std::unique_ptr<MidiServerControl>> connect(const std::string& serverPort = wire::kServerPortName,
                                                              double timeout = 2.0);

    virtual Result<EndpointRef> addDeviceEndpoint(EndpointKind kind, const MidiServer::DeviceEndpoint& info) = 0;
    virtual Status renameDeviceEndpoint(EndpointRef endpoint, const std::string& name) = 0;
    virtual Status removeDeviceEndpoint(EndpointRef endpoint) = 0;
    virtual Status injectFromSource(EndpointRef source, const PacketListView& list) = 0;
    virtual std::vector<std::vector<std::uint8_t>> takeDelivered(EndpointRef destination) = 0;
    virtual void failNextPropertyRead(int code = status::serverError) = 0;
    virtual void failNextCreate(int code = status::serverError) = 0;
    // The process the server runs in.
    virtual std::int64_t serverPid() = 0;
};

}  // namespace qv::midi
