/*
 * Puts a MidiServer behind a named local port so that other processes can use it. A process opens
 * a session with hello, naming a delivery port of its own; its later requests carry the session
 * number and are checked against the sending process and a table of who owns which object before
 * the server is called. Requests and the bookkeeping run on one run-loop thread. Packet lists and
 * notifications go the other way, from the server's callbacks through the session's Channel. A
 * session ends with goodbye, when its delivery port goes away or when the service stops, and its
 * clients are disposed with it.
 */
#include "platform/midi/MidiServerService.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "platform/log/SystemLog.h"
#include "platform/midi/MidiServer.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/RunLoop.h"

namespace qv::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using wire::Reader;
using wire::Request;
using wire::Writer;

// Keeps room for the fields around the largest list: a read delivery, for example, puts a 32-bit
// port and a 64-bit generation, 12 bytes, before it.
static_assert(wire::kMaxListBytes + 64 <= ports::kMaxPayload);

// A client process that takes nothing for this long is taken for gone; before
// that, deliveries it does not take are dropped after the send time-out.
constexpr double kDeliveryStallTimeout = 10.0;

const SystemLog& serviceLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI Server");
    return log;
}

Bytes bad() {
    return wire::errorReply(statusError(status::invalidArgument, "malformed request"));
}

Bytes reply(const Status& s) {
    return s ? std::move(wire::okReply().bytes()) : wire::errorReply(s.error());
}

// The pointer is only a carrier for a number and must not be dereferenced; the input port's
// callback turns it back into an integer. This loses nothing where pointers have 64 bits.
void* contextOf(std::uint64_t generation) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation));
}

// Deliveries of one client process: posted from the server's MIDI threads,
// never waited for.
struct Channel {
    std::unique_ptr<ports::RemotePort> port;
    double sendTimeout = 0.5;
    // endSession clears this before it disposes the session's clients. The server's callbacks hold
    // the channel by shared_ptr, so it can outlive its session, and this flag keeps late calls off
    // the port.
    std::atomic<bool> open{true};
    std::atomic<std::uint64_t> failed{0};
    // The first drop of a burst is logged at once; the rest once a second.
    std::atomic<bool> quiet{true};
    // Runs on the thread that posted, so it must not touch the sessions itself; hello sets one
    // that only queues work on the loop. Set it before a server callback can hold the channel,
    // since nothing guards the assignment.
    std::function<void()> onFirstDrop;

    // A post that fails is counted and not tried again. Only the failure that turns quiet from
    // true to false calls onFirstDrop: three failures in a row add 3 to failed but make one call.
    // logDrops sets quiet again.
    void post(wire::Delivery id, Writer& w) {
        if (!open.load(std::memory_order_acquire)) return;
        if (port->post(static_cast<std::int32_t>(id), w.bytes(), sendTimeout)) return;
        failed.fetch_add(1);
        if (quiet.exchange(false) && onFirstDrop) onFirstDrop();
    }
    // A running total for the whole session, made of the posts refused here and those the port
    // counts itself. logDrops takes the difference from the last total it logged.
    std::uint64_t dropped() const { return failed.load() + port->droppedCount(); }
};

struct Session {
    std::uint32_t id = 0;
    std::int64_t pid = 0;
    std::shared_ptr<Channel> channel;
    // endSession disposes exactly the clients in this set, so it must follow each successful
    // create and dispose.
    std::set<ClientRef> clients;
    std::uint64_t loggedDrops = 0;
};

// For a client's own entry, `client` is the client itself. That lets forgetClient drop a client
// together with its ports and virtual endpoints in one pass.
struct Owner {
    std::uint32_t session = 0;
    ClientRef client = 0;
};

}  // namespace

// Port handlers, timers and queued tasks hold this by weak_ptr and do nothing once it is gone. A
// strong reference in the port's handler would make a cycle, since the port is owned here.
struct MidiServerService::Impl : std::enable_shared_from_this<Impl> {
    std::shared_ptr<MidiServer> server;
    Options options;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::thread thread;
    std::unique_ptr<ports::LocalPort> port;

    // The service thread's own; the counters are read from anywhere.
    std::map<std::uint32_t, std::shared_ptr<Session>> sessions;
    std::map<ObjectRef, Owner> owners;  // clients, ports and virtual endpoints made through sessions
    std::uint32_t nextSession = 1;
    // Set while a grace period is running. It is cleared when a session arrives or the timer
    // fires, so there is never a second timer beside the first.
    std::optional<runtime::TimerId> idleTimer;
    std::atomic<std::size_t> sessionCount{0};
    // Grows only when logDrops runs, so it can trail the channels' own counts until the next log
    // pass.
    std::atomic<std::uint64_t> droppedTotal{0};

    std::optional<Bytes> handle(std::int32_t id, std::span<const std::uint8_t> data);
    Bytes handleControl(Request request, Reader& r);
    Bytes handleSession(Session& s, Request request, Reader& r);
    Bytes hello(Reader& r);
    void endSession(std::uint32_t id, const char* why);
    void sessionsChanged();
    void logDrops();
    void logDrops(Session& s);
    void closeAll();

    // An error when `ref` is not this session's own object of that kind.
    std::optional<Error> notOwn(const Session& s, ObjectRef ref, int unknownCode) const {
        // The caller picks unknownCode to suit what the request named: invalidClient for a client,
        // invalidPort for a port. A ref held by another session gives notPermitted instead,
        // whatever the caller picked.
        auto it = owners.find(ref);
        if (it != owners.end() && it->second.session == s.id) return std::nullopt;
        if (it != owners.end()) return statusError(status::notPermitted, "object belongs to another process");
        return statusError(unknownCode, "no such object");
    }
    // Endpoints: one that exists but is not ours (a device's or another
    // process's) is refused; an unknown one is unknown.
    std::optional<Error> notOwnEndpoint(const Session& s, EndpointRef ref) const {
        auto it = owners.find(ref);
        if (it != owners.end() && it->second.session == s.id) return std::nullopt;
        if (it != owners.end() || exists(ref))
            return statusError(status::notPermitted, "endpoint belongs to another owner");
        return statusError(status::unknownEndpoint, "no such endpoint");
    }
    // Needed because device endpoints are added without an entry in owners; only the server's own
    // lists tell them from a ref that does not exist.
    bool exists(EndpointRef ref) const {
        for (auto list : {server->sources(), server->destinations()})
            if (std::find(list.begin(), list.end(), ref) != list.end()) return true;
        return false;
    }
    // Leaves the session's `clients` set alone, which the caller must update. endSession relies on
    // that, as it calls this while walking the set.
    void forgetClient(ClientRef client) {
        std::erase_if(owners, [&](const auto& entry) { return entry.second.client == client; });
    }
};

Result<std::unique_ptr<MidiServerService>> MidiServerService::start(std::shared_ptr<MidiServer> server,
                                                                    Options options) {
    if (!server) return statusError(status::invalidArgument, "no server to serve");
    auto impl = std::make_shared<Impl>();
    impl->server = std::move(server);
    impl->options = std::move(options);
    std::weak_ptr<Impl> weak = impl;
    auto port =
        ports::LocalPort::create(impl->options.portName, [weak](std::int32_t id, std::span<const std::uint8_t> data) {
            auto self = weak.lock();
            return self ? self->handle(id, data) : std::nullopt;
        });
    if (!port) return port.error();
    impl->port = std::move(port.value());
    // The thread keeps its own reference to the loop, so the loop lives until run() has returned.
    impl->thread = std::thread([loop = impl->loop] { loop->run(); });
    if (auto s = impl->port->schedule(impl->loop); !s) {
        // The thread is already running here, and destroying a std::thread that is still joinable
        // ends the program, so the loop is stopped and the thread joined before the error is
        // returned.
        impl->loop->stop();
        impl->thread.join();
        return s.error();
    }
    // Starts the idle grace period even if no client ever connects. It is posted rather than
    // called because the sessions and the idle timer belong to the service thread.
    impl->loop->post([weak] {
        if (auto self = weak.lock()) self->sessionsChanged();
    });
    // This pass logs the drops that follow the first of a burst, and makes a channel quiet again
    // after a pass that finds no new ones.
    impl->loop->addTimer(1.0, 1.0, [weak] {
        if (auto self = weak.lock()) self->logDrops();
    });
    return std::unique_ptr<MidiServerService>(new MidiServerService(std::move(impl)));
}

MidiServerService::MidiServerService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Must not run on the service thread, which is also where onIdle is called: the wait would be for
// a task that this same thread has still to run, and the join would be with itself. An onIdle
// handler therefore has to hand the destruction to another thread.
MidiServerService::~MidiServerService() {
    // No request is served after this; then the sessions close on the service thread.
    impl_->port->invalidate();
    std::promise<void> done;
    auto closed = done.get_future();
    // The task may hold `done` by reference because the thread is joined before `done` leaves
    // scope.
    impl_->loop->post([impl = impl_, &done] {
        impl->closeAll();
        done.set_value();
    });
    closed.wait();
    impl_->loop->stop();
    impl_->thread.join();
}

std::size_t MidiServerService::sessionCount() const {
    return impl_->sessionCount.load();
}
std::uint64_t MidiServerService::droppedDeliveries() const {
    return impl_->droppedTotal.load();
}
// The reference points into the service and is valid only as long as the service lives.
const std::string& MidiServerService::portName() const {
    return impl_->options.portName;
}

// ---------------------------------------------------------------- sessions

void MidiServerService::Impl::closeAll() {
    // The numbers are copied first because endSession erases from `sessions`, which would
    // invalidate the iterator of a loop over the map.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, s] : sessions) ids.push_back(id);
    for (auto id : ids) endSession(id, "the server is stopping");
}

// Call this on the service thread after each change to `sessions`; it publishes the count and
// starts or cancels the grace period. With a grace of 0.3 s, a last session ending at 10.0 sets
// the deadline to 10.3; a hello at 10.1 cancels it, and if that session ends at 10.5 the new
// deadline is 10.8.
void MidiServerService::Impl::sessionsChanged() {
    sessionCount.store(sessions.size());
    if (!sessions.empty()) {
        if (idleTimer) loop->cancelTimer(*std::exchange(idleTimer, std::nullopt));
        return;
    }
    // A timer already running keeps its deadline. A grace of zero or less, or no onIdle, means the
    // service never reports itself idle.
    if (options.idleGrace <= 0 || !options.onIdle || idleTimer) return;
    std::weak_ptr<Impl> weak = shared_from_this();
    idleTimer = loop->addTimer(options.idleGrace, 0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before onIdle runs, since the timer is spent: left set, it would stop later idle
        // periods from starting one.
        self->idleTimer.reset();
        if (self->sessions.empty() && self->options.onIdle) self->options.onIdle();
    });
}

// Logs only what is new: with a total of 7 and 4 already logged, it reports 3 and remembers 7.
// When the total has not grown the burst is over, and setting quiet lets the next drop be logged
// at once instead of waiting for the timer.
void MidiServerService::Impl::logDrops(Session& s) {
    const std::uint64_t now = s.channel->dropped();
    if (now <= s.loggedDrops) {
        s.channel->quiet.store(true);
        return;
    }
    const std::uint64_t fresh = now - s.loggedDrops;
    s.loggedDrops = now;
    droppedTotal.fetch_add(fresh);
    serviceLog().notice("dropped " + std::to_string(fresh) + " deliveries for process " + std::to_string(s.pid) +
                        ", which is not reading them");
}

void MidiServerService::Impl::logDrops() {
    for (auto& [id, s] : sessions) logDrops(*s);
}

Bytes MidiServerService::Impl::hello(Reader& r) {
    std::string name;
    if (!r.str(name) || !r.atEnd()) return bad();
    const std::string prefix = options.portName + wire::kClientPortInfix;
    // rfind from position 0 is a starts-with test: the name must begin with this service's own
    // port name and the client infix, and be a valid port name as a whole.
    if (name.rfind(prefix, 0) != 0 || !ports::validatePortName(name))
        return wire::errorReply(statusError(status::invalidArgument, "not a delivery port name"));
    // The pid comes from the port, not from the message. It is compared with the delivery port's
    // peer below and stored in the session, where handle checks it on later requests.
    const std::int64_t sender = ports::LocalPort::currentSenderPid();
    auto remote = ports::RemotePort::connect(name, 1.0);
    if (!remote)
        return wire::errorReply(
            statusError(status::serverError, "cannot reach the delivery port: " + remote.error().message));
    // A process names only its own delivery port.
    if ((*remote)->peerPid() != sender)
        return wire::errorReply(statusError(status::notPermitted, "the delivery port belongs to another process"));
    (*remote)->setStallTimeout(kDeliveryStallTimeout);
    auto s = std::make_shared<Session>();
    s->id = nextSession++;
    s->pid = sender;
    s->channel = std::make_shared<Channel>();
    s->channel->port = std::move(remote.value());
    s->channel->sendTimeout = options.deliverySendTimeout;
    std::weak_ptr<Impl> weak = shared_from_this();
    // Called from a posting thread, so the work moves to the loop. It captures the number and not
    // the session: the session owns the channel, so a strong reference would be a cycle, and the
    // session may have ended by the time the task runs.
    s->channel->onFirstDrop = [weak, id = s->id] {
        auto self = weak.lock();
        if (!self) return;
        self->loop->post([weak, id] {
            auto self = weak.lock();
            if (!self) return;
            if (auto it = self->sessions.find(id); it != self->sessions.end()) self->logDrops(*it->second);
        });
    };
    // Goes through the loop for the same reason. A task that arrives after the session has ended
    // does no harm, because endSession ignores a number it does not find.
    s->channel->port->setInvalidationCallback([weak, id = s->id] {
        auto self = weak.lock();
        if (!self) return;
        self->loop->post([weak, id] {
            if (auto self = weak.lock()) self->endSession(id, "went away");
        });
    });
    sessions.emplace(s->id, s);
    serviceLog().info("client process " + std::to_string(sender) + " connected");
    sessionsChanged();
    auto w = wire::okReply();
    w.u32(s->id);
    return std::move(w.bytes());
}

// Safe to repeat for one number: the session leaves the map first, so a second call returns at
// once. The local `s` keeps it alive for the steps that follow.
void MidiServerService::Impl::endSession(std::uint32_t id, const char* why) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    auto s = it->second;
    sessions.erase(it);
    // Closed before the clients are disposed, so that notifications caused by the disposal are not
    // posted to the process that is leaving.
    s->channel->open.store(false, std::memory_order_release);
    // Disposing the clients disposes their ports and endpoints; the other
    // clients hear the removals.
    for (ClientRef c : s->clients) {
        (void)server->disposeClient(c);
        forgetClient(c);
    }
    s->channel->port->invalidate();
    serviceLog().info("client process " + std::to_string(s->pid) + " " + why + "; disposed its " +
                      std::to_string(s->clients.size()) + " clients");
    // Comes after the erase, so that the end of the last session starts the grace period.
    sessionsChanged();
}

// ---------------------------------------------------------------- requests

std::optional<Bytes> MidiServerService::Impl::handle(std::int32_t id, std::span<const std::uint8_t> data) {
    Reader r(data);
    const auto request = static_cast<Request>(id);
    if (request == Request::hello) return hello(r);
    // The numbering decides the route: numbers from addDeviceEndpoint up are control requests and
    // carry no session number. A new session request must be numbered below it, or it never
    // reaches handleSession.
    if (id >= static_cast<std::int32_t>(Request::addDeviceEndpoint)) return handleControl(request, r);
    std::uint32_t sid = 0;
    if (!r.u32(sid)) return bad();
    auto it = sessions.find(sid);
    // A session is used only by the process that opened it.
    if (it == sessions.end() || it->second->pid != ports::LocalPort::currentSenderPid())
        return wire::errorReply(statusError(status::invalidClient, "no such session"));
    // A copy of the shared_ptr, because endSession erases the map entry while the request is still
    // being handled.
    auto session = it->second;
    if (request == Request::goodbye) {
        endSession(sid, "closed its session");
        return std::move(wire::okReply().bytes());
    }
    return handleSession(*session, request, r);
}

// The session number has already been read. Requests are decoded in full before the server is
// called, and those that change an object or act through it also check who owns it. `ok` starts as
// a success reply to which results are appended; failures return a separate error reply.
Bytes MidiServerService::Impl::handleSession(Session& s, Request request, Reader& r) {
    auto ok = wire::okReply();
    std::uint32_t a = 0, b = 0;
    std::string name;
    switch (request) {
        case Request::createClient: {
            std::uint8_t wantsNotify = 0;
            if (!r.str(name) || !r.u8(wantsNotify) || !r.atEnd()) return bad();
            // The callback has to exist before the server returns the new ref, so both share this
            // cell. A notification sent before the store below carries client 0.
            auto ref = std::make_shared<std::atomic<ClientRef>>(0);
            NotifyCallback notify;
            if (wantsNotify)
                notify = [ch = s.channel, ref](const Notification& n) {
                    Writer w;
                    // The kind travels as 0 for a source and 1 for a destination, as in the
                    // findByUniqueID reply.
                    w.u32(ref->load()).i32(n.messageID).u32(n.object).u8(n.kind == EndpointKind::source ? 0 : 1);
                    ch->post(wire::Delivery::notify, w);
                };
            auto created = server->createClient(name, std::move(notify));
            if (!created) return wire::errorReply(created.error());
            ref->store(*created);
            (void)server->setClientProcess(*created, s.pid);
            serviceLog().info("process " + std::to_string(s.pid) + " created client \"" + name + "\"");
            s.clients.insert(*created);
            owners[*created] = Owner{s.id, *created};
            ok.u32(*created);
            return std::move(ok.bytes());
        }
        case Request::disposeClient: {
            if (!r.u32(a) || !r.atEnd()) return bad();
            if (auto e = notOwn(s, a, status::invalidClient)) return wire::errorReply(*e);
            auto st = server->disposeClient(a);
            // The records change only on success; after a failed disposal the client stays with
            // the session, and endSession tries again.
            if (st) {
                s.clients.erase(a);
                forgetClient(a);
            }
            return reply(st);
        }
        case Request::sources:
        case Request::destinations: {
            if (!r.atEnd()) return bad();
            auto refs = request == Request::sources ? server->sources() : server->destinations();
            ok.u32(static_cast<std::uint32_t>(refs.size()));
            for (auto ref : refs) ok.u32(ref);
            return std::move(ok.bytes());
        }
        // Reading asks for no ownership, so a session can look at devices and other processes'
        // endpoints; the two setters below do ask.
        case Request::integerProperty:
        case Request::stringProperty: {
            Property p{};
            if (!r.u32(a) || !r.property(p) || !r.atEnd()) return bad();
            if (request == Request::integerProperty) {
                auto v = server->integerProperty(a, p);
                if (!v) return wire::errorReply(v.error());
                ok.i32(*v);
            } else {
                auto v = server->stringProperty(a, p);
                if (!v) return wire::errorReply(v.error());
                ok.str(*v);
            }
            return std::move(ok.bytes());
        }
        case Request::setIntegerProperty: {
            Property p{};
            std::int32_t v = 0;
            if (!r.u32(a) || !r.property(p) || !r.i32(v) || !r.atEnd()) return bad();
            if (auto e = notOwnEndpoint(s, a)) return wire::errorReply(*e);
            return reply(server->setIntegerProperty(a, p, v));
        }
        case Request::setStringProperty: {
            Property p{};
            if (!r.u32(a) || !r.property(p) || !r.str(name) || !r.atEnd()) return bad();
            if (auto e = notOwnEndpoint(s, a)) return wire::errorReply(*e);
            return reply(server->setStringProperty(a, p, name));
        }
        case Request::findByUniqueID: {
            std::int32_t id = 0;
            if (!r.i32(id) || !r.atEnd()) return bad();
            auto found = server->findByUniqueID(id);
            if (!found) return wire::errorReply(found.error());
            ok.u32(found->ref).u8(found->kind == EndpointKind::source ? 0 : 1);
            return std::move(ok.bytes());
        }
        case Request::createInputPort:
        case Request::createOutputPort: {
            if (!r.u32(a) || !r.str(name) || !r.atEnd()) return bad();
            if (auto e = notOwn(s, a, status::invalidClient)) return wire::errorReply(*e);
            Result<PortRef> created = PortRef{0};
            if (request == Request::createInputPort) {
                auto ref = std::make_shared<std::atomic<PortRef>>(0);
                created = server->createInputPort(a, name, [ch = s.channel, ref](const PacketListView& l, void* c) {
                    Writer w;
                    // The context is the generation that connectSource passed in. The list goes
                    // last, without a length, and takes the rest of the message.
                    w.u32(ref->load()).u64(reinterpret_cast<std::uintptr_t>(c)).tail(l.bytes());
                    ch->post(wire::Delivery::read, w);
                });
                if (created) ref->store(*created);
            } else {
                created = server->createOutputPort(a, name);
            }
            if (!created) return wire::errorReply(created.error());
            // Recorded under the owning client, so disposing that client also forgets the port.
            owners[*created] = Owner{s.id, a};
            ok.u32(*created);
            return std::move(ok.bytes());
        }
        case Request::disposePort: {
            if (!r.u32(a) || !r.atEnd()) return bad();
            if (auto e = notOwn(s, a, status::invalidPort)) return wire::errorReply(*e);
            auto st = server->disposePort(a);
            if (st) owners.erase(a);
            return reply(st);
        }
        case Request::connectSource: {
            std::uint64_t generation = 0;
            if (!r.u32(a) || !r.u32(b) || !r.u64(generation) || !r.atEnd()) return bad();
            // Only the port has to belong to the session; the source may be a device's or another
            // process's.
            if (auto e = notOwn(s, a, status::invalidPort)) return wire::errorReply(*e);
            // The connection's context is its generation: the client maps it
            // back to its own context and drops lists of an older connection.
            return reply(server->connectSource(a, b, contextOf(generation)));
        }
        case Request::disconnectSource: {
            if (!r.u32(a) || !r.u32(b) || !r.atEnd()) return bad();
            if (auto e = notOwn(s, a, status::invalidPort)) return wire::errorReply(*e);
            return reply(server->disconnectSource(a, b));
        }
        case Request::send:
        case Request::received: {
            if (!r.u32(a)) return bad();
            if (request == Request::send && !r.u32(b)) return bad();
            // The list is whatever is left of the message, so there is no atEnd check. It is
            // parsed before ownership is looked at, so a malformed list gives invalidArgument even
            // when the port is not the caller's.
            auto list = PacketListView::parse(r.tail(), false);
            if (!list) return wire::errorReply(statusError(status::invalidArgument, "malformed packet list"));
            if (request == Request::send) {
                if (auto e = notOwn(s, a, status::invalidPort)) return wire::errorReply(*e);
                return reply(server->send(a, b, *list));
            }
            // `send` needs an own port and may name someone else's destination, while `received`
            // speaks as the endpoint itself and so needs that endpoint to be the session's own.
            if (auto e = notOwnEndpoint(s, a)) return wire::errorReply(*e);
            return reply(server->received(a, *list));
        }
        case Request::createVirtualSource:
        case Request::createVirtualDestination: {
            std::optional<std::int32_t> id;
            if (!r.u32(a) || !r.str(name) || !r.optI32(id) || !r.atEnd()) return bad();
            if (auto e = notOwn(s, a, status::invalidClient)) return wire::errorReply(*e);
            Result<CreatedEndpoint> created = CreatedEndpoint{};
            if (request == Request::createVirtualSource) {
                created = server->createVirtualSource(a, name, id);
            } else {
                // Same pattern as for clients and ports: lists that arrive before the ref is
                // stored carry endpoint 0.
                auto ref = std::make_shared<std::atomic<EndpointRef>>(0);
                created = server->createVirtualDestination(
                    a, name,
                    [ch = s.channel, ref](const PacketListView& l) {
                        Writer w;
                        w.u32(ref->load()).tail(l.bytes());
                        ch->post(wire::Delivery::receive, w);
                    },
                    id);
                if (created) ref->store(created->ref);
            }
            if (!created) return wire::errorReply(created.error());
            owners[created->ref] = Owner{s.id, a};
            ok.u32(created->ref).i32(created->uniqueID).u8(created->requestedIDRefused ? 1 : 0);
            return std::move(ok.bytes());
        }
        case Request::disposeEndpoint: {
            if (!r.u32(a) || !r.atEnd()) return bad();
            if (auto e = notOwnEndpoint(s, a)) return wire::errorReply(*e);
            auto st = server->disposeEndpoint(a);
            if (st) owners.erase(a);
            return reply(st);
        }
        default:
            return wire::errorReply(statusError(status::invalidArgument, "unknown request"));
    }
}

// Works on the server as a whole, without a session. Device endpoints made here get no entry in
// owners, so they outlast the sessions, and requests made through a session cannot change or
// dispose them.
Bytes MidiServerService::Impl::handleControl(Request request, Reader& r) {
    auto ok = wire::okReply();
    std::uint32_t a = 0;
    switch (request) {
        case Request::addDeviceEndpoint: {
            EndpointKind kind{};
            MidiServer::DeviceEndpoint info;
            // The reads must follow the order in which the fields were written. The chain stops at
            // the first one that fails, before anything is added.
            if (!r.kind(kind) || !r.str(info.name) || !r.optStr(info.displayName) || !r.optStr(info.manufacturer) ||
                !r.optStr(info.model) || !r.optStr(info.driverOwner) || !r.optI32(info.uniqueID) || !r.atEnd())
                return bad();
            auto ref = server->addDeviceEndpoint(kind, info);
            if (!ref) return wire::errorReply(ref.error());
            ok.u32(*ref);
            return std::move(ok.bytes());
        }
        case Request::renameDeviceEndpoint: {
            std::string name;
            if (!r.u32(a) || !r.str(name) || !r.atEnd()) return bad();
            return reply(server->renameDeviceEndpoint(a, name));
        }
        case Request::removeDeviceEndpoint:
            if (!r.u32(a) || !r.atEnd()) return bad();
            return reply(server->removeDeviceEndpoint(a));
        case Request::injectFromSource: {
            if (!r.u32(a)) return bad();
            auto list = PacketListView::parse(r.tail(), false);
            if (!list) return wire::errorReply(statusError(status::invalidArgument, "malformed packet list"));
            return reply(server->injectFromSource(a, *list));
        }
        case Request::takeDelivered: {
            if (!r.u32(a) || !r.atEnd()) return bad();
            auto lists = server->takeDelivered(a);
            // What does not fit one reply is dropped, oldest kept.
            Writer body;
            std::uint32_t n = 0;
            for (const auto& l : lists) {
                // The 4 is for the length stored with each blob. If the limit were 100, lists of
                // 40, 40 and 30 bytes would bring the body to 44, then 88; the third would need
                // 122, so two are sent and one is dropped. Stopping there, even if a later list
                // would fit, keeps the reply an unbroken run from the oldest.
                if (body.bytes().size() + l.size() + 4 > wire::kMaxListBytes) {
                    serviceLog().notice("takeDelivered: " + std::to_string(lists.size() - n) +
                                        " lists did not fit one reply and were dropped");
                    break;
                }
                body.blob(l);
                ++n;
            }
            // The count goes first but is known only after the loop, which is why the lists are
            // gathered in a writer of their own.
            ok.u32(n).tail(body.bytes());
            return std::move(ok.bytes());
        }
        case Request::failNextPropertyRead:
        case Request::failNextCreate: {
            std::int32_t code = 0;
            if (!r.i32(code) || !r.atEnd()) return bad();
            if (request == Request::failNextCreate)
                server->failNextCreate(code);
            else
                server->failNextPropertyRead(code);
            return std::move(ok.bytes());
        }
        case Request::serverPid:
            ok.u64(static_cast<std::uint64_t>(::getpid()));
            return std::move(ok.bytes());
        default:
            return wire::errorReply(statusError(status::invalidArgument, "unknown request"));
    }
}

}  // namespace qv::midi
