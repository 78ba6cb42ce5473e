// AlsaMidiBackend: the MIDI layer over the ALSA sequencer. Readable ports of
// other clients are sources, writable ones destinations; our own virtual
// ports are listed too. The system announce port drives the notifications.
// One input thread reads the sequencer (and a wake fd, so shutdown is prompt)
// and hands packet lists to each client's MIDI thread.
#pragma once

#include <memory>
#include <string>

#include "platform/midi/MidiBackend.h"

namespace qv::midi {

class AlsaMidiBackend final : public MidiBackend {
public:
    static Result<std::shared_ptr<AlsaMidiBackend>> open(const std::string& clientName);
    ~AlsaMidiBackend() override;
    AlsaMidiBackend(const AlsaMidiBackend&) = delete;
    AlsaMidiBackend& operator=(const AlsaMidiBackend&) = delete;

    Result<ClientRef> createClient(const std::string& name, NotifyCallback notify,
                                   std::shared_ptr<runtime::RunLoop> notifyLoop = nullptr) override;
    Status disposeClient(ClientRef client) override;
    std::vector<EndpointRef> sources() override;
    std::vector<EndpointRef> destinations() override;
    Result<std::int32_t> integerProperty(EndpointRef endpoint, Property property) override;
    Result<std::string> stringProperty(EndpointRef endpoint, Property property) override;
    Status setIntegerProperty(EndpointRef endpoint, Property property, std::int32_t value) override;
    Status setStringProperty(EndpointRef endpoint, Property property, const std::string& value) override;
    Result<FoundObject> findByUniqueID(UniqueID id) override;
    Result<PortRef> createInputPort(ClientRef client, const std::string& name, ReadCallback read) override;
    Result<PortRef> createOutputPort(ClientRef client, const std::string& name) override;
    Status disposePort(PortRef port) override;
    Status connectSource(PortRef inputPort, EndpointRef source, void* context) override;
    Status disconnectSource(PortRef inputPort, EndpointRef source) override;
    Status send(PortRef outputPort, EndpointRef destination, const PacketListView& list) override;
    Result<CreatedEndpoint> createVirtualSource(ClientRef client, const std::string& name,
                                                std::optional<UniqueID> requestedID = std::nullopt) override;
    Result<CreatedEndpoint> createVirtualDestination(ClientRef client, const std::string& name, ReceiveCallback receive,
                                                     std::optional<UniqueID> requestedID = std::nullopt) override;
    Status received(EndpointRef virtualSource, const PacketListView& list) override;
    Status disposeEndpoint(EndpointRef endpoint) override;

    struct Impl;

private:
    explicit AlsaMidiBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::midi
