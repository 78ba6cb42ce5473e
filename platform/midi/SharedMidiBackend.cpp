#include "platform/midi/SharedMidiBackend.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/log/SystemLog.h"
#include "platform/midi/DeliveryGate.h"
#include "platform/midi/ThreadPriority.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

namespace qv::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using wire::Reader;
using wire::Request;
using wire::Writer;

// A reply later than this means the server is stuck; the call fails.
constexpr double kReplyTimeout = 5.0;
constexpr double kSendTimeout = 2.0;

const SystemLog& sharedLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI");
    return log;
}

std::atomic<std::uint32_t> gDeliveryPortCounter{0};

}  // namespace

struct SharedMidiBackend::Impl : std::enable_shared_from_this<Impl> {
    struct Client {
        ClientRef ref = 0;
        NotifyCallback notify;
        std::shared_ptr<runtime::RunLoop> notifyLoop;
        DeliveryGate notifyGate;
        std::shared_ptr<runtime::RunLoop> midi;
        void post(runtime::Block block) { midi->post(std::move(block)); }
    };
    struct Port {
        ClientRef client = 0;
        ReadCallback read;
        DeliveryGate gate;
        // Guarded by gate: the live connection of each source and its context.
        std::map<EndpointRef, std::uint64_t> bySource;
        std::map<std::uint64_t, void*> contexts;
    };
    struct Destination {
        ClientRef client = 0;
        ReceiveCallback receive;
        DeliveryGate gate;
    };

    std::shared_ptr<runtime::RunLoop> midiLoop = runtime::RunLoop::create();
    std::thread midiThread;
    std::unique_ptr<ports::LocalPort> deliveries;
    std::unique_ptr<ports::RemotePort> server;
    std::uint32_t session = 0;
    std::int64_t serverPid = 0;
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> nextGeneration{1};

    std::mutex mutex;
    std::map<ClientRef, std::shared_ptr<Client>> clients;
    std::map<PortRef, std::shared_ptr<Port>> ports;
    std::map<EndpointRef, std::shared_ptr<Destination>> destinations;

    ~Impl() {
        if (!midiThread.joinable()) return;
        midiLoop->stop();
        if (midiThread.get_id() == std::this_thread::get_id())
            midiThread.detach();
        else
            midiThread.join();
    }

    Writer request() {
        Writer w;
        w.u32(session);
        return w;
    }

    // One request and its reply; on success the reply's fields.
    Result<Bytes> exchange(Request id, Writer& w, double replyTimeout = kReplyTimeout) {
        if (!connected.load()) return statusError(status::serverError, "the MIDI server is gone");
        if (w.bytes().size() > ports::kMaxPayload) return statusError(status::invalidArgument, "message too large");
        auto sent = server->send(static_cast<std::int32_t>(id), w.bytes(), kSendTimeout, replyTimeout);
        if (!sent) return statusError(status::serverError, "MIDI server: " + sent.error().message);
        if (!sent->has_value()) return statusError(status::serverError, "MIDI server sent no reply");
        Reader r(**sent);
        if (auto s = wire::readReplyStatus(r); !s) return s.error();
        auto rest = r.tail();
        return Bytes(rest.begin(), rest.end());
    }

    void onDelivery(std::int32_t id, std::span<const std::uint8_t> data);
    void shutdown();

    template <typename T>
    std::shared_ptr<T> find(std::map<ObjectRef, std::shared_ptr<T>>& table, ObjectRef ref) {
        std::lock_guard lock(mutex);
        auto it = table.find(ref);
        return it == table.end() ? nullptr : it->second;
    }
    template <typename T>
    std::shared_ptr<T> take(std::map<ObjectRef, std::shared_ptr<T>>& table, ObjectRef ref) {
        std::lock_guard lock(mutex);
        auto it = table.find(ref);
        if (it == table.end()) return nullptr;
        auto value = it->second;
        table.erase(it);
        return value;
    }
};

void SharedMidiBackend::Impl::onDelivery(std::int32_t id, std::span<const std::uint8_t> data) {
    // Only the server may deliver.
    if (ports::LocalPort::currentSenderPid() != serverPid) return;
    Reader r(data);
    switch (static_cast<wire::Delivery>(id)) {
        case wire::Delivery::read: {
            std::uint32_t portRef = 0;
            std::uint64_t generation = 0;
            if (!r.u32(portRef) || !r.u64(generation)) return;
            auto list = PacketListView::parse(r.tail(), false);
            auto port = find(ports, portRef);
            if (!list || !port) return;
            void* context = nullptr;
            port->gate.run(
                [&] {
                    auto it = port->contexts.find(generation);
                    if (it == port->contexts.end()) return false;
                    context = it->second;
                    return true;
                },
                [&] { port->read(*list, context); });
            return;
        }
        case wire::Delivery::notify: {
            std::uint32_t clientRef = 0, object = 0;
            std::int32_t messageID = 0;
            EndpointKind kind{};
            if (!r.u32(clientRef) || !r.i32(messageID) || !r.u32(object) || !r.kind(kind) || !r.atEnd()) return;
            auto client = find(clients, clientRef);
            if (!client || !client->notify) return;
            const Notification note{messageID, object, kind};
            if (client->notifyLoop) {
                postNotifications(client, std::vector<Notification>{note});
            } else {
                client->notifyGate.run([] { return true; }, [&] { client->notify(note); });
            }
            return;
        }
        case wire::Delivery::receive: {
            std::uint32_t endpoint = 0;
            if (!r.u32(endpoint)) return;
            auto list = PacketListView::parse(r.tail(), false);
            auto destination = find(destinations, endpoint);
            if (!list || !destination) return;
            destination->gate.run([] { return true; }, [&] { destination->receive(*list); });
            return;
        }
    }
}

void SharedMidiBackend::Impl::shutdown() {
    if (connected.load() && session != 0) {
        auto w = request();
        (void)exchange(Request::goodbye, w, 2.0);
    }
    connected.store(false);
    std::vector<std::shared_ptr<Client>> cs;
    std::vector<std::shared_ptr<Port>> ps;
    std::vector<std::shared_ptr<Destination>> ds;
    {
        std::lock_guard lock(mutex);
        for (auto& [ref, c] : clients) cs.push_back(c);
        for (auto& [ref, p] : ports) ps.push_back(p);
        for (auto& [ref, d] : destinations) ds.push_back(d);
        clients.clear();
        ports.clear();
        destinations.clear();
    }
    for (auto& p : ps) p->gate.close();
    for (auto& d : ds) d->gate.close();
    for (auto& c : cs) c->notifyGate.close();
    if (deliveries) deliveries->invalidate();
    if (server) server->invalidate();
}

// ---------------------------------------------------------------- set-up

Result<std::shared_ptr<SharedMidiBackend>> SharedMidiBackend::connect(const std::string& serverPort, double timeout) {
    auto impl = std::make_shared<Impl>();
    impl->midiThread = std::thread([loop = impl->midiLoop] {
        // Deliveries run here: raised, as a MIDI input thread must.
        (void)raiseCurrentThreadPriority("qv.midi.shared");
        loop->run();
    });
    const std::string deliveryName = serverPort + wire::kClientPortInfix + std::to_string(::getpid()) + "." +
                                     std::to_string(gDeliveryPortCounter.fetch_add(1));
    std::weak_ptr<Impl> weak = impl;
    auto local = ports::LocalPort::create(deliveryName, [weak](std::int32_t id, std::span<const std::uint8_t> data) {
        if (auto self = weak.lock()) self->onDelivery(id, data);
        return std::optional<Bytes>();
    });
    if (!local) return statusError(status::serverError, "cannot serve deliveries: " + local.error().message);
    impl->deliveries = std::move(local.value());
    if (auto s = impl->deliveries->schedule(impl->midiLoop); !s)
        return statusError(status::serverError, s.error().message);

    auto remote = ports::RemotePort::connect(serverPort, timeout);
    if (!remote) return statusError(status::serverError, "no MIDI server: " + remote.error().message);
    impl->server = std::move(remote.value());
    impl->serverPid = impl->server->peerPid();
    impl->connected.store(true);
    impl->server->setInvalidationCallback([weak] {
        auto self = weak.lock();
        if (!self || !self->connected.exchange(false)) return;
        sharedLog().error("the shared MIDI server went away");
    });

    Writer hello;
    hello.str(deliveryName);
    auto reply = impl->exchange(Request::hello, hello, timeout);
    if (!reply) {
        impl->shutdown();
        return reply.error();
    }
    Reader r(*reply);
    if (!r.u32(impl->session)) {
        impl->shutdown();
        return statusError(status::serverError, "malformed reply from the MIDI server");
    }
    return std::make_shared<SharedMidiBackend>(std::move(impl));
}

SharedMidiBackend::SharedMidiBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SharedMidiBackend::~SharedMidiBackend() {
    impl_->shutdown();
}

bool SharedMidiBackend::isConnected() const {
    return impl_->connected.load();
}
std::int64_t SharedMidiBackend::serverPid() const {
    return impl_->serverPid;
}

// ---------------------------------------------------------------- clients

Result<ClientRef> SharedMidiBackend::createClient(const std::string& name, NotifyCallback notify,
                                                  std::shared_ptr<runtime::RunLoop> notifyLoop) {
    auto w = impl_->request();
    w.str(name).u8(notify ? 1 : 0);
    auto reply = impl_->exchange(Request::createClient, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    ClientRef ref = 0;
    if (!r.u32(ref)) return statusError(status::serverError, "malformed reply");
    auto client = std::make_shared<Impl::Client>();
    client->ref = ref;
    client->notify = std::move(notify);
    client->notifyLoop = std::move(notifyLoop);
    client->midi = impl_->midiLoop;
    std::lock_guard lock(impl_->mutex);
    impl_->clients.emplace(ref, std::move(client));
    return ref;
}

Status SharedMidiBackend::disposeClient(ClientRef ref) {
    auto w = impl_->request();
    w.u32(ref);
    auto reply = impl_->exchange(Request::disposeClient, w);
    if (!reply) return reply.error();
    std::shared_ptr<Impl::Client> client;
    std::vector<std::shared_ptr<Impl::Port>> ps;
    std::vector<std::shared_ptr<Impl::Destination>> ds;
    {
        std::lock_guard lock(impl_->mutex);
        if (auto it = impl_->clients.find(ref); it != impl_->clients.end()) {
            client = it->second;
            impl_->clients.erase(it);
        }
        std::erase_if(impl_->ports, [&](const auto& e) {
            if (e.second->client != ref) return false;
            ps.push_back(e.second);
            return true;
        });
        std::erase_if(impl_->destinations, [&](const auto& e) {
            if (e.second->client != ref) return false;
            ds.push_back(e.second);
            return true;
        });
    }
    for (auto& p : ps) p->gate.close();
    for (auto& d : ds) d->gate.close();
    if (client) client->notifyGate.close();
    return {};
}

namespace {
std::vector<EndpointRef> readRefs(const Result<Bytes>& reply) {
    if (!reply) return {};
    Reader r(*reply);
    std::uint32_t n = 0;
    if (!r.u32(n)) return {};
    std::vector<EndpointRef> refs;
    for (std::uint32_t i = 0; i < n; ++i) {
        EndpointRef ref = 0;
        if (!r.u32(ref)) return {};
        refs.push_back(ref);
    }
    return refs;
}
}  // namespace

std::vector<EndpointRef> SharedMidiBackend::sources() {
    auto w = impl_->request();
    return readRefs(impl_->exchange(Request::sources, w));
}

std::vector<EndpointRef> SharedMidiBackend::destinations() {
    auto w = impl_->request();
    return readRefs(impl_->exchange(Request::destinations, w));
}

// ---------------------------------------------------------------- properties

Result<std::int32_t> SharedMidiBackend::integerProperty(EndpointRef endpoint, Property property) {
    auto w = impl_->request();
    w.u32(endpoint).u8(static_cast<std::uint8_t>(property));
    auto reply = impl_->exchange(Request::integerProperty, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    std::int32_t v = 0;
    if (!r.i32(v)) return statusError(status::serverError, "malformed reply");
    return v;
}

Result<std::string> SharedMidiBackend::stringProperty(EndpointRef endpoint, Property property) {
    auto w = impl_->request();
    w.u32(endpoint).u8(static_cast<std::uint8_t>(property));
    auto reply = impl_->exchange(Request::stringProperty, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    std::string v;
    if (!r.str(v)) return statusError(status::serverError, "malformed reply");
    return v;
}

Status SharedMidiBackend::setIntegerProperty(EndpointRef endpoint, Property property, std::int32_t value) {
    auto w = impl_->request();
    w.u32(endpoint).u8(static_cast<std::uint8_t>(property)).i32(value);
    auto reply = impl_->exchange(Request::setIntegerProperty, w);
    if (!reply) return reply.error();
    return {};
}

Status SharedMidiBackend::setStringProperty(EndpointRef endpoint, Property property, const std::string& value) {
    auto w = impl_->request();
    w.u32(endpoint).u8(static_cast<std::uint8_t>(property)).str(value);
    auto reply = impl_->exchange(Request::setStringProperty, w);
    if (!reply) return reply.error();
    return {};
}

Result<FoundObject> SharedMidiBackend::findByUniqueID(UniqueID id) {
    auto w = impl_->request();
    w.i32(id);
    auto reply = impl_->exchange(Request::findByUniqueID, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    FoundObject found;
    if (!r.u32(found.ref) || !r.kind(found.kind)) return statusError(status::serverError, "malformed reply");
    return found;
}

// ---------------------------------------------------------------- ports

Result<PortRef> SharedMidiBackend::createInputPort(ClientRef client, const std::string& name, ReadCallback read) {
    if (!read) return statusError(status::invalidArgument, "input port needs a read callback");
    auto w = impl_->request();
    w.u32(client).str(name);
    auto reply = impl_->exchange(Request::createInputPort, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    PortRef ref = 0;
    if (!r.u32(ref)) return statusError(status::serverError, "malformed reply");
    auto port = std::make_shared<Impl::Port>();
    port->client = client;
    port->read = std::move(read);
    std::lock_guard lock(impl_->mutex);
    impl_->ports.emplace(ref, std::move(port));
    return ref;
}

Result<PortRef> SharedMidiBackend::createOutputPort(ClientRef client, const std::string& name) {
    auto w = impl_->request();
    w.u32(client).str(name);
    auto reply = impl_->exchange(Request::createOutputPort, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    PortRef ref = 0;
    if (!r.u32(ref)) return statusError(status::serverError, "malformed reply");
    return ref;
}

Status SharedMidiBackend::disposePort(PortRef ref) {
    auto w = impl_->request();
    w.u32(ref);
    auto reply = impl_->exchange(Request::disposePort, w);
    if (!reply) return reply.error();
    if (auto port = impl_->take(impl_->ports, ref)) port->gate.close();
    return {};
}

Status SharedMidiBackend::connectSource(PortRef inputPort, EndpointRef source, void* context) {
    auto port = impl_->find(impl_->ports, inputPort);
    std::uint64_t generation = 0;
    bool fresh = false;
    if (port) {
        // Known before the server routes anything to it.
        port->gate.withLock([&] {
            if (auto it = port->bySource.find(source); it != port->bySource.end()) {
                generation = it->second;
            } else {
                generation = impl_->nextGeneration.fetch_add(1);
                port->bySource[source] = generation;
                fresh = true;
            }
            port->contexts[generation] = context;
        });
    }
    auto w = impl_->request();
    w.u32(inputPort).u32(source).u64(generation);
    auto reply = impl_->exchange(Request::connectSource, w);
    if (!reply) {
        if (fresh)
            port->gate.withLock([&] {
                port->bySource.erase(source);
                port->contexts.erase(generation);
            });
        return reply.error();
    }
    return {};
}

Status SharedMidiBackend::disconnectSource(PortRef inputPort, EndpointRef source) {
    auto w = impl_->request();
    w.u32(inputPort).u32(source);
    auto reply = impl_->exchange(Request::disconnectSource, w);
    // Whatever the server said, lists of this connection still on their way are dropped.
    if (auto port = impl_->find(impl_->ports, inputPort)) {
        port->gate.changeAndWait([&] {
            if (auto it = port->bySource.find(source); it != port->bySource.end()) {
                port->contexts.erase(it->second);
                port->bySource.erase(it);
            }
        });
    }
    if (!reply) return reply.error();
    return {};
}

Status SharedMidiBackend::send(PortRef outputPort, EndpointRef destination, const PacketListView& list) {
    if (list.size() > wire::kMaxListBytes) return statusError(status::invalidArgument, "packet list too large");
    auto w = impl_->request();
    w.u32(outputPort).u32(destination).tail(list.bytes());
    auto reply = impl_->exchange(Request::send, w);
    if (!reply) return reply.error();
    return {};
}

// ---------------------------------------------------------------- virtual endpoints

namespace {
Result<CreatedEndpoint> readCreated(const Result<std::vector<std::uint8_t>>& reply) {
    if (!reply) return reply.error();
    Reader r(*reply);
    CreatedEndpoint created;
    std::uint8_t refused = 0;
    if (!r.u32(created.ref) || !r.i32(created.uniqueID) || !r.u8(refused))
        return Error{"malformed reply", status::serverError};
    created.requestedIDRefused = refused != 0;
    return created;
}
}  // namespace

Result<CreatedEndpoint> SharedMidiBackend::createVirtualSource(ClientRef client, const std::string& name,
                                                               std::optional<UniqueID> requestedID) {
    auto w = impl_->request();
    w.u32(client).str(name).optI32(requestedID);
    return readCreated(impl_->exchange(Request::createVirtualSource, w));
}

Result<CreatedEndpoint> SharedMidiBackend::createVirtualDestination(ClientRef client, const std::string& name,
                                                                    ReceiveCallback receive,
                                                                    std::optional<UniqueID> requestedID) {
    if (!receive) return statusError(status::invalidArgument, "virtual destination needs a receive callback");
    auto w = impl_->request();
    w.u32(client).str(name).optI32(requestedID);
    auto created = readCreated(impl_->exchange(Request::createVirtualDestination, w));
    if (!created) return created;
    auto destination = std::make_shared<Impl::Destination>();
    destination->client = client;
    destination->receive = std::move(receive);
    std::lock_guard lock(impl_->mutex);
    impl_->destinations.emplace(created->ref, std::move(destination));
    return created;
}

Status SharedMidiBackend::received(EndpointRef virtualSource, const PacketListView& list) {
    if (list.size() > wire::kMaxListBytes) return statusError(status::invalidArgument, "packet list too large");
    auto w = impl_->request();
    w.u32(virtualSource).tail(list.bytes());
    auto reply = impl_->exchange(Request::received, w);
    if (!reply) return reply.error();
    return {};
}

Status SharedMidiBackend::disposeEndpoint(EndpointRef endpoint) {
    auto w = impl_->request();
    w.u32(endpoint);
    auto reply = impl_->exchange(Request::disposeEndpoint, w);
    if (!reply) return reply.error();
    if (auto destination = impl_->take(impl_->destinations, endpoint)) destination->gate.close();
    return {};
}

}  // namespace qv::midi
