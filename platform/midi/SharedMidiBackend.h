// SharedMidiBackend: the MIDI back end of a process whose built-in server
// runs elsewhere (the per-user daemon). Every MidiBackend call is one request
// and reply on the server's port; deliveries (read callbacks, notifications,
// virtual-destination receives) come to a port this process serves and run
// on its MIDI threads, serially, never inside the call that caused them:
// lists on the thread that reads that port, notifications on another.
//
// Each connection carries a generation stamp, so lists of a connection that
// was closed are dropped; a DeliveryGate per port, endpoint and client waits
// out a running callback, so once disconnectSource, disposePort,
// disposeEndpoint or disposeClient returns, no callback for it runs.
// Connection contexts stay in this process.
//
// When the server goes away (it crashed or was killed) the back end opens a
// new session, starting the daemon again through its starter, and re-creates
// this process's clients, ports and virtual endpoints (same names, same
// unique IDs) and their connections. The references callers hold stay valid:
// they are this process's own, equal to the server's until the first
// reconnection. Endpoints of other processes are found again by unique ID
// once their programs have re-created them. Calls made while no server
// answers fail with serverError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiWire.h"

namespace qv::midi {

class SharedMidiBackend final : public MidiBackend {
public:
    // Opens a session with the server serving `serverPort`. Fails with
    // status::serverError when none answers within `timeout` seconds.
    static Result<std::shared_ptr<SharedMidiBackend>> connect(const std::string& serverPort = wire::kServerPortName,
                                                              double timeout = 2.0);
    // Closes the session: the server disposes this process's clients.
    ~SharedMidiBackend() override;
    SharedMidiBackend(const SharedMidiBackend&) = delete;
    SharedMidiBackend& operator=(const SharedMidiBackend&) = delete;

    // False while no server answers (until it is reached again); calls then fail with serverError.
    bool isConnected() const;
    std::int64_t serverPid() const;
    // Sessions opened so far: 1, plus one per reconnection.
    std::uint32_t sessionsOpened() const;
    // Makes sure a server serves the port again (starts the daemon); called
    // before each attempt to reconnect. Without one, the back end waits for
    // another program to start it.
    void setServerStarter(std::function<Status()> starter);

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
    explicit SharedMidiBackend(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qv::midi
