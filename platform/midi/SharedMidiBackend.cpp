/*
 * Gives this process MIDI objects that live in a server process. A public call sends a request on
 * a remote port and waits for the reply, while packet lists and notifications come back through a
 * local port to onDelivery(). Callers hold local references, and tables guarded by `mutex`
 * translate them to the server's. When the server goes away, onLost() wakes a worker that connects
 * again, replays the recorded objects and connections, and looks for endpoints of other programs.
 * Calls hold sessionLock shared from translating a reference to recording the result, so a session
 * cannot be replaced halfway. Locks are taken in the order sessionLock, mutex, gate, and mutex is
 * not held during an exchange.
 */
#include "platform/midi/SharedMidiBackend.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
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
using Clock = std::chrono::steady_clock;

// A reply later than this means the server is stuck; the call fails.
constexpr double kReplyTimeout = 5.0;
// Passed to the port beside the reply timeout, so sending a request and waiting for its answer
// have separate limits.
constexpr double kSendTimeout = 2.0;
// Reconnecting: the pause between attempts grows to this.
constexpr auto kLongestRetryPause = std::chrono::milliseconds(500);
// Endpoints of other programs are looked for often right after a
// reconnection (their programs come back too), then now and then.
constexpr auto kEagerLookWindow = std::chrono::seconds(5);
// Each look takes sessionLock exclusively and so holds up callers. With 20 ms between looks, the 5
// s window allows at most 250 of them; after that there is about one a second.
constexpr auto kEagerLookPause = std::chrono::milliseconds(20);
constexpr auto kSlowLookPause = std::chrono::seconds(1);

const SystemLog& sharedLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI");
    return log;
}

// Several backends in one process share a process ID, so this number keeps their delivery port
// names apart: they end in ".0", ".1" and so on.
std::atomic<std::uint32_t> gDeliveryPortCounter{0};

// One request and its reply on `port`; on success the reply's fields.
Result<Bytes> exchangeOn(ports::RemotePort& port, Request id, Writer& w, double replyTimeout) {
    // Checked here because every request, including the hello, passes through this function.
    if (w.bytes().size() > ports::kMaxPayload) return statusError(status::invalidArgument, "message too large");
    auto sent = port.send(static_cast<std::int32_t>(id), w.bytes(), kSendTimeout, replyTimeout);
    if (!sent) return statusError(status::serverError, "MIDI server: " + sent.error().message);
    // `sent` wraps an optional: the send itself may succeed and still bring no reply, which
    // callers see as a server error like any other.
    if (!sent->has_value()) return statusError(status::serverError, "MIDI server sent no reply");
    Reader r(**sent);
    if (auto s = wire::readReplyStatus(r); !s) return s.error();
    // Copied out because the reply's buffer dies with `sent` when this function returns.
    auto rest = r.tail();
    return Bytes(rest.begin(), rest.end());
}

// Takes the whole Result so callers can nest it around exchange(): an error passes through
// unchanged, and a reply too short for a reference becomes an error as well.
Result<ObjectRef> readRef(const Result<Bytes>& reply) {
    if (!reply) return reply.error();
    Reader r(*reply);
    ObjectRef ref = 0;
    if (!r.u32(ref)) return statusError(status::serverError, "malformed reply");
    return ref;
}

// Reads the reply in its fixed order: reference, unique ID, then a byte that is nonzero when the
// requested ID was not granted. The unique ID is therefore the one the endpoint really has, which
// may differ from the one asked for.
Result<CreatedEndpoint> readCreated(const Result<Bytes>& reply) {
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

// References handed out are this process's own ("local"); each object
// records what it needs to be made again on a new server, and the server
// reference it has in the current session (0 while it has none).
struct SharedMidiBackend::Impl : std::enable_shared_from_this<Impl> {
    struct Client {
        ClientRef ref = 0;
        ObjectRef server = 0;
        std::string name;
        // May be empty. The server is then told 0 at creation, and a notification that arrives
        // anyway is dropped in onDelivery().
        NotifyCallback notify;
        std::shared_ptr<runtime::RunLoop> notifyLoop;
        DeliveryGate notifyGate;
        // Shared with Impl, so a block can still be posted while someone holds the client,
        // whatever has happened to the backend.
        std::shared_ptr<runtime::RunLoop> midi;
        void post(runtime::Block block) { midi->post(std::move(block)); }
    };
    struct Port {
        ClientRef client = 0;
        ObjectRef server = 0;
        bool input = false;
        std::string name;
        // Set for input ports only; an output port leaves it empty.
        ReadCallback read;
        DeliveryGate gate;
        // Guarded by gate: the live connection of each (local) source and its context.
        std::map<EndpointRef, std::uint64_t> bySource;
        // A delivered list carries the generation of its connection, not the source. If source 5
        // is connected as generation 1, disconnected and connected again as 2, a late list marked
        // 1 finds no context here and is dropped instead of reaching the new connection.
        std::map<std::uint64_t, void*> contexts;
        // Guarded by gate: the sources the current server has connected.
        std::set<EndpointRef> onServer;
    };
    // A virtual endpoint of this process.
    struct Endpoint {
        ClientRef client = 0;
        ObjectRef server = 0;
        EndpointKind kind = EndpointKind::source;
        std::string name;
        // The ID the server granted last. The replay asks for it again, so other programs can
        // recognise the endpoint on a new server.
        UniqueID uniqueID = 0;
        ReceiveCallback receive;  // destinations
        DeliveryGate gate;
        // Properties set after creation, set again in this order.
        std::vector<std::pair<Property, std::string>> strings;
    };
    // An endpoint of another process or a device; found again by unique ID.
    struct Foreign {
        ObjectRef server = 0;
        // Filled when a caller reads or sets the unique ID or finds the endpoint by it. While
        // empty, the endpoint cannot be found again after a reconnection.
        std::optional<UniqueID> uniqueID;
    };

    // Runs on midiThread, whose function holds its own reference to the loop.
    std::shared_ptr<runtime::RunLoop> midiLoop = runtime::RunLoop::create();
    std::thread midiThread;
    std::unique_ptr<ports::LocalPort> deliveries;
    std::string portName;
    std::string deliveryName;

    // Shared by every call, exclusive while a session is replaced and
    // re-populated: server, session and the records' server references then
    // change together.
    std::shared_mutex sessionLock;
    std::unique_ptr<ports::RemotePort> server;
    // The server's number for this session, which request() writes first in each body. Read and
    // written under sessionLock.
    std::uint32_t session = 0;
    // Atomic because onDelivery() compares it with the sender without taking sessionLock.
    std::atomic<std::int64_t> serverPid{0};
    // Goes false as soon as a loss is reported, although `server` keeps the dead port until the
    // worker replaces it.
    std::atomic<bool> connected{false};
    // Sessions opened so far. While it is at most 1, local references equal the server's; above 1
    // the two number spaces are unrelated.
    std::atomic<std::uint32_t> sessions{0};
    // Raised with each connection. The port's invalidation callback remembers its value, which
    // lets onLost() tell the present port from an earlier one.
    std::atomic<std::uint64_t> epoch{0};
    // Starts at 1, because connectSource() sends generation 0 for a port that is not in the table.
    std::atomic<std::uint64_t> nextGeneration{1};

    // Guards the tables below.
    std::mutex mutex;
    std::map<ClientRef, std::shared_ptr<Client>> clients;
    std::map<PortRef, std::shared_ptr<Port>> ports;
    std::map<EndpointRef, std::shared_ptr<Endpoint>> endpoints;
    std::map<EndpointRef, Foreign> foreign;
    // The reverse maps translate what the server sends into local references. They hold for one
    // session only and are rebuilt by the replay.
    std::map<ObjectRef, ClientRef> clientByServer;
    std::map<ObjectRef, PortRef> portByServer;
    std::map<ObjectRef, EndpointRef> endpointByServer;
    ObjectRef highestIssued = 0;

    // The reconnecting thread.
    std::thread worker;
    // Guards stopping, lost and starter. The worker lets go of it before it takes sessionLock.
    std::mutex workerMutex;
    std::condition_variable workerWake;
    bool stopping = false;
    bool lost = false;
    std::function<Status()> starter;
    // True while an endpoint of another program has a known unique ID but no server reference;
    // run() then polls instead of sleeping until woken.
    std::atomic<bool> lookingForEndpoints{false};
    // Touched by the worker thread only, so it needs no lock.
    Clock::time_point reconnectedAt{};

    // The port callbacks hold a strong reference while they run, so the last one may be released
    // on one of this object's own threads. A thread cannot join itself, hence the detach in that
    // case. The detached loop thread goes on using its own reference to the loop, not this object.
    ~Impl() {
        stopWorker();
        if (!midiThread.joinable()) return;
        midiLoop->stop();
        if (midiThread.get_id() == std::this_thread::get_id())
            midiThread.detach();
        else
            midiThread.join();
    }

    // Callers hold sessionLock, so the session number written here belongs to the same session as
    // the references added after it and the port it is sent on.
    Writer request() {
        Writer w;
        w.u32(session);
        return w;
    }

    // Callers hold sessionLock (shared or exclusive).
    Result<Bytes> exchange(Request id, Writer& w, double replyTimeout = kReplyTimeout) {
        // Failing here at once spares callers the full timeout on a port already known to be dead.
        if (!connected.load() || !server) return statusError(status::serverError, "the MIDI server is gone");
        return exchangeOn(*server, id, w, replyTimeout);
    }

    // -------------------------------------------------------- references (mutex held)

    // Until the first reconnection a local reference is the server's; after
    // it, fresh ones above every reference handed out, so none is reused.
    ObjectRef issueLocked(ObjectRef serverRef) {
        // If the first session issued 7 and 9, highestIssued is 9. After a reconnection the new
        // server's reference 3 becomes local 10, so it cannot be confused with anything a caller
        // still holds.
        const ObjectRef local = sessions.load() <= 1 ? serverRef : highestIssued + 1;
        highestIssued = std::max(highestIssued, local);
        return local;
    }
    // In the first session an unknown reference is passed on as it is, and the server decides
    // about it. Later the same number could name a different object on the new server, so 0 is
    // sent instead.
    ObjectRef serverClientLocked(ClientRef local) {
        if (auto it = clients.find(local); it != clients.end()) return it->second->server;
        return sessions.load() <= 1 ? local : 0;
    }
    ObjectRef serverPortLocked(PortRef local) {
        if (auto it = ports.find(local); it != ports.end()) return it->second->server;
        return sessions.load() <= 1 ? local : 0;
    }
    // Looks among this process's own endpoints first, then among the foreign ones. A result of 0
    // after a reconnection means the endpoint has not been found or made again on the present
    // server.
    ObjectRef serverEndpointLocked(EndpointRef local) {
        if (auto it = endpoints.find(local); it != endpoints.end()) return it->second->server;
        if (auto it = foreign.find(local); it != foreign.end()) return it->second.server;
        // Zero is refused before anything is recorded, so the foreign table does not gain an entry
        // for it.
        if (sessions.load() > 1 || local == 0) return 0;
        // A server reference learnt elsewhere (a device side, a test) in the first session.
        foreign[local].server = local;
        endpointByServer.emplace(local, local);
        highestIssued = std::max(highestIssued, local);
        return local;
    }
    // The opposite direction: an object the server names for the first time is recorded as foreign
    // and given a local reference, and later mentions in the same session return that one. Zero
    // stays zero, so "no object" survives the translation.
    EndpointRef localEndpointLocked(ObjectRef serverRef) {
        if (serverRef == 0) return 0;
        if (auto it = endpointByServer.find(serverRef); it != endpointByServer.end()) return it->second;
        const EndpointRef local = issueLocked(serverRef);
        foreign[local].server = serverRef;
        endpointByServer.emplace(serverRef, local);
        return local;
    }
    // Does nothing for this process's own endpoints, which keep their ID in their own record.
    void noteUniqueIDLocked(EndpointRef local, UniqueID id) {
        if (auto it = foreign.find(local); it != foreign.end()) it->second.uniqueID = id;
    }

    // Both lookups happen under one lock, so the object cannot be removed in between. The shared
    // pointer returned keeps it alive while its callback runs, even if it is disposed meanwhile.
    template <typename T>
    std::shared_ptr<T> findByServer(std::map<ObjectRef, std::shared_ptr<T>>& table,
                                    const std::map<ObjectRef, ObjectRef>& byServer, ObjectRef serverRef) {
        std::lock_guard lock(mutex);
        auto local = byServer.find(serverRef);
        if (local == byServer.end()) return nullptr;
        auto it = table.find(local->second);
        return it == table.end() ? nullptr : it->second;
    }

    void onDelivery(std::int32_t id, std::span<const std::uint8_t> data);
    void onLost(std::uint64_t lostEpoch);
    void startWorker();
    void stopWorker();
    void run();
    bool reopen(const std::function<Status()>& start, bool& startFailureLogged);
    // For this method and the next, "Locked" means sessionLock held exclusively. The mutex must be
    // free, since both take it themselves and also exchange messages.
    std::size_t replayLocked();
    std::size_t lookForEndpointsLocked();
    void shutdown();
};

void SharedMidiBackend::Impl::onDelivery(std::int32_t id, std::span<const std::uint8_t> data) {
    // Only the server may deliver.
    if (ports::LocalPort::currentSenderPid() != serverPid.load()) return;
    Reader r(data);
    switch (static_cast<wire::Delivery>(id)) {
        case wire::Delivery::read: {
            std::uint32_t portRef = 0;
            std::uint64_t generation = 0;
            // A delivery too short for its header is dropped without an answer; the same goes for
            // the other kinds below.
            if (!r.u32(portRef) || !r.u64(generation)) return;
            auto list = PacketListView::parse(r.tail(), false);
            auto port = findByServer(ports, portByServer, portRef);
            if (!list || !port) return;
            void* context = nullptr;
            // The context is looked up inside the gate because the gate guards the table. A
            // missing generation means the connection was undone while the list was on its way,
            // and returning false keeps read() from being called.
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
            // Must end exactly after the kind; a longer message is dropped like a shorter one.
            if (!r.u32(clientRef) || !r.i32(messageID) || !r.u32(object) || !r.kind(kind) || !r.atEnd()) return;
            auto client = findByServer(clients, clientByServer, clientRef);
            if (!client || !client->notify) return;
            EndpointRef local = 0;
            {
                // Held for the translation only and released before posting. An object not seen
                // before becomes a foreign endpoint here, so the listener receives a reference it
                // can use in later calls.
                std::lock_guard lock(mutex);
                local = localEndpointLocked(object);
            }
            // On the client's loop or notification thread, in order with those a reconnection makes.
            postNotifications(client, std::vector<Notification>{Notification{messageID, local, kind}});
            return;
        }
        case wire::Delivery::receive: {
            std::uint32_t endpoint = 0;
            if (!r.u32(endpoint)) return;
            auto list = PacketListView::parse(r.tail(), false);
            auto destination = findByServer(endpoints, endpointByServer, endpoint);
            if (!list || !destination || !destination->receive) return;
            // Unlike an input port there is no connection to check, so the gate itself is the only
            // condition.
            destination->gate.run([] { return true; }, [&] { destination->receive(*list); });
            return;
        }
    }
}

// ---------------------------------------------------------------- reconnecting

void SharedMidiBackend::Impl::onLost(std::uint64_t lostEpoch) {
    // A port of an earlier session going away says nothing about this one.
    if (lostEpoch != epoch.load()) return;
    {
        std::lock_guard lock(workerMutex);
        if (stopping || lost) return;
        lost = true;
    }
    // From here on exchange() refuses new requests at once, until reopen() has a new server in
    // place.
    connected.store(false);
    sharedLog().error("the shared MIDI server went away; reconnecting");
    workerWake.notify_all();
}

void SharedMidiBackend::Impl::startWorker() {
    worker = std::thread([this] { run(); });
}

void SharedMidiBackend::Impl::stopWorker() {
    {
        // Set under the mutex so that the worker cannot test the flag, miss the change and then
        // fall asleep. Both shutdown() and the destructor come here; the second time the thread is
        // no longer joinable and the call returns early.
        std::lock_guard lock(workerMutex);
        stopping = true;
    }
    workerWake.notify_all();
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

// The worker's loop. With a live session and nothing missing it sleeps until woken; with endpoints
// missing it wakes at intervals to look for them; after a loss it tries to reopen with growing
// pauses. workerMutex is released around the two slow steps, so onLost(), stopWorker() and
// setServerStarter() do not wait for them.
void SharedMidiBackend::Impl::run() {
    auto pause = std::chrono::milliseconds(10);
    // Allows one message per outage about a server that cannot be started, instead of one per
    // attempt.
    bool startFailureLogged = false;
    std::unique_lock lock(workerMutex);
    for (;;) {
        if (!lost) {
            if (!lookingForEndpoints.load()) {
                workerWake.wait(lock, [&] { return stopping || lost; });
            } else {
                const bool eager = Clock::now() - reconnectedAt < kEagerLookWindow;
                workerWake.wait_for(lock, eager ? kEagerLookPause : kSlowLookPause, [&] { return stopping || lost; });
            }
        }
        if (stopping) return;
        if (lost) {
            // Copied under the lock, so setServerStarter() may replace it while this attempt runs
            // the old one.
            auto start = starter;
            lock.unlock();
            const bool reopened = reopen(start, startFailureLogged);
            lock.lock();
            if (reopened) {
                lost = false;
                pause = std::chrono::milliseconds(10);
                startFailureLogged = false;
                // Opens the window in which missing endpoints are looked for at the short
                // interval.
                reconnectedAt = Clock::now();
            } else {
                // Failed attempts are followed by pauses of 10, 20, 40, 80, 160, 320 and then 500
                // ms. Only a stop cuts a pause short.
                workerWake.wait_for(lock, pause, [&] { return stopping; });
                pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetryPause));
            }
            continue;
        }
        if (lookingForEndpoints.load()) {
            lock.unlock();
            {
                // The connection may have been lost while neither lock was held, so it is tested
                // again once the session can no longer be replaced.
                std::unique_lock session(sessionLock);
                if (connected.load()) lookForEndpointsLocked();
            }
            lock.lock();
        }
    }
}

// One attempt to get a working session. Starting the server, connecting and the hello happen
// without sessionLock, so other calls meanwhile fail quickly instead of blocking. Only the
// exchange of sessions and the replay are exclusive, and listeners are told after the locks are
// released. On false the old session's fields are still in place, apart from serverPid.
bool SharedMidiBackend::Impl::reopen(const std::function<Status()>& start, bool& startFailureLogged) {
    const auto began = Clock::now();
    if (start) {
        if (auto s = start(); !s) {
            if (!startFailureLogged) sharedLog().error("cannot start the MIDI server again: " + s.error().message);
            startFailureLogged = true;
            return false;
        }
    }
    auto remote = ports::RemotePort::connect(portName, 0.5);
    if (!remote) return false;
    const std::int64_t pid = (*remote)->peerPid();
    // Its first deliveries may come before the hello's reply.
    serverPid.store(pid);
    Writer hello;
    // The delivery port outlives sessions, so the new server is given the same name as the one
    // before.
    hello.str(deliveryName);
    // Goes to the new port directly: exchange() would refuse, because `connected` is still false,
    // and would address the old port.
    auto reply = exchangeOn(**remote, Request::hello, hello, 2.0);
    std::uint32_t newSession = 0;
    if (!reply) return false;
    if (Reader r(*reply); !r.u32(newSession)) return false;

    // Holds the old port so that it is destroyed after sessionLock is released, not under it.
    std::unique_ptr<ports::RemotePort> old;
    std::size_t waiting = 0;
    std::vector<std::shared_ptr<Client>> listeners;
    {
        std::unique_lock exclusive(sessionLock);
        old = std::move(server);
        server = std::move(remote.value());
        session = newSession;
        // Raised before the replay, so a reference issued from now on is numbered above the old
        // ones rather than copied from the server.
        sessions.fetch_add(1);
        const std::uint64_t mine = epoch.fetch_add(1) + 1;
        // Must come before replayLocked(), whose requests go through exchange() and would
        // otherwise be refused.
        connected.store(true);
        // The weak pointer keeps the port, which Impl owns, from owning Impl in turn.
        server->setInvalidationCallback([weak = weak_from_this(), mine] {
            if (auto self = weak.lock()) self->onLost(mine);
        });
        waiting = replayLocked();
        // Taken only now because replayLocked() locks the same non-recursive mutex itself.
        std::lock_guard lock(mutex);
        for (auto& [ref, c] : clients)
            if (c->notify) listeners.push_back(c);
    }
    // If dropping the old port reports an invalidation, the epoch has already moved on and
    // onLost() ignores it.
    old.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::size_t nPorts = 0, nEndpoints = 0, nClients = 0;
    {
        std::lock_guard lock(mutex);
        nClients = clients.size();
        nPorts = ports.size();
        nEndpoints = endpoints.size();
    }
    sharedLog().notice("reconnected to the shared MIDI server (process " + std::to_string(pid) + ") in " +
                       std::to_string(ms) + " ms; re-created " + std::to_string(nClients) + " clients, " +
                       std::to_string(nPorts) + " ports and " + std::to_string(nEndpoints) + " virtual endpoints" +
                       (waiting ? "; waiting for " + std::to_string(waiting) + " endpoints of other programs" : ""));
    // Lists of endpoints are stale: every listener hears the setup changed.
    for (auto& c : listeners)
        postNotifications(
            c, std::vector<Notification>{Notification{static_cast<std::int32_t>(NotificationID::setupChanged), 0, {}}});
    return true;
}

// Makes this process's objects on the new server; sessionLock is exclusive.
// Returns how many endpoints of other programs are still missing.
std::size_t SharedMidiBackend::Impl::replayLocked() {
    // Copies of the tables, so that the mutex is free during the exchanges below. The exclusive
    // sessionLock keeps API calls from adding or removing objects meanwhile.
    std::vector<std::shared_ptr<Client>> cs;
    std::vector<std::pair<EndpointRef, std::shared_ptr<Endpoint>>> es;
    std::vector<std::pair<PortRef, std::shared_ptr<Port>>> ps;
    {
        std::lock_guard lock(mutex);
        // The new server numbers its objects afresh, so an old entry could match an unrelated new
        // object.
        clientByServer.clear();
        portByServer.clear();
        endpointByServer.clear();
        for (auto& [ref, c] : clients) {
            c->server = 0;
            cs.push_back(c);
        }
        for (auto& [ref, e] : endpoints) {
            e->server = 0;
            es.emplace_back(ref, e);
        }
        for (auto& [ref, p] : ports) {
            p->server = 0;
            ps.emplace_back(ref, p);
        }
        // Only the server's side of the connections is forgotten. bySource and contexts stay, and
        // the connections are later made again with their old generations.
        for (auto& [ref, p] : ports) p->gate.withLock([&] { p->onServer.clear(); });
        for (auto& [ref, f] : foreign) f.server = 0;
    }
    // The order matters: endpoints and ports name their client, and connections need both a port
    // and a source, so they come last.
    for (auto& c : cs) {
        auto w = request();
        w.str(c->name).u8(c->notify ? 1 : 0);
        auto made = readRef(exchange(Request::createClient, w));
        if (!made) {
            sharedLog().error("cannot re-create MIDI client " + c->name + ": " + made.error().message);
            // One failure does not stop the replay. The object's server reference stays 0 and the
            // others are still tried.
            continue;
        }
        std::lock_guard lock(mutex);
        c->server = *made;
        clientByServer[*made] = c->ref;
    }
    for (auto& [ref, e] : es) {
        ObjectRef client = 0;
        {
            std::lock_guard lock(mutex);
            client = serverClientLocked(e->client);
        }
        auto w = request();
        // Asks for the ID the endpoint had before, even if its creator had not requested a
        // particular one.
        w.u32(client).str(e->name).optI32(e->uniqueID);
        auto made = readCreated(exchange(
            e->kind == EndpointKind::source ? Request::createVirtualSource : Request::createVirtualDestination, w));
        if (!made) {
            sharedLog().error("cannot re-create the virtual endpoint " + e->name + ": " + made.error().message);
            continue;
        }
        // The endpoint is kept under its new ID, which is stored below and becomes the one the
        // next replay asks for.
        if (made->requestedIDRefused)
            sharedLog().error("the virtual endpoint " + e->name + " lost its unique ID " + std::to_string(e->uniqueID) +
                              " to another endpoint; it is now " + std::to_string(made->uniqueID));
        {
            std::lock_guard lock(mutex);
            e->server = made->ref;
            e->uniqueID = made->uniqueID;
            endpointByServer[made->ref] = ref;
        }
        // Read without the mutex: setStringProperty() changes this list only while holding
        // sessionLock shared, which the exclusive lock rules out here. Results are ignored, so a
        // refused property does not undo the endpoint.
        for (const auto& [property, value] : e->strings) {
            auto p = request();
            p.u32(made->ref).u8(static_cast<std::uint8_t>(property)).str(value);
            (void)exchange(Request::setStringProperty, p);
        }
    }
    for (auto& [ref, p] : ps) {
        ObjectRef client = 0;
        {
            std::lock_guard lock(mutex);
            client = serverClientLocked(p->client);
        }
        auto w = request();
        w.u32(client).str(p->name);
        auto made = readRef(exchange(p->input ? Request::createInputPort : Request::createOutputPort, w));
        if (!made) {
            sharedLog().error("cannot re-create the MIDI port " + p->name + ": " + made.error().message);
            continue;
        }
        std::lock_guard lock(mutex);
        p->server = *made;
        portByServer[*made] = ref;
    }
    return lookForEndpointsLocked();
}

// Finds endpoints of other programs again by unique ID, and connects the
// input ports that listened to them. sessionLock is exclusive.
std::size_t SharedMidiBackend::Impl::lookForEndpointsLocked() {
    std::vector<std::pair<EndpointRef, UniqueID>> missing;
    {
        std::lock_guard lock(mutex);
        for (auto& [ref, f] : foreign)
            if (f.server == 0 && f.uniqueID) missing.emplace_back(ref, *f.uniqueID);
    }
    for (auto& [ref, id] : missing) {
        auto w = request();
        w.i32(id);
        auto reply = exchange(Request::findByUniqueID, w);
        // An endpoint that is not there yet stays in the foreign table with reference 0 and is
        // tried again at the next look.
        if (!reply) continue;
        Reader r(*reply);
        FoundObject found;
        if (!r.u32(found.ref) || !r.kind(found.kind) || found.ref == 0) continue;
        std::lock_guard lock(mutex);
        // Not one of ours: those are made again by the replay.
        if (auto it = endpointByServer.find(found.ref); it != endpointByServer.end() && endpoints.count(it->second))
            continue;
        // The caller's old local reference now leads to the new server object, so references
        // handed out before the loss work again.
        foreign[ref].server = found.ref;
        endpointByServer.emplace(found.ref, ref);
    }
    // Connections whose source has a server reference now and the server does not know yet.
    std::vector<std::pair<std::shared_ptr<Port>, std::vector<std::pair<EndpointRef, std::uint64_t>>>> ps;
    {
        std::lock_guard lock(mutex);
        for (auto& [ref, p] : ports)
            if (p->input) ps.emplace_back(p, std::vector<std::pair<EndpointRef, std::uint64_t>>{});
    }
    // Gates are entered after the mutex is released. With bySource holding sources 5 and 8 and
    // onServer holding 5, only 8 is listed.
    for (auto& [p, list] : ps)
        p->gate.withLock([&] {
            for (auto& [source, generation] : p->bySource)
                if (!p->onServer.count(source)) list.emplace_back(source, generation);
        });
    std::size_t waiting = 0;
    for (auto& [p, list] : ps) {
        for (auto& [source, generation] : list) {
            ObjectRef port = 0, endpoint = 0;
            bool done = false;
            {
                std::lock_guard lock(mutex);
                port = p->server;
                // Covers this process's own virtual sources as well, so a port listening to one of
                // them is connected again by the same loop.
                endpoint = serverEndpointLocked(source);
                if (auto it = foreign.find(source); it != foreign.end() && !it->second.uniqueID && !endpoint)
                    done = true;  // cannot be found again
            }
            if (done || port == 0) continue;
            if (endpoint == 0) {
                ++waiting;
                continue;
            }
            auto w = request();
            // The old generation is sent again, so lists from the new server find the context
            // already stored for this connection.
            w.u32(port).u32(endpoint).u64(generation);
            auto reply = exchange(Request::connectSource, w);
            // "Already connected" is the state wanted, so it counts as success and the source is
            // not tried at the next look.
            if (reply || reply.error().code == status::alreadyConnected)
                p->gate.withLock([&, source = source] {
                    if (p->bySource.count(source)) p->onServer.insert(source);
                });
            else
                sharedLog().error("cannot connect the MIDI port " + p->name + " again: " + reply.error().message);
        }
    }
    std::size_t orphans = 0;
    {
        std::lock_guard lock(mutex);
        for (auto& [ref, f] : foreign)
            if (f.server == 0 && f.uniqueID) ++orphans;
    }
    // Only endpoints with a known unique ID keep the search going, since the others could never be
    // found by it.
    lookingForEndpoints.store(orphans > 0);
    return waiting;
}

void SharedMidiBackend::Impl::shutdown() {
    // First, so that no reconnection can install a new session while this one is taken down.
    stopWorker();
    std::vector<std::shared_ptr<Client>> cs;
    std::vector<std::shared_ptr<Port>> ps;
    std::vector<std::shared_ptr<Endpoint>> es;
    {
        std::unique_lock exclusive(sessionLock);
        // The goodbye is sent only over a live session and its result is ignored, because the
        // local side is taken down either way.
        if (connected.load() && session != 0) {
            auto w = request();
            (void)exchange(Request::goodbye, w, 2.0);
        }
        connected.store(false);
        std::lock_guard lock(mutex);
        // The records are kept beyond the tables so their gates can be closed after both locks are
        // released; a callback still running may need those locks to finish.
        for (auto& [ref, c] : clients) cs.push_back(c);
        for (auto& [ref, p] : ports) ps.push_back(p);
        for (auto& [ref, e] : endpoints) es.push_back(e);
        clients.clear();
        ports.clear();
        endpoints.clear();
        foreign.clear();
        clientByServer.clear();
        portByServer.clear();
        endpointByServer.clear();
    }
    for (auto& p : ps) p->gate.close();
    for (auto& e : es) e->gate.close();
    for (auto& c : cs) c->notifyGate.close();
    if (deliveries) deliveries->invalidate();
    if (server) server->invalidate();
}

// ---------------------------------------------------------------- set-up

Result<std::shared_ptr<SharedMidiBackend>> SharedMidiBackend::connect(const std::string& serverPort, double timeout) {
    // The order is needed: the delivery port must exist and be served before the hello, because
    // the hello tells the server where to deliver and it may start at once.
    auto impl = std::make_shared<Impl>();
    impl->portName = serverPort;
    // Captures the loop and not `impl`; a strong reference held by this thread would keep ~Impl(),
    // which stops the loop, from ever running.
    impl->midiThread = std::thread([loop = impl->midiLoop] {
        // Notifications run here.
        pthread_setname_np(pthread_self(), "qv.midi.notify");
        (void)raiseCurrentThreadPriority("qv.midi.notify");
        loop->run();
    });
    // What killed clients left: this process's name may be one of them.
    (void)ports::removeStalePorts(serverPort + wire::kClientPortInfix);
    impl->deliveryName = serverPort + wire::kClientPortInfix + std::to_string(::getpid()) + "." +
                         std::to_string(gDeliveryPortCounter.fetch_add(1));
    // The delivery port belongs to Impl, so its handler holds a weak pointer to avoid a cycle.
    // Deliveries are not answered, hence the empty optional.
    std::weak_ptr<Impl> weak = impl;
    auto local =
        ports::LocalPort::create(impl->deliveryName, [weak](std::int32_t id, std::span<const std::uint8_t> data) {
            if (auto self = weak.lock()) self->onDelivery(id, data);
            return std::optional<Bytes>();
        });
    // Returning early here or below drops the last reference to `impl`, and its destructor stops
    // and joins the notification thread.
    if (!local) return statusError(status::serverError, "cannot serve deliveries: " + local.error().message);
    impl->deliveries = std::move(local.value());
    // Lists are read and delivered on one thread, raised as a MIDI input
    // thread must be: a list costs one wake, not a second hand-off.
    if (auto s = impl->deliveries->serveOnOwnThread("qv.midi.shared",
                                                    [] { (void)raiseCurrentThreadPriority("qv.midi.shared"); });
        !s)
        return statusError(status::serverError, s.error().message);

    auto remote = ports::RemotePort::connect(serverPort, timeout);
    if (!remote) return statusError(status::serverError, "no MIDI server: " + remote.error().message);
    {
        // Nothing else uses the session yet, but exchange() expects the lock to be held.
        std::unique_lock exclusive(impl->sessionLock);
        impl->server = std::move(remote.value());
        impl->serverPid.store(impl->server->peerPid());
        impl->connected.store(true);
        // The hello carries no session number: its reply is what supplies one.
        Writer hello;
        hello.str(impl->deliveryName);
        auto reply = impl->exchange(Request::hello, hello, timeout);
        Reader r(reply ? std::span<const std::uint8_t>(*reply) : std::span<const std::uint8_t>());
        if (!reply || !r.u32(impl->session)) {
            impl->connected.store(false);
            // shutdown() takes this lock itself, and a shared_mutex cannot be locked twice by one
            // thread.
            exclusive.unlock();
            impl->shutdown();
            if (!reply) return reply.error();
            return statusError(status::serverError, "malformed reply from the MIDI server");
        }
        impl->sessions.store(1);
        const std::uint64_t mine = impl->epoch.fetch_add(1) + 1;
        impl->server->setInvalidationCallback([weak, mine] {
            if (auto self = weak.lock()) self->onLost(mine);
        });
    }
    // A loss reported before the worker runs is not missed, since run() tests `lost` before its
    // first sleep.
    impl->startWorker();
    return std::make_shared<SharedMidiBackend>(std::move(impl));
}

SharedMidiBackend::SharedMidiBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// After this no worker is left and the tables are empty; Impl itself may live a little longer if a
// callback still holds it.
SharedMidiBackend::~SharedMidiBackend() {
    impl_->shutdown();
}

bool SharedMidiBackend::isConnected() const {
    return impl_->connected.load();
}
std::int64_t SharedMidiBackend::serverPid() const {
    return impl_->serverPid.load();
}
// 1 after connect(), and one more for each reconnection.
std::uint32_t SharedMidiBackend::sessionsOpened() const {
    return impl_->sessions.load();
}
// Used from the next attempt on. With an empty function the worker does not start a server, it
// only tries to connect to one.
void SharedMidiBackend::setServerStarter(std::function<Status()> starter) {
    std::lock_guard lock(impl_->workerMutex);
    impl_->starter = std::move(starter);
}

// ---------------------------------------------------------------- clients

Result<ClientRef> SharedMidiBackend::createClient(const std::string& name, NotifyCallback notify,
                                                  std::shared_ptr<runtime::RunLoop> notifyLoop) {
    // Held to the end, so the server's reference is recorded in the session that issued it. A
    // replay runs either before the request, or after the client is in the table and then makes it
    // again.
    std::shared_lock op(impl_->sessionLock);
    auto w = impl_->request();
    w.str(name).u8(notify ? 1 : 0);
    auto made = readRef(impl_->exchange(Request::createClient, w));
    if (!made) return made.error();
    auto client = std::make_shared<Impl::Client>();
    client->server = *made;
    client->name = name;
    client->notify = std::move(notify);
    client->notifyLoop = std::move(notifyLoop);
    client->midi = impl_->midiLoop;
    std::lock_guard lock(impl_->mutex);
    client->ref = impl_->issueLocked(*made);
    impl_->clientByServer[*made] = client->ref;
    impl_->clients.emplace(client->ref, client);
    return client->ref;
}

// Removes the client with its ports and virtual endpoints. If a live server refuses, nothing is
// removed here and the error is returned.
Status SharedMidiBackend::disposeClient(ClientRef ref) {
    std::shared_ptr<Impl::Client> client;
    std::vector<std::shared_ptr<Impl::Port>> ps;
    std::vector<std::shared_ptr<Impl::Endpoint>> es;
    {
        std::shared_lock op(impl_->sessionLock);
        ObjectRef server = 0;
        {
            std::lock_guard lock(impl_->mutex);
            server = impl_->serverClientLocked(ref);
        }
        auto w = impl_->request();
        w.u32(server);
        auto reply = impl_->exchange(Request::disposeClient, w);
        // A client of a server that is gone is gone with it.
        if (!reply && impl_->connected.load()) return reply.error();
        std::lock_guard lock(impl_->mutex);
        if (auto it = impl_->clients.find(ref); it != impl_->clients.end()) {
            client = it->second;
            impl_->clients.erase(it);
            impl_->clientByServer.erase(client->server);
        }
        // The predicate also collects what it removes, so the gates can be closed below once the
        // locks are released.
        std::erase_if(impl_->ports, [&](const auto& e) {
            if (e.second->client != ref) return false;
            impl_->portByServer.erase(e.second->server);
            ps.push_back(e.second);
            return true;
        });
        std::erase_if(impl_->endpoints, [&](const auto& e) {
            if (e.second->client != ref) return false;
            impl_->endpointByServer.erase(e.second->server);
            es.push_back(e.second);
            return true;
        });
    }
    for (auto& p : ps) p->gate.close();
    for (auto& e : es) e->gate.close();
    if (client) client->notifyGate.close();
    return {};
}

namespace {
// Expects a count and then that many references. A failed or short reply gives an empty list, not
// the part that could be read, so callers cannot tell an error from having no endpoints.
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
    std::shared_lock op(impl_->sessionLock);
    auto w = impl_->request();
    auto refs = readRefs(impl_->exchange(Request::sources, w));
    std::lock_guard lock(impl_->mutex);
    // Translating also records endpoints seen for the first time, so the references returned can
    // be used in later calls.
    for (auto& r : refs) r = impl_->localEndpointLocked(r);
    return refs;
}

std::vector<EndpointRef> SharedMidiBackend::destinations() {
    std::shared_lock op(impl_->sessionLock);
    auto w = impl_->request();
    auto refs = readRefs(impl_->exchange(Request::destinations, w));
    std::lock_guard lock(impl_->mutex);
    for (auto& r : refs) r = impl_->localEndpointLocked(r);
    return refs;
}

// ---------------------------------------------------------------- properties

Result<std::int32_t> SharedMidiBackend::integerProperty(EndpointRef endpoint, Property property) {
    std::shared_lock op(impl_->sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl_->mutex);
        server = impl_->serverEndpointLocked(endpoint);
    }
    auto w = impl_->request();
    w.u32(server).u8(static_cast<std::uint8_t>(property));
    auto reply = impl_->exchange(Request::integerProperty, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    std::int32_t v = 0;
    if (!r.i32(v)) return statusError(status::serverError, "malformed reply");
    // Remembering the ID is what lets the endpoint be found again after a reconnection, under the
    // reference the caller already has.
    if (property == Property::uniqueID) {
        std::lock_guard lock(impl_->mutex);
        impl_->noteUniqueIDLocked(endpoint, v);
    }
    return v;
}

Result<std::string> SharedMidiBackend::stringProperty(EndpointRef endpoint, Property property) {
    std::shared_lock op(impl_->sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl_->mutex);
        server = impl_->serverEndpointLocked(endpoint);
    }
    auto w = impl_->request();
    w.u32(server).u8(static_cast<std::uint8_t>(property));
    auto reply = impl_->exchange(Request::stringProperty, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    std::string v;
    if (!r.str(v)) return statusError(status::serverError, "malformed reply");
    return v;
}

Status SharedMidiBackend::setIntegerProperty(EndpointRef endpoint, Property property, std::int32_t value) {
    std::shared_lock op(impl_->sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl_->mutex);
        server = impl_->serverEndpointLocked(endpoint);
    }
    auto w = impl_->request();
    w.u32(server).u8(static_cast<std::uint8_t>(property)).i32(value);
    auto reply = impl_->exchange(Request::setIntegerProperty, w);
    if (!reply) return reply.error();
    // Stored only after the server accepted it: for an own endpoint the replay asks for this ID,
    // for a foreign one the search uses it.
    if (property == Property::uniqueID) {
        std::lock_guard lock(impl_->mutex);
        if (auto it = impl_->endpoints.find(endpoint); it != impl_->endpoints.end()) it->second->uniqueID = value;
        impl_->noteUniqueIDLocked(endpoint, value);
    }
    return {};
}

Status SharedMidiBackend::setStringProperty(EndpointRef endpoint, Property property, const std::string& value) {
    std::shared_lock op(impl_->sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl_->mutex);
        server = impl_->serverEndpointLocked(endpoint);
    }
    auto w = impl_->request();
    w.u32(server).u8(static_cast<std::uint8_t>(property)).str(value);
    auto reply = impl_->exchange(Request::setStringProperty, w);
    if (!reply) return reply.error();
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->endpoints.find(endpoint); it != impl_->endpoints.end()) {
        // Keeps one entry per property, at the position of its last change: setting A, B and then
        // A again is replayed as B, A. Endpoints of other programs are not in this table, so their
        // properties are not replayed.
        auto& strings = it->second->strings;
        std::erase_if(strings, [&](const auto& s) { return s.first == property; });
        strings.emplace_back(property, value);
    }
    return {};
}

Result<FoundObject> SharedMidiBackend::findByUniqueID(UniqueID id) {
    std::shared_lock op(impl_->sessionLock);
    auto w = impl_->request();
    w.i32(id);
    auto reply = impl_->exchange(Request::findByUniqueID, w);
    if (!reply) return reply.error();
    Reader r(*reply);
    FoundObject found;
    if (!r.u32(found.ref) || !r.kind(found.kind)) return statusError(status::serverError, "malformed reply");
    std::lock_guard lock(impl_->mutex);
    // A reference of 0 stays 0, and noting the ID then has no effect because no foreign entry has
    // that key.
    found.ref = impl_->localEndpointLocked(found.ref);
    impl_->noteUniqueIDLocked(found.ref, id);
    return found;
}

// ---------------------------------------------------------------- ports

namespace {
// Shared by both kinds of port; Impl is deduced, so this free function need not name it. The
// server is asked first, and a port enters the tables only once it exists there.
template <typename Impl>
Result<PortRef> makePort(Impl& impl, ClientRef client, const std::string& name, ReadCallback read) {
    std::shared_lock op(impl.sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl.mutex);
        server = impl.serverClientLocked(client);
    }
    // The callback alone decides the direction, here and again in the replay through the stored
    // flag.
    const bool input = static_cast<bool>(read);
    auto w = impl.request();
    w.u32(server).str(name);
    auto made = readRef(impl.exchange(input ? Request::createInputPort : Request::createOutputPort, w));
    if (!made) return made.error();
    auto port = std::make_shared<typename Impl::Port>();
    port->client = client;
    port->server = *made;
    port->input = input;
    port->name = name;
    port->read = std::move(read);
    std::lock_guard lock(impl.mutex);
    const PortRef ref = impl.issueLocked(*made);
    impl.portByServer[*made] = ref;
    impl.ports.emplace(ref, std::move(port));
    return ref;
}
}  // namespace

Result<PortRef> SharedMidiBackend::createInputPort(ClientRef client, const std::string& name, ReadCallback read) {
    // Without this check an empty callback would make makePort() create an output port.
    if (!read) return statusError(status::invalidArgument, "input port needs a read callback");
    return makePort(*impl_, client, name, std::move(read));
}

Result<PortRef> SharedMidiBackend::createOutputPort(ClientRef client, const std::string& name) {
    return makePort(*impl_, client, name, nullptr);
}

Status SharedMidiBackend::disposePort(PortRef ref) {
    std::shared_ptr<Impl::Port> port;
    {
        std::shared_lock op(impl_->sessionLock);
        ObjectRef server = 0;
        {
            std::lock_guard lock(impl_->mutex);
            server = impl_->serverPortLocked(ref);
        }
        auto w = impl_->request();
        w.u32(server);
        auto reply = impl_->exchange(Request::disposePort, w);
        // If the server is gone, so is its port, and only the local record is left to remove. A
        // refusal by a live server leaves the port in place.
        if (!reply && impl_->connected.load()) return reply.error();
        std::lock_guard lock(impl_->mutex);
        if (auto it = impl_->ports.find(ref); it != impl_->ports.end()) {
            port = it->second;
            impl_->ports.erase(it);
            impl_->portByServer.erase(port->server);
        }
    }
    // Closed after sessionLock is released, because a read callback still running may itself call
    // into the backend.
    if (port) port->gate.close();
    return {};
}

Status SharedMidiBackend::connectSource(PortRef inputPort, EndpointRef source, void* context) {
    std::shared_lock op(impl_->sessionLock);
    std::shared_ptr<Impl::Port> port;
    ObjectRef serverPort = 0, serverSource = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (auto it = impl_->ports.find(inputPort); it != impl_->ports.end()) port = it->second;
        serverPort = impl_->serverPortLocked(inputPort);
        serverSource = impl_->serverEndpointLocked(source);
    }
    std::uint64_t generation = 0;
    bool fresh = false;
    if (port) {
        // Known before the server routes anything to it.
        port->gate.withLock([&] {
            // Connecting the same source again keeps its generation and only replaces the context,
            // so lists already on their way are still delivered, with the new context.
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
    w.u32(serverPort).u32(serverSource).u64(generation);
    auto reply = impl_->exchange(Request::connectSource, w);
    if (!reply) {
        // Only an entry made by this call is taken back; a connection that existed before keeps
        // its generation.
        if (fresh)
            port->gate.withLock([&] {
                port->bySource.erase(source);
                port->contexts.erase(generation);
            });
        return reply.error();
    }
    // Marks the connection as known to this server, so that the worker's next look does not make
    // it a second time.
    if (port) port->gate.withLock([&] { port->onServer.insert(source); });
    return {};
}

Status SharedMidiBackend::disconnectSource(PortRef inputPort, EndpointRef source) {
    std::shared_ptr<Impl::Port> port;
    Result<Bytes> reply = Bytes{};
    bool gone = false;
    {
        std::shared_lock op(impl_->sessionLock);
        ObjectRef serverPort = 0, serverSource = 0;
        {
            std::lock_guard lock(impl_->mutex);
            if (auto it = impl_->ports.find(inputPort); it != impl_->ports.end()) port = it->second;
            serverPort = impl_->serverPortLocked(inputPort);
            serverSource = impl_->serverEndpointLocked(source);
        }
        auto w = impl_->request();
        w.u32(serverPort).u32(serverSource);
        reply = impl_->exchange(Request::disconnectSource, w);
        // Read while the session cannot be replaced. After the lock is released a reconnection
        // could set `connected` again and hide why the request failed.
        gone = !impl_->connected.load();
        // Forgotten before the session may be replaced, so a reconnection does not make it again.
        if (port)
            port->gate.withLock([&] {
                if (auto it = port->bySource.find(source); it != port->bySource.end()) {
                    port->contexts.erase(it->second);
                    port->bySource.erase(it);
                }
                port->onServer.erase(source);
            });
    }
    // Whatever the server said, lists of this connection still on their way are dropped.
    if (port) port->gate.changeAndWait([] {});
    // A failure because the server went away counts as success: the connection went with it and
    // the record that would restore it is erased.
    if (!reply && !gone) return reply.error();
    return {};
}

Status SharedMidiBackend::send(PortRef outputPort, EndpointRef destination, const PacketListView& list) {
    // Refused before any lock is taken or reference translated, so an oversized list costs no
    // exchange.
    if (list.size() > wire::kMaxListBytes) return statusError(status::invalidArgument, "packet list too large");
    std::shared_lock op(impl_->sessionLock);
    ObjectRef serverPort = 0, serverDestination = 0;
    {
        std::lock_guard lock(impl_->mutex);
        serverPort = impl_->serverPortLocked(outputPort);
        serverDestination = impl_->serverEndpointLocked(destination);
    }
    auto w = impl_->request();
    w.u32(serverPort).u32(serverDestination).tail(list.bytes());
    // Waits for the server's reply, so success means the server accepted the request. sessionLock
    // is held that long, but shared, so other senders are not shut out by it.
    auto reply = impl_->exchange(Request::send, w);
    if (!reply) return reply.error();
    return {};
}

// ---------------------------------------------------------------- virtual endpoints

namespace {
// The counterpart of makePort() for virtual endpoints. For a source `receive` is empty, and
// onDelivery() then ignores lists addressed to it.
template <typename Impl>
Result<CreatedEndpoint> makeEndpoint(Impl& impl, ClientRef client, const std::string& name, EndpointKind kind,
                                     ReceiveCallback receive, std::optional<UniqueID> requestedID) {
    std::shared_lock op(impl.sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl.mutex);
        server = impl.serverClientLocked(client);
    }
    auto w = impl.request();
    w.u32(server).str(name).optI32(requestedID);
    auto created = readCreated(impl.exchange(
        kind == EndpointKind::source ? Request::createVirtualSource : Request::createVirtualDestination, w));
    if (!created) return created;
    auto endpoint = std::make_shared<typename Impl::Endpoint>();
    endpoint->client = client;
    endpoint->server = created->ref;
    endpoint->kind = kind;
    endpoint->name = name;
    // The granted ID, not the requested one, so a replay asks for the ID other programs have seen.
    endpoint->uniqueID = created->uniqueID;
    endpoint->receive = std::move(receive);
    std::lock_guard lock(impl.mutex);
    const EndpointRef ref = impl.issueLocked(created->ref);
    impl.foreign.erase(ref);  // its own notification may have come first
    impl.endpointByServer[created->ref] = ref;
    impl.endpoints.emplace(ref, std::move(endpoint));
    // The caller must get the local reference; the two differ once there has been a reconnection.
    created->ref = ref;
    return created;
}
}  // namespace

Result<CreatedEndpoint> SharedMidiBackend::createVirtualSource(ClientRef client, const std::string& name,
                                                               std::optional<UniqueID> requestedID) {
    return makeEndpoint(*impl_, client, name, EndpointKind::source, nullptr, requestedID);
}

Result<CreatedEndpoint> SharedMidiBackend::createVirtualDestination(ClientRef client, const std::string& name,
                                                                    ReceiveCallback receive,
                                                                    std::optional<UniqueID> requestedID) {
    // Refused here because onDelivery() would silently drop each list for a destination without a
    // callback.
    if (!receive) return statusError(status::invalidArgument, "virtual destination needs a receive callback");
    return makeEndpoint(*impl_, client, name, EndpointKind::destination, std::move(receive), requestedID);
}

Status SharedMidiBackend::received(EndpointRef virtualSource, const PacketListView& list) {
    if (list.size() > wire::kMaxListBytes) return statusError(status::invalidArgument, "packet list too large");
    std::shared_lock op(impl_->sessionLock);
    ObjectRef server = 0;
    {
        std::lock_guard lock(impl_->mutex);
        server = impl_->serverEndpointLocked(virtualSource);
    }
    auto w = impl_->request();
    // Names only the source; no port or destination goes with it, unlike in send().
    w.u32(server).tail(list.bytes());
    auto reply = impl_->exchange(Request::received, w);
    if (!reply) return reply.error();
    return {};
}

Status SharedMidiBackend::disposeEndpoint(EndpointRef ref) {
    std::shared_ptr<Impl::Endpoint> endpoint;
    {
        std::shared_lock op(impl_->sessionLock);
        ObjectRef server = 0;
        {
            std::lock_guard lock(impl_->mutex);
            server = impl_->serverEndpointLocked(ref);
        }
        auto w = impl_->request();
        w.u32(server);
        auto reply = impl_->exchange(Request::disposeEndpoint, w);
        if (!reply && impl_->connected.load()) return reply.error();
        std::lock_guard lock(impl_->mutex);
        // For an endpoint of this process, a server that is gone counts as disposed. For any other
        // reference there is no local record to remove, so the failed request is reported.
        if (auto it = impl_->endpoints.find(ref); it != impl_->endpoints.end()) {
            endpoint = it->second;
            impl_->endpoints.erase(it);
            impl_->endpointByServer.erase(endpoint->server);
        } else if (!reply) {
            return reply.error();
        }
    }
    if (endpoint) endpoint->gate.close();
    return {};
}

}  // namespace qv::midi
