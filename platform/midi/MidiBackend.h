// MidiBackend: the one interface through which the program reaches MIDI.
// Implemented by the built-in server (MidiServer) and by the ALSA sequencer
// back end (AlsaMidiBackend); MidiSystem picks one at start-up.
//
// Failing calls return an Error whose code is one of midi::status (or a code
// the back end passes through) and whose message says why.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/midi/MidiTypes.h"
#include "platform/runtime/RunLoop.h"

namespace qv::midi {

class MidiBackend {
public:
    virtual ~MidiBackend() = default;

    // A client whose notifications go to `notify` on a MIDI thread, or on
    // `notifyLoop` when one is given. Disposing a client disposes its ports and
    // endpoints.
    virtual Result<ClientRef> createClient(const std::string& name, NotifyCallback notify,
                                           std::shared_ptr<runtime::RunLoop> notifyLoop = nullptr) = 0;
    // Precondition: not called from one of the client's own callbacks.
    virtual Status disposeClient(ClientRef client) = 0;

    // Current endpoints, in the back end's order.
    virtual std::vector<EndpointRef> sources() = 0;
    virtual std::vector<EndpointRef> destinations() = 0;

    virtual Result<std::int32_t> integerProperty(EndpointRef endpoint, Property property) = 0;
    virtual Result<std::string> stringProperty(EndpointRef endpoint, Property property) = 0;
    // Setting uniqueID fails with status::idNotUnique when another object has it.
    virtual Status setIntegerProperty(EndpointRef endpoint, Property property, std::int32_t value) = 0;
    virtual Status setStringProperty(EndpointRef endpoint, Property property, const std::string& value) = 0;
    virtual Result<FoundObject> findByUniqueID(UniqueID id) = 0;

    virtual Result<PortRef> createInputPort(ClientRef client, const std::string& name, ReadCallback read) = 0;
    // As createInputPort, but where the back end can, the port's lists are
    // read on `loop`'s own thread, which must run the loop itself (not be
    // pumped by another event loop): a message then wakes that thread alone,
    // with no hand-over. Elsewhere the same as createInputPort.
    virtual Result<PortRef> createInputPortOnLoop(ClientRef client, const std::string& name, ReadCallback read,
                                                  const std::shared_ptr<runtime::RunLoop>& /*loop*/) {
        return createInputPort(client, name, std::move(read));
    }
    virtual Result<PortRef> createOutputPort(ClientRef client, const std::string& name) = 0;
    // After it returns, no callback of the port runs or will start (unless
    // called from inside that callback, which then finishes).
    virtual Status disposePort(PortRef port) = 0;
    // `context` comes back with every packet list of that source.
    virtual Status connectSource(PortRef inputPort, EndpointRef source, void* context) = 0;
    // After it returns, no callback for that connection runs or will start.
    virtual Status disconnectSource(PortRef inputPort, EndpointRef source) = 0;

    virtual Status send(PortRef outputPort, EndpointRef destination, const PacketListView& list) = 0;
    // Events sent through the output port that never reached their
    // destination (it stayed full, or went), since the port was made.
    virtual std::uint64_t undeliveredEventCount(PortRef /*outputPort*/) { return 0; }
    // Events from the input port's sources that the system dropped before
    // this program read them (it read too slowly), since the port was made.
    // Where one reader serves several input ports, each counts its losses.
    // When the count grows the port's read callback may get an empty list,
    // so that its user can look even when nothing else comes.
    virtual std::uint64_t lostInputEventCount(PortRef /*inputPort*/) { return 0; }
    // Whether the reader of an input port, or of a destination's listener,
    // looks at what came only every 0.1 s or less often (a loop watch with no
    // table shown): the back end may then gather its events for longer
    // before it hands them on. Ports and listeners start eager. Nothing where
    // the back end hands each event on as it comes.
    virtual Status setPatientReader(ObjectRef /*inputPortOrListener*/, bool /*patient*/) { return {}; }

    // Endpoints published by a client. With a requested unique ID that is
    // taken, the endpoint gets a fresh ID and says so.
    virtual Result<CreatedEndpoint> createVirtualSource(ClientRef client, const std::string& name,
                                                        std::optional<UniqueID> requestedID = std::nullopt) = 0;
    virtual Result<CreatedEndpoint> createVirtualDestination(ClientRef client, const std::string& name,
                                                             ReceiveCallback receive,
                                                             std::optional<UniqueID> requestedID = std::nullopt) = 0;
    // Announces the list as the output of one of this process's virtual sources.
    virtual Status received(EndpointRef virtualSource, const PacketListView& list) = 0;
    // After it returns, no callback of the endpoint runs or will start.
    virtual Status disposeEndpoint(EndpointRef endpoint) = 0;
};

}  // namespace qv::midi
