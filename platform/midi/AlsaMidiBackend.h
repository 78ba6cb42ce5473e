// AlsaMidiBackend: the MIDI layer over the ALSA sequencer. Readable ports of
// other clients are sources, writable ones destinations; our own virtual
// ports are listed too. The system announce port drives the notifications.
// A drain thread reads the sequencer into memory of our own as fast as it
// can; one input thread takes from it (and a wake fd, so shutdown is prompt)
// and hands packet lists to each client's MIDI thread. Input ports made for
// a run loop are read on that loop's thread instead: they live on a
// sequencer client of the loop's own (named as ours, its ports hidden as all
// our input ports are), whose drain the loop polls, so a message costs one
// wake-up of the thread that uses it. The client closes when the loop ends.
//
// Unique IDs: the sequencer has none that outlive a run, and its client and
// port numbers change with the order devices appear. An endpoint's unique ID
// is therefore derived from its client's and port's names (and its kind), so
// a device keeps its ID across runs and replugging; two alike devices are
// told apart by scan order. Our own virtual ports keep the IDs they were
// given. An endpoint's reference lasts as long as its port: a port that goes
// and comes back (a program started again) gets a new one, even at the same
// client:port.
//
// Listening to a destination: the sequencer hands no program a copy of what
// another client receives, but it says who is subscribed to it. A listener
// subscribes to every sender subscribed to the destination and follows the
// subscriptions through the system announce port. Events a program sends
// straight to the destination, without a subscription, are not heard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi/DestinationListener.h"
#include "platform/midi/MidiBackend.h"

namespace qv::midi {

class AlsaMidiBackend final : public MidiBackend, public DestinationListener {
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
    Result<PortRef> createInputPortOnLoop(ClientRef client, const std::string& name, ReadCallback read,
                                          const std::shared_ptr<runtime::RunLoop>& loop) override;
    Result<PortRef> createOutputPort(ClientRef client, const std::string& name) override;
    Status disposePort(PortRef port) override;
    Status connectSource(PortRef inputPort, EndpointRef source, void* context) override;
    Status disconnectSource(PortRef inputPort, EndpointRef source) override;
    // A destination that is full (its program reads slower than we send)
    // refuses events; they wait, in order, in a bounded backlog that the
    // input thread hands on as room comes. What does not fit, or whose
    // destination goes, is counted here and logged. A kernel client (Midi
    // Through, a card's port) hands each event on inside the send: a refusal
    // there is one of its own readers', after the others had the event, so
    // it is counted, never resent. A system exclusive that lost a piece
    // refuses the rest of itself. Our own listeners of the destination hear
    // each event through a copy of their own, handed to the input thread in
    // memory, so one that is full costs the destination nothing.
    Status send(PortRef outputPort, EndpointRef destination, const PacketListView& list) override;
    std::uint64_t undeliveredEventCount(PortRef outputPort) override;
    // Counted by the sequencer client that reads the port: an overrun
    // empties its input pool, and what the pool held is known (as good as:
    // see AlsaInputDrain).
    std::uint64_t lostInputEventCount(PortRef inputPort) override;
    // The input thread waits up to 0.1 s between takes while every input
    // port and listener it reads is patient, and no virtual destination of ours exists.
    Status setPatientReader(ObjectRef inputPortOrListener, bool patient) override;
    Result<CreatedEndpoint> createVirtualSource(ClientRef client, const std::string& name,
                                                std::optional<UniqueID> requestedID = std::nullopt) override;
    Result<CreatedEndpoint> createVirtualDestination(ClientRef client, const std::string& name, ReceiveCallback receive,
                                                     std::optional<UniqueID> requestedID = std::nullopt) override;
    Status received(EndpointRef virtualSource, const PacketListView& list) override;
    Status disposeEndpoint(EndpointRef endpoint) override;
    Result<ObjectRef> listenToDestination(EndpointRef destination, ReceiveCallback receive) override;
    Status stopListening(ObjectRef listener) override;

    // Times the sequencer dropped events because we read too slowly (its
    // input pool overran), or our listeners' copies of our own sends were
    // dropped as they would have been, since open; each is also logged as an
    // error.
    std::uint64_t inputOverruns() const;
    // The sequencer's client number of this back end.
    int alsaClient() const;
    // The client number that reads the input port (its own client when the
    // port is read on a run loop's thread); -1 for no such port.
    int alsaClientOfInputPort(PortRef port) const;

    struct Impl;

private:
    explicit AlsaMidiBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::midi
