/*
 * Keeps the built-in server's clients, ports and endpoints in memory and carries packet lists
 * between them. Lists from a source fan out to the input ports connected to it, while lists sent
 * to a destination pass the send observers and then reach either a log (device endpoint) or the
 * owner's callback (virtual endpoint). The tables are guarded by mutex_, and the usual pattern is
 * to look up and copy shared pointers under it, release it, and only then call back, notify or
 * wait. Callbacks go through delivery gates, which disposal closes so that nothing is delivered
 * afterwards. Virtual destinations receive on their client's own queue thread, which must outlive
 * the client's ports and endpoints.
 */
#include "platform/midi/MidiServer.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unistd.h>

#include "platform/midi/DeliveryGate.h"
#include "platform/midi/ThreadPriority.h"
#include "platform/runtime/SerialQueue.h"

namespace qv::midi {
namespace {

// A device destination keeps at most this many undelivered lists for takeDelivered.
constexpr std::size_t kDeliveredLogLimit = 10000;

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

}  // namespace

// Held by shared pointer, so a routing or notifying thread that copied it out of clients_ can
// still call post() while the client is being disposed.
struct MidiServer::Client {
    ClientRef ref = 0;
    std::string name;
    std::int64_t process = ::getpid();  // whose virtual endpoints these are
    NotifyCallback notify;
    std::shared_ptr<runtime::RunLoop> notifyLoop;
    DeliveryGate notifyGate;
    std::mutex queueMutex;
    std::unique_ptr<runtime::SerialQueue> queue;  // the client's MIDI thread

    // Once disposeClient has moved the queue out, the task is dropped quietly. queueMutex keeps
    // the queue from being taken away between the test and the call.
    void post(runtime::Task task) {
        std::lock_guard lock(queueMutex);
        if (queue) queue->asyncTask(std::move(task));
    }
};

// Serves both directions: input tells them apart, and only input ports carry a read callback and
// connections. The value kept for each source in connections is the caller's context pointer.
struct MidiServer::Port {
    PortRef ref = 0;
    ClientRef client = 0;
    bool input = false;
    std::string name;
    ReadCallback read;
    DeliveryGate gate;
    std::map<EndpointRef, void*> connections;  // guarded by gate
};

// Device and virtual endpoints share this type, and owner decides which rules apply. The optional
// strings tell "not set" from "set to empty": reading an unset manufacturer, model or driverOwner
// is an error, while an empty one is returned as it is.
struct MidiServer::Endpoint {
    EndpointRef ref = 0;
    EndpointKind kind = EndpointKind::source;
    ClientRef owner = 0;  // 0: a device endpoint
    UniqueID uniqueID = 0;
    std::string name;
    std::optional<std::string> displayName;  // absent: follows name
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> driverOwner;
    ReceiveCallback receive;                           // virtual destinations
    std::shared_ptr<DeliveryGate> receiveGate;         // virtual destinations
    std::vector<std::shared_ptr<Port>> listeners;      // sources: connected input ports
    std::deque<std::vector<std::uint8_t>> delivered;  // device destinations, oldest first
};

// The gate belongs to the observer and not to the server, so removing one observer does not hold
// up calls to the others.
struct MidiServer::Observer {
    SendObserver call;
    DeliveryGate gate;
};

std::shared_ptr<MidiServer> MidiServer::create() {
    return std::make_shared<MidiServer>();
}

MidiServer::MidiServer() : random_(std::random_device{}()) {}

// The refs are copied first because disposeClient takes mutex_ itself and erases from clients_,
// which would upset a loop running over the map.
MidiServer::~MidiServer() {
    std::vector<ClientRef> clients;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [ref, client] : clients_) clients.push_back(ref);
    }
    for (ClientRef ref : clients) (void)disposeClient(ref);
}

// ---------------------------------------------------------------- helpers

std::optional<Error> MidiServer::takeCreateFault() {
    std::lock_guard lock(mutex_);
    if (!failCreate_) return std::nullopt;
    const int code = *failCreate_;
    failCreate_.reset();
    return statusError(code, "create refused by fault injection");
}

// The caller holds mutex_. Passing an endpoint as except lets it keep its own ID: setting ID 7 on
// the endpoint that already has 7 is no clash. Null checks against every endpoint.
bool MidiServer::uniqueIDTakenLocked(UniqueID id, const Endpoint* except) const {
    return std::any_of(endpoints_.begin(), endpoints_.end(),
                       [&](const auto& e) { return e.get() != except && e->uniqueID == id; });
}

// Draws from the whole 32-bit range, so negative IDs are normal. It tries again on 0, which
// setIntegerProperty reserves, and on an ID in use. The caller must hold mutex_ until the endpoint
// is listed, or two endpoints could get the same ID.
UniqueID MidiServer::freshUniqueIDLocked() {
    std::uniform_int_distribution<std::int32_t> pick(std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max());
    for (;;) {
        const UniqueID id = pick(random_);
        if (id != 0 && !uniqueIDTakenLocked(id, nullptr)) return id;
    }
}

std::shared_ptr<MidiServer::Endpoint> MidiServer::findEndpointLocked(EndpointRef ref) const {
    for (const auto& e : endpoints_)
        if (e->ref == ref) return e;
    return nullptr;
}

// Takes mutex_ itself, so callers let go of it first. Posting happens from a copied list of
// clients, with the lock released.
void MidiServer::notifyAll(const std::vector<Notification>& notes) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [ref, client] : clients_) clients.push_back(client);
    }
    for (const auto& client : clients) postNotifications(client, notes);
}

std::vector<EndpointRef> MidiServer::endpointsOf(EndpointKind kind) {
    std::lock_guard lock(mutex_);
    std::vector<EndpointRef> refs;
    for (const auto& e : endpoints_)
        if (e->kind == kind) refs.push_back(e->ref);
    return refs;
}

// Common path for device endpoints (owner 0) and virtual ones. The owner check, the choice of
// unique ID and the listing happen under one lock, so the client cannot leave clients_ and no
// other endpoint can take the ID in between. The notifications follow once the endpoint can be
// found.
Result<CreatedEndpoint> MidiServer::addEndpoint(EndpointKind kind, ClientRef owner, const DeviceEndpoint& info,
                                                ReceiveCallback receive) {
    CreatedEndpoint created;
    {
        std::lock_guard lock(mutex_);
        if (owner != 0 && !clients_.count(owner)) return statusError(status::invalidClient, "no such client");
        auto e = std::make_shared<Endpoint>();
        e->ref = nextRef_++;
        e->kind = kind;
        e->owner = owner;
        e->name = info.name;
        e->displayName = info.displayName;
        e->manufacturer = info.manufacturer;
        e->model = info.model;
        e->driverOwner = info.driverOwner;
        // A virtual endpoint names the process that registered it, as the
        // sequencer does for its clients, so a loop can be traced to a program.
        if (owner != 0 && !e->driverOwner) e->driverOwner = "pid:" + std::to_string(clients_.at(owner)->process);
        if (info.uniqueID && *info.uniqueID != 0 && !uniqueIDTakenLocked(*info.uniqueID, nullptr)) {
            e->uniqueID = *info.uniqueID;
        } else {
            // True whenever an ID was asked for and not granted, which includes a request for 0.
            // Asking for 7 while 7 is taken gives a fresh ID and true; asking for nothing gives a
            // fresh ID and false.
            created.requestedIDRefused = info.uniqueID.has_value();
            e->uniqueID = freshUniqueIDLocked();
        }
        // Only virtual destinations get a gate, so send() and removeEndpoint() can count on one
        // exactly there. Sources and device destinations leave it null.
        if (kind == EndpointKind::destination && owner != 0) {
            e->receive = std::move(receive);
            e->receiveGate = std::make_shared<DeliveryGate>();
        }
        created.ref = e->ref;
        created.uniqueID = e->uniqueID;
        endpoints_.push_back(std::move(e));
    }
    notifyAll({Notification{static_cast<std::int32_t>(NotificationID::objectAdded), created.ref, kind},
               Notification{static_cast<std::int32_t>(NotificationID::setupChanged), 0, kind}});
    return created;
}

// Takes the endpoint out of the table first, so that no new send or route can find it, and then
// waits for deliveries already under way. The waiting is done without mutex_, because a callback
// still running may itself call the server.
Status MidiServer::removeEndpoint(EndpointRef ref, bool device) {
    std::shared_ptr<Endpoint> e;
    std::vector<std::shared_ptr<Port>> listeners;
    {
        std::lock_guard lock(mutex_);
        e = findEndpointLocked(ref);
        if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
        // Refuses when the caller's side and the endpoint's side differ. With device true and
        // owner 5 this reads true != false, so a client's endpoint cannot be removed through the
        // device call, nor a device endpoint through disposeEndpoint.
        if (device != (e->owner == 0)) return statusError(status::notPermitted, "endpoint belongs to another owner");
        endpoints_.erase(std::find(endpoints_.begin(), endpoints_.end(), e));
        listeners = std::exchange(e->listeners, {});
    }
    // Nothing is delivered for this endpoint once it is gone.
    for (const auto& port : listeners) port->gate.changeAndWait([&] { port->connections.erase(ref); });
    if (e->receiveGate) e->receiveGate->close();
    notifyAll({Notification{static_cast<std::int32_t>(NotificationID::objectRemoved), ref, e->kind},
               Notification{static_cast<std::int32_t>(NotificationID::setupChanged), 0, e->kind}});
    return {};
}

// Picks the targets under the lock and posts to them after releasing it. Each target pairs a port
// with its client, since the posting goes through the client, and holding both pointers keeps them
// alive if either is disposed meanwhile.
Status MidiServer::routeFromSource(EndpointRef source, const PacketListView& list) {
    // One copy, shared by every port; a time stamp of 0 means "now".
    auto data = std::make_shared<const std::vector<std::uint8_t>>(copyWithArrivalTime(list, clock::hostTimeNow()));
    // Kept from list to list on each sending thread, so routing allocates only the shared copy.
    thread_local std::vector<std::pair<std::shared_ptr<Client>, std::shared_ptr<Port>>> targets;
    targets.clear();
    {
        std::lock_guard lock(mutex_);
        auto e = findEndpointLocked(source);
        if (!e || e->kind != EndpointKind::source) return statusError(status::unknownEndpoint, "no such source");
        for (const auto& port : e->listeners) {
            // A port whose client has already left clients_ is passed over, since there is no
            // longer anything to deliver through.
            auto client = clients_.find(port->client);
            if (client != clients_.end()) targets.emplace_back(client->second, port);
        }
    }
    for (auto& [client, port] : targets) postToInputPort(*client, port, source, data);
    // Clearing keeps the vector's capacity but drops the shared pointers. Otherwise an idle
    // sending thread would keep disposed clients and ports alive until its next list.
    targets.clear();
    return {};
}

// ---------------------------------------------------------------- device side

Result<EndpointRef> MidiServer::addDeviceEndpoint(EndpointKind kind, const DeviceEndpoint& info) {
    auto created = addEndpoint(kind, 0, info, nullptr);
    if (!created) return created.error();
    return created->ref;
}

Status MidiServer::renameDeviceEndpoint(EndpointRef endpoint, const std::string& name) {
    EndpointKind kind;
    {
        std::lock_guard lock(mutex_);
        auto e = findEndpointLocked(endpoint);
        if (!e || e->owner != 0) return statusError(status::unknownEndpoint, "no such device endpoint");
        e->name = name;
        // Dropping the display name makes it follow the name again. An endpoint "Synth A" shown as
        // "Synth A Port 1" and renamed to "Synth B" then reads "Synth B" for both properties.
        e->displayName.reset();
        kind = e->kind;
    }
    notifyAll({Notification{static_cast<std::int32_t>(NotificationID::propertyChanged), endpoint, kind}});
    return {};
}

Status MidiServer::removeDeviceEndpoint(EndpointRef endpoint) {
    return removeEndpoint(endpoint, true);
}

// Only the device side is checked here; routeFromSource looks the endpoint up again and refuses a
// destination. That second lookup also covers an endpoint removed between the two locks.
Status MidiServer::injectFromSource(EndpointRef source, const PacketListView& list) {
    {
        std::lock_guard lock(mutex_);
        auto e = findEndpointLocked(source);
        if (!e || e->owner != 0) return statusError(status::unknownEndpoint, "no such device source");
    }
    return routeFromSource(source, list);
}

// Empties the log as it reads, so each list is returned once, oldest first. An unknown endpoint
// and one with nothing logged both give an empty result.
std::vector<std::vector<std::uint8_t>> MidiServer::takeDelivered(EndpointRef destination) {
    std::lock_guard lock(mutex_);
    auto e = findEndpointLocked(destination);
    if (!e) return {};
    auto taken = std::exchange(e->delivered, {});
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

// The callback is stored before the observer enters the table, because a send on another thread
// may call it as soon as mutex_ is released.
MidiServer::ObserverId MidiServer::addSendObserver(SendObserver observer) {
    auto o = std::make_shared<Observer>();
    o->call = std::move(observer);
    std::lock_guard lock(mutex_);
    const ObserverId id = nextObserver_++;
    observers_.emplace(id, std::move(o));
    return id;
}

void MidiServer::removeSendObserver(ObserverId id) {
    std::shared_ptr<Observer> o;
    {
        std::lock_guard lock(mutex_);
        auto it = observers_.find(id);
        if (it == observers_.end()) return;
        o = it->second;
        observers_.erase(it);
    }
    // A send() that copied this observer before it was erased may still be about to call it, and
    // the closed gate stops that. Closing comes after mutex_ is released so that an observer still
    // running can use the server.
    o->gate.close();
}

void MidiServer::failNextPropertyRead(int code) {
    std::lock_guard lock(mutex_);
    failPropertyRead_ = code;
}

void MidiServer::failNextCreate(int code) {
    std::lock_guard lock(mutex_);
    failCreate_ = code;
}

// ---------------------------------------------------------------- clients

Status MidiServer::setClientProcess(ClientRef client, std::int64_t pid) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return statusError(status::invalidClient, "no such client");
    it->second->process = pid;
    return {};
}

Result<ClientRef> MidiServer::createClient(const std::string& name, NotifyCallback notify,
                                           std::shared_ptr<runtime::RunLoop> notifyLoop) {
    if (auto fault = takeCreateFault()) return *fault;
    auto client = std::make_shared<Client>();
    client->name = name;
    client->notify = std::move(notify);
    client->notifyLoop = std::move(notifyLoop);
    std::lock_guard lock(mutex_);
    client->ref = nextRef_++;
    // The raising task is queued before the client enters clients_, so it is ahead of any
    // delivery. The label is copied into the task, which then needs nothing from the client.
    client->queue = std::make_unique<runtime::SerialQueue>("qv.midi." + std::to_string(client->ref));
    // The client's packets are delivered on this thread: it runs raised, as
    // a MIDI input thread must.
    client->queue->async([label = client->queue->label()] { (void)raiseCurrentThreadPriority(label); });
    clients_.emplace(client->ref, client);
    return client->ref;
}

// The order matters: ports and endpoints go while the client is still listed, then the client
// leaves the table, then its notifications stop, and last its thread is joined. Called from the
// client's own MIDI thread, the join would wait for itself, hence the precondition in MidiBackend.
Status MidiServer::disposeClient(ClientRef ref) {
    std::shared_ptr<Client> client;
    std::vector<PortRef> ports;
    std::vector<EndpointRef> endpoints;
    {
        std::lock_guard lock(mutex_);
        auto it = clients_.find(ref);
        if (it == clients_.end()) return statusError(status::invalidClient, "no such client");
        client = it->second;
        for (const auto& [portRef, port] : ports_)
            if (port->client == ref) ports.push_back(portRef);
        for (const auto& e : endpoints_)
            if (e->owner == ref) endpoints.push_back(e->ref);
    }
    // The refs were copied under the lock because both calls take mutex_ themselves. Their results
    // are ignored: a port or endpoint that another thread has already disposed is gone, as wanted.
    for (PortRef p : ports) (void)disposePort(p);
    for (EndpointRef e : endpoints) (void)disposeEndpoint(e);
    {
        std::lock_guard lock(mutex_);
        clients_.erase(ref);
    }
    client->notifyGate.close();
    std::unique_ptr<runtime::SerialQueue> queue;
    {
        std::lock_guard lock(client->queueMutex);
        // Moved out under queueMutex but destroyed after releasing it, because a task still
        // running may call post() on this client, which needs that mutex. Such a post finds no
        // queue and does nothing.
        queue = std::move(client->queue);
    }
    queue.reset();  // joins the client's MIDI thread
    return {};
}

std::vector<EndpointRef> MidiServer::sources() {
    return endpointsOf(EndpointKind::source);
}
std::vector<EndpointRef> MidiServer::destinations() {
    return endpointsOf(EndpointKind::destination);
}

// ---------------------------------------------------------------- properties

Result<std::int32_t> MidiServer::integerProperty(EndpointRef endpoint, Property property) {
    std::lock_guard lock(mutex_);
    // The injected fault comes before every other check and is cleared by the read that meets it,
    // even one for an unknown endpoint. Integer and string reads share the one fault.
    if (failPropertyRead_) {
        const int code = *std::exchange(failPropertyRead_, std::nullopt);
        return statusError(code, "property read refused by fault injection");
    }
    auto e = findEndpointLocked(endpoint);
    if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
    if (property != Property::uniqueID) return statusError(status::wrongPropertyType, "not an integer property");
    return e->uniqueID;
}

Result<std::string> MidiServer::stringProperty(EndpointRef endpoint, Property property) {
    std::lock_guard lock(mutex_);
    if (failPropertyRead_) {
        const int code = *std::exchange(failPropertyRead_, std::nullopt);
        return statusError(code, "property read refused by fault injection");
    }
    auto e = findEndpointLocked(endpoint);
    if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
    const std::optional<std::string>* value = nullptr;
    switch (property) {
        case Property::uniqueID:
            return statusError(status::wrongPropertyType, "not a string property");
        case Property::name:
            return e->name;
        case Property::displayName:
            // An endpoint without a display name of its own reports its name, so this read never
            // ends in unknownProperty as the three below can.
            return e->displayName.value_or(e->name);
        case Property::manufacturer:
            value = &e->manufacturer;
            break;
        case Property::model:
            value = &e->model;
            break;
        case Property::driverOwner:
            value = &e->driverOwner;
            break;
    }
    // Only manufacturer, model and driverOwner get this far through the switch. An unset one fails
    // here instead of reading as an empty string.
    if (!value || !*value) return statusError(status::unknownProperty, "property not set");
    return **value;
}

// Only the unique ID can be set, and only on virtual endpoints. The test and the change share one
// lock, so two clients asking for the same ID at once cannot both get it.
Status MidiServer::setIntegerProperty(EndpointRef endpoint, Property property, std::int32_t value) {
    EndpointKind kind;
    {
        std::lock_guard lock(mutex_);
        auto e = findEndpointLocked(endpoint);
        if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
        if (e->owner == 0) return statusError(status::notPermitted, "device endpoints are not changed by clients");
        if (property != Property::uniqueID) return statusError(status::wrongPropertyType, "not an integer property");
        if (value == 0) return statusError(status::invalidArgument, "unique ID 0 is reserved");
        if (uniqueIDTakenLocked(value, e.get())) return statusError(status::idNotUnique, "unique ID taken");
        // Setting the ID it already has succeeds without notifying anyone, which spares clients a
        // pointless rebuild.
        if (e->uniqueID == value) return {};
        e->uniqueID = value;
        kind = e->kind;
    }
    // Tables keyed by unique ID are rebuilt on setupChanged.
    notifyAll({Notification{static_cast<std::int32_t>(NotificationID::propertyChanged), endpoint, kind},
               Notification{static_cast<std::int32_t>(NotificationID::setupChanged), 0, kind}});
    return {};
}

Status MidiServer::setStringProperty(EndpointRef endpoint, Property property, const std::string& value) {
    EndpointKind kind;
    {
        std::lock_guard lock(mutex_);
        auto e = findEndpointLocked(endpoint);
        if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
        if (e->owner == 0) return statusError(status::notPermitted, "device endpoints are not changed by clients");
        switch (property) {
            case Property::uniqueID:
                return statusError(status::wrongPropertyType, "not a string property");
            case Property::name:
                e->name = value;
                break;
            // From here on the display name is fixed and no longer follows later changes of the
            // name.
            case Property::displayName:
                e->displayName = value;
                break;
            case Property::manufacturer:
                e->manufacturer = value;
                break;
            case Property::model:
                e->model = value;
                break;
            case Property::driverOwner:
                e->driverOwner = value;
                break;
        }
        kind = e->kind;
    }
    notifyAll({Notification{static_cast<std::int32_t>(NotificationID::propertyChanged), endpoint, kind}});
    return {};
}

// At most one endpoint can match, since addEndpoint and setIntegerProperty both refuse an ID in
// use.
Result<FoundObject> MidiServer::findByUniqueID(UniqueID id) {
    std::lock_guard lock(mutex_);
    for (const auto& e : endpoints_)
        if (e->uniqueID == id) return FoundObject{e->ref, e->kind};
    return statusError(status::unknownEndpoint, "no object with that unique ID");
}

// ---------------------------------------------------------------- ports

Result<PortRef> MidiServer::createInputPort(ClientRef client, const std::string& name, ReadCallback read) {
    // Checked before the injected fault, so a call without a callback does not use that fault up;
    // it stays for the next create.
    if (!read) return statusError(status::invalidArgument, "input port needs a read callback");
    if (auto fault = takeCreateFault()) return *fault;
    std::lock_guard lock(mutex_);
    if (!clients_.count(client)) return statusError(status::invalidClient, "no such client");
    auto port = std::make_shared<Port>();
    port->ref = nextRef_++;
    port->client = client;
    port->input = true;
    port->name = name;
    port->read = std::move(read);
    ports_.emplace(port->ref, port);
    return port->ref;
}

Result<PortRef> MidiServer::createOutputPort(ClientRef client, const std::string& name) {
    if (auto fault = takeCreateFault()) return *fault;
    std::lock_guard lock(mutex_);
    if (!clients_.count(client)) return statusError(status::invalidClient, "no such client");
    auto port = std::make_shared<Port>();
    // Clients, ports and endpoints draw their refs from the same counter. The input flag keeps its
    // default of false, which is what send() requires of a port.
    port->ref = nextRef_++;
    port->client = client;
    port->name = name;
    ports_.emplace(port->ref, port);
    return port->ref;
}

// The port leaves ports_ and every source's listener list under one lock, so no later route can
// pick it. Routes that picked it earlier are stopped by closing the gate, which is done without
// mutex_ because the read callback may be running and calling the server.
Status MidiServer::disposePort(PortRef ref) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(ref);
        if (it == ports_.end()) return statusError(status::invalidPort, "no such port");
        port = it->second;
        ports_.erase(it);
        for (const auto& e : endpoints_) std::erase(e->listeners, port);
    }
    port->gate.close();
    return {};
}

// Connecting the same source again only replaces the context. The port is not listed twice, so
// each list still reaches it once.
Status MidiServer::connectSource(PortRef inputPort, EndpointRef source, void* context) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(inputPort);
        if (it == ports_.end() || !it->second->input) return statusError(status::invalidPort, "no such input port");
        port = it->second;
        auto e = findEndpointLocked(source);
        if (!e) return statusError(status::unknownEndpoint, "no such source");
        if (e->kind != EndpointKind::source) return statusError(status::wrongEndpointType, "not a source");
        // Connection first, so a list routed right after this finds its context.
        port->gate.withLock([&] { port->connections[source] = context; });
        if (std::find(e->listeners.begin(), e->listeners.end(), port) == e->listeners.end())
            e->listeners.push_back(port);
    }
    return {};
}

// Works in two steps: leaving the listener list stops new routes, and erasing the connection
// through the gate waits for a callback under way. The answer depends on the connection alone, so
// a source that has since been removed gives noConnection.
Status MidiServer::disconnectSource(PortRef inputPort, EndpointRef source) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(inputPort);
        if (it == ports_.end() || !it->second->input) return statusError(status::invalidPort, "no such input port");
        port = it->second;
        if (auto e = findEndpointLocked(source)) std::erase(e->listeners, port);
    }
    bool wasConnected = false;
    port->gate.changeAndWait([&] { wasConnected = port->connections.erase(source) > 0; });
    if (!wasConnected) return statusError(status::noConnection, "source not connected to this port");
    return {};
}

// Everything needed is copied under one lock, and the observers then run on the sender's own
// thread before the list is delivered. Unlike routeFromSource, the bytes go on unchanged, so a
// time stamp of 0 stays 0.
Status MidiServer::send(PortRef outputPort, EndpointRef destination, const PacketListView& list) {
    std::shared_ptr<Endpoint> e;
    std::shared_ptr<Client> owner;
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(outputPort);
        if (it == ports_.end() || it->second->input) return statusError(status::invalidPort, "no such output port");
        e = findEndpointLocked(destination);
        if (!e) return statusError(status::unknownEndpoint, "no such destination");
        if (e->kind != EndpointKind::destination) return statusError(status::wrongEndpointType, "not a destination");
        if (e->owner != 0) {
            auto c = clients_.find(e->owner);
            if (c != clients_.end()) owner = c->second;
        }
        for (const auto& [id, o] : observers_) observers.push_back(o);
    }
    for (const auto& o : observers) o->gate.run([] { return true; }, [&] { o->call(destination, list); });
    if (e->owner == 0) {
        // The log is shared with takeDelivered, so the lock is taken again for it. If the endpoint
        // was removed in the meantime, the shared pointer keeps it valid and the entry goes away
        // with it.
        std::lock_guard lock(mutex_);
        // With 10000 lists held, the oldest goes before the new one is added, so a log that nobody
        // reads stays at 10000.
        if (e->delivered.size() >= kDeliveredLogLimit) e->delivered.pop_front();
        e->delivered.emplace_back(list.bytes().begin(), list.bytes().end());
        return {};
    }
    if (owner) {
        // The list is a view of the caller's bytes and the task runs later on the owner's thread,
        // so it needs a copy of its own. Capturing e as well keeps the callback and its gate alive
        // until the task has run.
        auto data = std::make_shared<const std::vector<std::uint8_t>>(list.bytes().begin(), list.bytes().end());
        owner->post([e, data] {
            e->receiveGate->run([] { return true; },
                                [&] {
                                    if (e->receive) e->receive(viewOfValidBytes(*data));
                                });
        });
    }
    return {};
}

// ---------------------------------------------------------------- virtual endpoints

Result<CreatedEndpoint> MidiServer::createVirtualSource(ClientRef client, const std::string& name,
                                                        std::optional<UniqueID> requestedID) {
    if (auto fault = takeCreateFault()) return *fault;
    DeviceEndpoint info;
    info.name = name;
    info.uniqueID = requestedID;
    return addEndpoint(EndpointKind::source, client, info, nullptr);
}

Result<CreatedEndpoint> MidiServer::createVirtualDestination(ClientRef client, const std::string& name,
                                                             ReceiveCallback receive,
                                                             std::optional<UniqueID> requestedID) {
    // As with input ports, a missing callback is refused before the injected fault is looked at.
    if (!receive) return statusError(status::invalidArgument, "virtual destination needs a receive callback");
    if (auto fault = takeCreateFault()) return *fault;
    DeviceEndpoint info;
    info.name = name;
    info.uniqueID = requestedID;
    return addEndpoint(EndpointKind::destination, client, info, std::move(receive));
}

// The client-side twin of injectFromSource: it accepts only sources that have an owner, so a
// client cannot speak for a device. It does not check which client is calling.
Status MidiServer::received(EndpointRef virtualSource, const PacketListView& list) {
    {
        std::lock_guard lock(mutex_);
        auto e = findEndpointLocked(virtualSource);
        if (!e || e->kind != EndpointKind::source) return statusError(status::unknownEndpoint, "no such source");
        if (e->owner == 0) return statusError(status::notPermitted, "not a virtual source of a client");
    }
    return routeFromSource(virtualSource, list);
}

Status MidiServer::disposeEndpoint(EndpointRef endpoint) {
    return removeEndpoint(endpoint, false);
}

}  // namespace qv::midi
