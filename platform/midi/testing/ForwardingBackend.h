// Tests only: a back end that forwards every call to another one, so a test
// double overrides just the calls it watches or makes fail.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/midi/MidiBackend.h"

namespace qv::midi::testing {

// Each override passes its arguments to server as they came and returns the result as it is, so
// refs and errors seen by the caller are those of the inner back end. A subclass overrides one
// call and can still reach the real one through server. Calls the inner back end makes on itself
// do not come back through a subclass's overrides.
class ForwardingBackend : public MidiBackend {
public:
    // The pointer is not checked, so it must not be null: the first forwarded call dereferences
    // it. Shared ownership keeps the inner back end alive as long as this one.
    explicit ForwardingBackend(std::shared_ptr<MidiBackend> inner) : server(std::move(inner)) {}
    // The back end every call goes to.
    std::shared_ptr<MidiBackend> server;

    // The callback is handed on and not kept, so notifications do not pass through this class. A
    // double that wants to see them must wrap c here.
    Result<ClientRef> createClient(const std::string& n, NotifyCallback c,
                                         std::shared_ptr<runtime::RunLoop> l) override {
        return server->createClient(n, std::move(c), std::move(l));
    }
    Status disposeClient(ClientRef c) override { return server->disposeClient(c); }
    std::vector<EndpointRef> sources() override { return server->sources(); }
    std::vector<EndpointRef> destinations() override { return server->destinations(); }
    Result<std::int32_t> integerProperty(EndpointRef e, Property p) override {
        return server->integerProperty(e, p);
    }
    Result<std::string> stringProperty(EndpointRef e, Property p) override {
        return server->stringProperty(e, p);
    }
    Status setIntegerProperty(EndpointRef e, Property p, std::int32_t v) override {
        return server->setIntegerProperty(e, p, v);
    }
    Status setStringProperty(EndpointRef e, Property p, const std::string& v) override {
        return server->setStringProperty(e, p, v);
    }
    Result<FoundObject> findByUniqueID(UniqueID id) override { return server->findByUniqueID(id); }
    // As with createClient, incoming data goes to r without passing this class; wrap r to watch or
    // drop it.
    Result<PortRef> createInputPort(ClientRef c, const std::string& n, ReadCallback r) override {
        return server->createInputPort(c, n, std::move(r));
    }
    Result<PortRef> createOutputPort(ClientRef c, const std::string& n) override {
        return server->createOutputPort(c, n);
    }
    Status disposePort(PortRef p) override { return server->disposePort(p); }
    // c is an opaque pointer, neither read nor owned here.
    Status connectSource(PortRef p, EndpointRef s, void* c) override {
        return server->connectSource(p, s, c);
    }
    Status disconnectSource(PortRef p, EndpointRef s) override { return server->disconnectSource(p, s); }
    std::uint64_t undeliveredEventCount(PortRef p) override { return server->undeliveredEventCount(p); }
    std::uint64_t lostInputEventCount(PortRef p) override { return server->lostInputEventCount(p); }
    Status send(PortRef p, EndpointRef d, const PacketListView& l) override {
        return server->send(p, d, l);
    }
    // An absent id is forwarded as absent, so choosing one is left to the inner back end.
    Result<CreatedEndpoint> createVirtualSource(ClientRef c, const std::string& n,
                                                      std::optional<UniqueID> id) override {
        return server->createVirtualSource(c, n, id);
    }
    Result<CreatedEndpoint> createVirtualDestination(ClientRef c, const std::string& n,
                                                           ReceiveCallback r,
                                                           std::optional<UniqueID> id) override {
        return server->createVirtualDestination(c, n, std::move(r), id);
    }
    Status received(EndpointRef s, const PacketListView& l) override { return server->received(s, l); }
    Status disposeEndpoint(EndpointRef e) override { return server->disposeEndpoint(e); }
};

}  // namespace qv::midi::testing
