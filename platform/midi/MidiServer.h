// MidiServer: the built-in MIDI server. Keeps endpoints, routes packet lists
// from sources to connected input ports and from senders to destinations, and
// tells every client about setup changes (objectAdded/Removed or
// propertyChanged, then setupChanged).
//
// The core knows nothing of how clients reach it: in process it is the
// MidiBackend directly; a daemon or a driver host wraps the same calls. Device
// endpoints (hardware, or a hosted driver's) are managed through the device
// calls below, which tests use to stand in for hardware.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/midi/MidiBackend.h"

namespace qv::midi {

class MidiServer final : public MidiBackend {
public:
    struct DeviceEndpoint {
        std::string name;
        // Unset string properties fail to read, as a device may leave them out.
        std::optional<std::string> displayName;  // defaults to name
        std::optional<std::string> manufacturer;
        std::optional<std::string> model;
        std::optional<std::string> driverOwner;
        std::optional<UniqueID> uniqueID;  // fresh when absent or taken
    };
    // Sees every packet list any client sends to any destination, on the
    // sender's thread, before delivery. Copy what is needed: the view dies on return.
    using SendObserver = std::function<void(EndpointRef destination, const PacketListView& list)>;
    using ObserverId = std::uint64_t;

    static std::shared_ptr<MidiServer> create();
    MidiServer();
    ~MidiServer() override;
    MidiServer(const MidiServer&) = delete;
    MidiServer& operator=(const MidiServer&) = delete;

    // --- device side -------------------------------------------------------
    Result<EndpointRef> addDeviceEndpoint(EndpointKind kind, const DeviceEndpoint& info);
    Status renameDeviceEndpoint(EndpointRef endpoint, const std::string& name);
    Status removeDeviceEndpoint(EndpointRef endpoint);
    // Bytes arriving from a device source, delivered to its connected ports.
    Status injectFromSource(EndpointRef source, const PacketListView& list);
    // Lists delivered to a device destination since the last take, oldest first.
    std::vector<std::vector<std::uint8_t>> takeDelivered(EndpointRef destination);
    ObserverId addSendObserver(SendObserver observer);
    // After it returns the observer is not running and will not be called again
    // (unless removed from inside itself).
    void removeSendObserver(ObserverId id);

    // --- fault injection ---------------------------------------------------
    // The next property read (integer or string) fails with `code`.
    void failNextPropertyRead(int code = status::serverError);
    // The next create call (client, port or virtual endpoint) fails with `code`.
    void failNextCreate(int code = status::serverError);

    // --- MidiBackend -------------------------------------------------------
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
    // The process a client acts for (the daemon's peer; this process by
    // default): its virtual endpoints report "pid:<n>" as their driver owner.
    Status setClientProcess(ClientRef client, std::int64_t pid);

private:
    struct Client;
    struct Port;
    struct Endpoint;
    struct Observer;

    std::optional<Error> takeCreateFault();
    UniqueID freshUniqueIDLocked();
    bool uniqueIDTakenLocked(UniqueID id, const Endpoint* except) const;
    std::shared_ptr<Endpoint> findEndpointLocked(EndpointRef ref) const;
    Result<CreatedEndpoint> addEndpoint(EndpointKind kind, ClientRef owner, const DeviceEndpoint& info,
                                        ReceiveCallback receive);
    Status removeEndpoint(EndpointRef ref, bool device);
    Status routeFromSource(EndpointRef source, const PacketListView& list);
    void notifyAll(const std::vector<Notification>& notes);
    std::vector<EndpointRef> endpointsOf(EndpointKind kind);

    mutable std::mutex mutex_;
    ObjectRef nextRef_ = 1;
    ObserverId nextObserver_ = 1;
    std::mt19937 random_;
    std::map<ClientRef, std::shared_ptr<Client>> clients_;
    std::map<PortRef, std::shared_ptr<Port>> ports_;
    std::vector<std::shared_ptr<Endpoint>> endpoints_;  // creation order
    std::map<ObserverId, std::shared_ptr<Observer>> observers_;
    std::optional<int> failPropertyRead_;
    std::optional<int> failCreate_;
};

}  // namespace qv::midi
