#include "platform/midi/AlsaMidiBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/log/SystemLog.h"
#include "platform/midi/AlsaArrivalTimes.h"
#include "platform/midi/AlsaEventCodec.h"
#include "platform/midi/AlsaHeldBacklogs.h"
#include "platform/midi/AlsaInputDrain.h"
#include "platform/midi/AlsaInputPace.h"
#include "platform/midi/AlsaSysexCut.h"
#include "platform/midi/AlsaUniqueID.h"
#include "platform/midi/DeliveryGate.h"
#include "platform/midi/ThreadPriority.h"
#include "platform/runtime/SerialQueue.h"

namespace qv::midi {
namespace {

Error alsaError(int err, const std::string& what) {
    return Error{what + ": " + snd_strerror(err), err};
}

constexpr unsigned kSourceCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kDestinationCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

using Key = std::tuple<int, int, int>;  // ALSA client, ALSA port, kind

Key keyOf(int client, int port, EndpointKind kind) {
    return {client, port, kind == EndpointKind::source ? 0 : 1};
}

using Address = std::pair<int, int>;  // ALSA client, port

// Decoded events waiting to go out as one packet list: consecutive events of
// one sender to one of our ports travel together, so a burst costs one
// hand-over per read rather than one per event.
struct PendingInput {
    int destPort = -1;
    Address sender{-1, -1};
    // A listener's port: its receiver is told no sender, so what all its
    // senders send travels together (a destination fed in turn by a program
    // and by our own sends would cost its listener a hand-over per event).
    bool anySender = false;
    PacketListBuilder builder{0};
};

// What one take brings for a few of our ports at once, each port's events
// gathered as above: a message and its listened copies reach different
// ports in turn, and handing each over alone cost every reader a list per
// event. A port's own events keep their order; only events for different
// ports (different readers) may be handed over in another order than they came.
struct PendingInputs {
    std::array<PendingInput, 4> ports;
    std::size_t used = 0;  // in the order of their first event
};

constexpr std::size_t kInputBatchBytes = 16384;
constexpr int kMaxBacklogWaitMillis = 64;

// The most events the sequencer keeps for us between reads (its ceiling).
constexpr int kInputPoolEvents = 2000;

// A non-blocking duplex client named `name`, with room for a burst while its
// reader is busy (a smaller pool only overruns sooner).
Result<snd_seq_t*> openSequencerClient(const std::string& name) {
    snd_seq_t* seq = nullptr;
    if (int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); r < 0)
        return alsaError(r, "cannot open the ALSA sequencer");
    snd_seq_set_client_name(seq, name.c_str());
    (void)snd_seq_set_client_pool_input(seq, kInputPoolEvents);
    return seq;
}

// Adds an event's bytes to the batch, stamped `arrival` (events come
// unscheduled), which `flush` first hands on when the event is for another
// port or from another sender, or does not fit. The batch keeps its room
// from one to the next.
template <typename Flush>
void addToBatch(PendingInput& pending, const snd_seq_event_t& ev, std::span<const std::uint8_t> bytes,
                clock::HostTime arrival, Flush&& flush) {
    if (bytes.empty() || bytes.size() > kMaxPacketDataSize) return;
    const Address sender{ev.source.client, ev.source.port};
    if (pending.destPort != ev.dest.port || (pending.sender != sender && !pending.anySender) ||
        pending.builder.bytes().size() + kPacketHeaderSize + bytes.size() > pending.builder.capacity()) {
        flush();
        pending.destPort = ev.dest.port;
        pending.sender = sender;
        if (pending.builder.capacity() < kPacketListHeaderSize + kPacketHeaderSize + bytes.size())
            pending.builder =
                PacketListBuilder(kPacketListHeaderSize + kPacketHeaderSize + std::max(bytes.size(), kInputBatchBytes));
    }
    pending.builder.add(arrival, bytes);
}

}  // namespace

struct AlsaMidiBackend::Impl {
    struct LoopSeq;
    struct Client {
        ClientRef ref = 0;
        NotifyCallback notify;
        std::shared_ptr<runtime::RunLoop> notifyLoop;
        DeliveryGate notifyGate;
        std::mutex queueMutex;
        std::unique_ptr<runtime::SerialQueue> queue;
        void post(runtime::Block block) {
            std::lock_guard lock(queueMutex);
            if (queue) queue->async(std::move(block));
        }
    };
    struct Port {
        PortRef ref = 0;
        ClientRef client = 0;
        bool input = false;
        int alsaPort = -1;
        ReadCallback read;
        DeliveryGate gate;
        std::map<EndpointRef, void*> connections;  // guarded by gate
        // A port read on a run loop's thread: the client it lives on, and
        // its connections by sender (guarded by gate), which that thread
        // reads without the back end's mutex.
        std::shared_ptr<LoopSeq> loopSeq;
        std::map<Address, std::pair<EndpointRef, void*>> bySender;
        // Of an input port: what its reader had lost before the port was made.
        std::uint64_t lostBefore = 0;
        // Of an input port the input thread reads: its reader looks rarely
        // (guarded by the back end's mutex).
        bool patient = false;
        // Destinations an output port has subscribed to (guarded by the back end's mutex).
        std::set<EndpointRef> subscribedTo;
    };
    // Its reader lost events: an empty list tells its user to look at the count.
    static void tellLoss(Port& port) {
        static const PacketListBuilder none(kPacketListHeaderSize);
        void* context = nullptr;
        port.gate.run(
            [&] {
                if (port.connections.empty()) return false;
                context = port.connections.begin()->second;
                return true;
            },
            [&] { port.read(none.view(), context); });
    }
    struct Endpoint {
        EndpointRef ref = 0;
        EndpointKind kind = EndpointKind::source;
        int alsaClient = -1;
        int alsaPort = -1;
        UniqueID uniqueID = 0;
        std::string name;
        std::string clientName;
        // The client's process (0: a kernel client or unknown): the port's
        // owning program, reported as the driver owner "pid:<n>".
        int pid = 0;
        // Of the kernel (Midi Through, a card's port): it hands what it gets
        // on inside the sender's call.
        bool kernel = false;
    };
    struct Virtual {
        EndpointRef ref = 0;
        EndpointKind kind = EndpointKind::source;
        ClientRef owner = 0;
        int alsaPort = -1;
        UniqueID uniqueID = 0;
        ReceiveCallback receive;
        std::shared_ptr<DeliveryGate> gate = std::make_shared<DeliveryGate>();
    };
    // Hears a destination through the senders subscribed to it.
    struct Listener {
        ObjectRef ref = 0;
        Address destination{-1, -1};
        int alsaPort = -1;
        ReceiveCallback receive;
        DeliveryGate gate;
        std::set<Address> senders;  // guarded by the back end's mutex
        bool patient = false;       // its reader looks rarely; guarded by the back end's mutex
    };

    // A sequencer client of one run loop's own, named as ours: its input
    // ports are read on the loop's thread, when the loop finds its fd
    // readable, so a message wakes no other thread. Kept by the loop's fd
    // source and by its ports; closed once the loop has ended and its ports
    // are gone, on the last holder's thread (the loop's, at an engine's end).
    struct LoopSeq {
        snd_seq_t* seq = nullptr;
        int client = -1;
        std::weak_ptr<runtime::RunLoop> loop;
        std::unique_ptr<AlsaInputDrain> drain;  // reads `seq`
        std::shared_ptr<std::atomic<std::uint64_t>> overruns;
        std::mutex mutex;  // port and subscription calls on the handle, and `ports`; reading takes neither
        std::map<int, std::shared_ptr<Port>> ports;  // by ALSA port
        // The loop thread's own.
        std::optional<AlsaEventCodec> codec;
        PendingInput pending;
        std::vector<std::uint8_t> decoded;
        AlsaInputDrain::Batch drained;
        AlsaIncomingSysex sysex;
        std::uint64_t overrunsSeen = 0;

        LoopSeq() = default;
        LoopSeq(const LoopSeq&) = delete;
        LoopSeq& operator=(const LoopSeq&) = delete;
        ~LoopSeq() {
            drain.reset();  // stops reading before the handle closes
            if (seq) snd_seq_close(seq);
        }

        // The loop's thread, when the drain has events: read as soon as
        // they come, so their read time is their arrival.
        void readReady() {
            drain->take(drained);
            const auto now = clock::hostTimeNow();
            drained.visit(
                [&](const snd_seq_event_t& ev) {
                    const auto bytes = codec->decode(ev, decoded);
                    if (!sysex.refuses(ev, bytes)) addToBatch(pending, ev, bytes, now, [&] { deliver(); });
                },
                [&] { sysex.overran(); });
            deliver();
            if (const auto o = drain->overruns(); o != overrunsSeen) {
                overruns->fetch_add(o - overrunsSeen, std::memory_order_relaxed);
                overrunsSeen = o;
                std::vector<std::shared_ptr<Port>> lost;
                {
                    std::lock_guard lock(mutex);
                    for (const auto& [alsaPort, port] : ports) lost.push_back(port);
                }
                for (const auto& port : lost) tellLoss(*port);
            }
        }

        void deliver() {
            if (pending.builder.count() == 0) return;
            struct Clear {
                PendingInput& pending;
                ~Clear() { pending.builder.clear(); }
            } clear{pending};
            std::shared_ptr<Port> port;
            {
                std::lock_guard lock(mutex);
                auto it = ports.find(pending.destPort);
                if (it == ports.end()) return;
                port = it->second;
            }
            void* context = nullptr;
            port->gate.run(
                [&] {
                    auto it = port->bySender.find(pending.sender);
                    if (it == port->bySender.end()) return false;
                    context = it->second.second;
                    return true;
                },
                [&] { port->read(viewOfValidBytes(pending.builder.bytes()), context); });
        }
    };

    snd_seq_t* seq = nullptr;
    std::unique_ptr<AlsaInputDrain> drain;  // reads `seq` for the input thread
    int myClient = -1;
    std::string myName;
    int announcePort = -1;
    std::optional<AlsaArrivalTimes> arrivals;  // the input thread's, but for the queue's number
    int wakeFd = -1;
    std::thread inputThread;
    std::atomic<bool> stopping{false};
    bool fedPrompt = false;                   // the input thread's: the take fed a virtual destination of ours
    AlsaIncomingSysex incomingSysex;          // the input thread's
    std::atomic<int> virtualDestinations{0};  // ours, which the input thread's pace waits less for
    std::atomic<int> eagerReaders{0};         // the input thread's ports and listeners not patient

    std::mutex seqMutex;  // every sequencer call but reading and sending events; taken before `mutex`
    // Sends have a lock of their own: a rescan on hot-plug holds seqMutex for
    // a walk over every client, and a note must not wait behind it. The
    // sequencer's queries and port calls are ioctls that keep no state in the
    // handle, so they may run beside a send. Taken after seqMutex, never before it.
    std::mutex sendMutex;
    // One sender's events to one destination (or to its subscribers).
    struct OutStream {
        AlsaEventCodec codec;
        AlsaSysexCut cut;
    };
    std::map<std::pair<ObjectRef, ObjectRef>, OutStream> encoders;  // guarded by sendMutex
    AlsaHeldBacklogs held{sendMutex};

    // Our sends' copies for our own listeners of their destination, handed
    // to the input thread in memory rather than through the sequencer (a
    // second write per event, read back): its next take reads them among the
    // sequencer's events, in the order of their times. As many wait at most
    // as the kernel keeps for us; past that they are lost, as the kernel
    // would drop them, and counted as our input's overrun.
    struct OwnCopies {
        AlsaInputDrain::Batch batch;          // a system exclusive's data by its offset in `ext`
        std::vector<clock::HostTime> sentAt;  // one per event
        std::uint64_t lost = 0;               // since the input thread last took them
    };
    std::mutex ownCopiesMutex;  // taken inside sendMutex, and by the input thread alone
    OwnCopies ownCopies;
    std::atomic<bool> ownCopiesWaiting{false};
    // The input thread waits for the sequencer with no deadline: a send
    // that leaves copies wakes it (once: it takes the flag).
    std::atomic<bool> inputIdle{false};
    std::atomic<std::uint64_t> ownCopyOverruns{0};

    std::mutex mutex;
    ObjectRef nextRef = 1;
    std::mt19937 random{std::random_device{}()};
    std::map<ClientRef, std::shared_ptr<Client>> clients;
    std::map<PortRef, std::shared_ptr<Port>> ports;
    std::map<int, std::shared_ptr<Port>> inputPortsByAlsa;
    std::map<int, std::shared_ptr<Virtual>> virtualsByAlsa;
    std::vector<Endpoint> endpoints;  // the last scan
    std::map<Key, EndpointRef> refs;  // while the port lives
    std::set<Address> awaitingStart;  // ports the sequencer said went, until it says one started there
    // Ports a scan found gone before the sequencer said so: what a later
    // scan finds there (a device plugged back at once) is a new port, which
    // its exit, still to be read, would take away.
    std::set<Address> awaitingExit;
    std::map<ObjectRef, std::shared_ptr<Listener>> listeners;
    std::map<int, std::shared_ptr<Listener>> listenersByAlsa;

    // Of the run loops' clients, which may outlive the back end.
    std::shared_ptr<std::atomic<std::uint64_t>> loopOverruns = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex loopSeqMutex;
    std::vector<std::weak_ptr<LoopSeq>> loopSeqs;

    // The loop's own client, opened on first use.
    Result<std::shared_ptr<LoopSeq>> loopSeqFor(const std::shared_ptr<runtime::RunLoop>& loop) {
        std::lock_guard lock(loopSeqMutex);
        std::erase_if(loopSeqs, [](const auto& w) { return w.expired(); });
        for (const auto& w : loopSeqs)
            if (auto s = w.lock(); s && s->loop.lock() == loop) return s;
        auto s = std::make_shared<LoopSeq>();
        // Our name: to other programs (and to our own lists) it is this program.
        auto opened = openSequencerClient(myName);
        if (!opened) return opened.error();
        s->seq = *opened;
        s->client = snd_seq_client_id(s->seq);
        auto codec = AlsaEventCodec::create();
        if (!codec) return codec.error();
        s->codec.emplace(std::move(codec.value()));
        s->pending.builder = PacketListBuilder(kPacketListHeaderSize + kPacketHeaderSize + kInputBatchBytes);
        s->decoded.resize(64);
        s->loop = loop;
        s->overruns = loopOverruns;
        auto drain = AlsaInputDrain::start(s->seq, "qv.midi.drain");
        if (!drain) return drain.error();
        s->drain = std::move(drain.value());
        if (loop->addFdSource(s->drain->readyFd(), [s] { s->readReady(); }) == 0)
            return statusError(status::serverError, "the run loop has ended");
        loopSeqs.push_back(s);
        return s;
    }

    ~Impl() {
        if (inputThread.joinable()) {
            stopping = true;
            const std::uint64_t one = 1;
            (void)!::write(wakeFd, &one, sizeof one);
            inputThread.join();
        }
        drain.reset();  // stops reading before the handle closes
        if (seq) snd_seq_close(seq);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    const Endpoint* findLocked(EndpointRef ref) const {
        for (const auto& e : endpoints)
            if (e.ref == ref) return &e;
        return nullptr;
    }

    // Reads the sequencer's ports; returns the changes as notifications.
    std::vector<Notification> rescan() {
        std::vector<Endpoint> found;
        std::set<Address> present;  // every port the scan saw, listed or not
        // Held until the scan is applied: scans on two threads apply in the
        // order they looked, never an older look over a newer one.
        std::lock_guard seqLock(seqMutex);
        {
            snd_seq_client_info_t* cinfo;
            snd_seq_port_info_t* pinfo;
            snd_seq_client_info_alloca(&cinfo);
            snd_seq_port_info_alloca(&pinfo);
            snd_seq_client_info_set_client(cinfo, -1);
            std::set<int> ownVirtual;
            {
                std::lock_guard lock(mutex);
                for (const auto& [port, v] : virtualsByAlsa) ownVirtual.insert(port);
            }
            while (snd_seq_query_next_client(seq, cinfo) >= 0) {
                const int client = snd_seq_client_info_get_client(cinfo);
                if (client == SND_SEQ_CLIENT_SYSTEM) continue;
                const std::string clientName = snd_seq_client_info_get_name(cinfo);
                const int pid = snd_seq_client_info_get_pid(cinfo);
                const bool kernel = snd_seq_client_info_get_type(cinfo) == SND_SEQ_KERNEL_CLIENT;
                snd_seq_port_info_set_client(pinfo, client);
                snd_seq_port_info_set_port(pinfo, -1);
                while (snd_seq_query_next_port(seq, pinfo) >= 0) {
                    const unsigned caps = snd_seq_port_info_get_capability(pinfo);
                    const int port = snd_seq_port_info_get_port(pinfo);
                    present.insert({client, port});
                    if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                    if (client == myClient && !ownVirtual.count(port)) continue;
                    const std::string name = snd_seq_port_info_get_name(pinfo);
                    if ((caps & kSourceCaps) == kSourceCaps)
                        found.push_back(
                            Endpoint{0, EndpointKind::source, client, port, 0, name, clientName, pid, kernel});
                    if ((caps & kDestinationCaps) == kDestinationCaps)
                        found.push_back(
                            Endpoint{0, EndpointKind::destination, client, port, 0, name, clientName, pid, kernel});
                }
            }
        }
        std::lock_guard lock(mutex);
        // A port made where one went is listed once the sequencer has said
        // so, after its exit: never under a reference the exit will take.
        for (const auto& old : endpoints)
            if (const Address at{old.alsaClient, old.alsaPort};
                old.alsaClient != myClient && !present.count(at) && !awaitingStart.count(at))
                awaitingExit.insert(at);
        std::erase_if(found, [&](const Endpoint& e) {
            const Address at{e.alsaClient, e.alsaPort};
            return awaitingStart.count(at) > 0 || awaitingExit.count(at) > 0;
        });
        std::vector<UniqueID> ids;
        std::vector<bool> fixed;
        for (auto& e : found) {
            auto& ref = refs[keyOf(e.alsaClient, e.alsaPort, e.kind)];
            if (ref == 0) ref = nextRef++;
            e.ref = ref;
            auto v = e.alsaClient == myClient ? virtualsByAlsa.find(e.alsaPort) : virtualsByAlsa.end();
            const bool own = v != virtualsByAlsa.end();
            ids.push_back(own ? v->second->uniqueID : deriveAlsaUniqueID(e.clientName, e.name, e.kind));
            fixed.push_back(own);
        }
        resolveUniqueIDCollisions(ids, fixed);
        for (std::size_t i = 0; i < found.size(); ++i) found[i].uniqueID = ids[i];

        // What went is told before what came: a port made again at its old
        // address is first removed, then added.
        std::vector<Notification> notes;
        for (const auto& old : endpoints) {
            if (std::none_of(found.begin(), found.end(), [&](const Endpoint& e) { return e.ref == old.ref; })) {
                notes.push_back({static_cast<std::int32_t>(NotificationID::objectRemoved), old.ref, old.kind});
                for (const auto& [ref, port] : ports) port->subscribedTo.erase(old.ref);
                // A program started again often gets the same client number:
                // its port is a new endpoint, with none of the old one's
                // subscriptions, so it gets a reference of its own and those
                // who held the old one bind again.
                if (auto r = refs.find(keyOf(old.alsaClient, old.alsaPort, old.kind));
                    r != refs.end() && r->second == old.ref)
                    refs.erase(r);
            }
        }
        for (const auto& e : found) {
            const Endpoint* old = findLocked(e.ref);
            if (!old)
                notes.push_back({static_cast<std::int32_t>(NotificationID::objectAdded), e.ref, e.kind});
            else if (old->name != e.name || old->uniqueID != e.uniqueID)
                notes.push_back({static_cast<std::int32_t>(NotificationID::propertyChanged), e.ref, e.kind});
        }
        if (!notes.empty()) notes.push_back({static_cast<std::int32_t>(NotificationID::setupChanged), 0, {}});
        endpoints = std::move(found);
        return notes;
    }

    void notifyAll(const std::vector<Notification>& notes) {
        if (notes.empty()) return;
        std::vector<std::shared_ptr<Client>> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto& [ref, c] : clients) targets.push_back(c);
        }
        for (const auto& client : targets) postNotifications(client, notes);
    }

    void rescanAndNotify() { notifyAll(rescan()); }

    // Subscribes (or unsubscribes) a listener's port to a sender.
    void subscribeListener(int listenerPort, Address sender, bool on) {
        std::lock_guard seqLock(seqMutex);
        snd_seq_port_subscribe_t* sub;
        snd_seq_port_subscribe_alloca(&sub);
        const snd_seq_addr_t from{static_cast<unsigned char>(sender.first), static_cast<unsigned char>(sender.second)};
        const snd_seq_addr_t to{static_cast<unsigned char>(myClient), static_cast<unsigned char>(listenerPort)};
        snd_seq_port_subscribe_set_sender(sub, &from);
        snd_seq_port_subscribe_set_dest(sub, &to);
        if (on)
            (void)snd_seq_subscribe_port(seq, sub);  // EBUSY: already subscribed
        else
            (void)snd_seq_unsubscribe_port(seq, sub);
    }

    // A subscription between two other ports changed: listeners of its
    // destination follow its sender.
    void followSubscription(const snd_seq_connect_t& connect, bool subscribed) {
        const Address sender{connect.sender.client, connect.sender.port};
        const Address dest{connect.dest.client, connect.dest.port};
        std::vector<int> ports;
        {
            std::lock_guard lock(mutex);
            for (const auto& [ref, l] : listeners) {
                if (l->destination != dest) continue;
                const bool known = l->senders.count(sender) > 0;
                if (subscribed == known) continue;
                if (subscribed)
                    l->senders.insert(sender);
                else
                    l->senders.erase(sender);
                ports.push_back(l->alsaPort);
            }
        }
        for (int port : ports) subscribeListener(port, sender, subscribed);
    }

    void handleSystemEvent(const snd_seq_event_t& ev) {
        switch (ev.type) {
            case SND_SEQ_EVENT_PORT_SUBSCRIBED:
                followSubscription(ev.data.connect, true);
                return;
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
                followSubscription(ev.data.connect, false);
                return;
            case SND_SEQ_EVENT_PORT_START: {
                std::lock_guard lock(mutex);
                awaitingStart.erase({ev.data.addr.client, ev.data.addr.port});
                break;
            }
            case SND_SEQ_EVENT_PORT_EXIT:
            case SND_SEQ_EVENT_CLIENT_EXIT: {
                // Its subscriptions went with it.
                const auto gone = [&](const Address& a) {
                    return a.first == ev.data.addr.client &&
                           (ev.type == SND_SEQ_EVENT_CLIENT_EXIT || a.second == ev.data.addr.port);
                };
                std::lock_guard lock(mutex);
                for (const auto& [ref, l] : listeners) {
                    std::erase_if(l->senders, gone);
                    // A listened destination that went hears nothing more: a
                    // program that takes its address later is not it.
                    if (gone(l->destination)) l->destination = {-1, -1};
                }
                // The sequencer said it went: whatever is at its address by
                // the time we look is another port, even when it is already
                // back (a program that remakes its port, or reopens its
                // client, at once). Our own ports keep the references their
                // virtual endpoints were given.
                if (ev.data.addr.client != myClient) {
                    std::erase_if(refs, [&](const auto& r) {
                        return gone({std::get<0>(r.first), std::get<1>(r.first)});
                    });
                    if (ev.type == SND_SEQ_EVENT_PORT_EXIT)
                        awaitingStart.insert({ev.data.addr.client, ev.data.addr.port});
                    // Told now: what comes there next is told started.
                    for (auto it = awaitingExit.begin(); it != awaitingExit.end();)
                        if (gone(*it)) {
                            awaitingStart.insert(*it);
                            it = awaitingExit.erase(it);
                        } else {
                            ++it;
                        }
                }
                break;
            }
            default:
                break;
        }
        rescanAndNotify();
    }

    void deliver(PendingInput& pending) {
        if (pending.builder.count() == 0) return;
        struct Clear {
            PendingInput& pending;
            ~Clear() { pending.builder.clear(); }
        } clear{pending};
        std::shared_ptr<Listener> listener;
        std::shared_ptr<Port> inputPort;
        EndpointRef source = 0;
        {
            std::lock_guard lock(mutex);
            if (auto p = inputPortsByAlsa.find(pending.destPort); p != inputPortsByAlsa.end()) {
                // Gathered for a listener whose port number an input port took
                // meanwhile: they were the listener's events.
                if (pending.anySender) return;
                auto ref = refs.find(keyOf(pending.sender.first, pending.sender.second, EndpointKind::source));
                if (ref == refs.end() || !clients.count(p->second->client)) return;
                inputPort = p->second;
                source = ref->second;
            }
        }
        if (inputPort) {
            // Read here on the input thread, as listeners are: a hop to the
            // client's queue would wake a second thread for every message,
            // and this one is serial per port and inside no send of theirs.
            void* context = nullptr;
            inputPort->gate.run(
                [&] {
                    auto it = inputPort->connections.find(source);
                    if (it == inputPort->connections.end()) return false;
                    context = it->second;
                    return true;
                },
                [&] { inputPort->read(viewOfValidBytes(pending.builder.bytes()), context); });
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (auto v = virtualsByAlsa.find(pending.destPort);
                v != virtualsByAlsa.end() && v->second->kind == EndpointKind::destination) {
                auto c = clients.find(v->second->owner);
                if (c == clients.end()) return;
                // Its owner's queue reads it later: a copy of its own.
                auto data = std::make_shared<const std::vector<std::uint8_t>>(pending.builder.bytes());
                c->second->post([v = v->second, data] {
                    v->gate->run([] { return true; }, [&] { v->receive(viewOfValidBytes(*data)); });
                });
                fedPrompt = true;
                return;
            }
            auto l = listenersByAlsa.find(pending.destPort);
            if (l == listenersByAlsa.end()) return;
            listener = l->second;
        }
        // Listeners are fed here on the input thread: their receivers only
        // parse and buffer, and a second hop would cost a burst its order.
        listener->gate.run([] { return true; }, [&] { listener->receive(viewOfValidBytes(pending.builder.bytes())); });
    }

    void deliver(PendingInputs& pending) {
        for (std::size_t i = 0; i < pending.used; ++i) deliver(pending.ports[i]);
        pending.used = 0;
    }

    // `strict`: every event is handed over in the order it came, whatever
    // its port (while ports whose readers must not wait are fed).
    void handleEvent(AlsaEventCodec& codec, const snd_seq_event_t& ev, clock::HostTime arrival, PendingInputs& pending,
                     std::vector<std::uint8_t>& decoded, bool strict) {
        if (ev.source.client == SND_SEQ_CLIENT_SYSTEM) {
            deliver(pending);
            handleSystemEvent(ev);
            return;
        }
        const auto bytes = codec.decode(ev, decoded);
        if (incomingSysex.refuses(ev, bytes)) return;
        const auto used = pending.ports.begin() + static_cast<std::ptrdiff_t>(pending.used);
        auto port = std::find_if(pending.ports.begin(), used,
                                 [&](const PendingInput& p) { return p.destPort == ev.dest.port; });
        if (port == used) {
            if (pending.used == (strict ? 1 : pending.ports.size())) deliver(pending);
            port = pending.ports.begin() + static_cast<std::ptrdiff_t>(pending.used++);
            port->destPort = ev.dest.port;
            port->sender = {-1, -1};
            std::lock_guard lock(mutex);
            port->anySender = listenersByAlsa.count(ev.dest.port) > 0;
        }
        addToBatch(*port, ev, bytes, arrival, [&] { deliver(*port); });
    }

    // The copies our sends left since the last take, into `into` (emptied
    // first), their data's pointers set; a loss is counted and logged here,
    // off the senders' threads.
    void takeOwnCopies(OwnCopies& into) {
        into.batch.clear();
        into.sentAt.clear();
        into.lost = 0;
        if (!ownCopiesWaiting.load()) return;
        {
            std::lock_guard lock(ownCopiesMutex);
            std::swap(into, ownCopies);
            ownCopiesWaiting.store(false);
        }
        for (auto& ev : into.batch.events)
            if (snd_seq_ev_is_variable(&ev))
                ev.data.ext.ptr = into.batch.ext.data() + reinterpret_cast<std::uintptr_t>(ev.data.ext.ptr);
        if (into.lost == 0) return;
        // Counted once it is behind us, as the kernel's overrun is: what is
        // sent from now on has room again.
        ownCopyOverruns.fetch_add(1, std::memory_order_relaxed);
        static const SystemLog log("com.velmorra.quorvane", "MIDI");
        log.error("MIDI input overran: " + std::to_string(into.lost) +
                  " copies of our own sends for our listeners were dropped while they read too slowly");
    }

    // A send's copy of `ev` for our listener on `listenerPort`, sent at `at`.
    // With ownCopiesMutex held.
    void leaveOwnCopyLocked(const snd_seq_event_t& ev, int listenerPort, clock::HostTime at) {
        auto& batch = ownCopies.batch;
        if (batch.events.size() >= static_cast<std::size_t>(kInputPoolEvents)) {
            ++ownCopies.lost;
            return;
        }
        auto& copy = batch.events.emplace_back(ev);
        copy.source.client = static_cast<unsigned char>(myClient);
        copy.dest = {static_cast<unsigned char>(myClient), static_cast<unsigned char>(listenerPort)};
        if (snd_seq_ev_is_variable(&ev)) {
            const auto* data = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
            copy.data.ext.ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(batch.ext.size()));
            batch.ext.insert(batch.ext.end(), data, data + ev.data.ext.len);
        }
        ownCopies.sentAt.push_back(at);
    }

    // Tells the input thread that held events or a new loss wait for it.
    void wakeInput() {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }

    void runInput() {
        auto codec = AlsaEventCodec::create();
        if (!codec) return;
        std::vector<pollfd> fds{pollfd{drain->readyFd(), POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
        AlsaInputDrain::Batch drained;
        std::uint64_t overrunsSeen = 0;
        PendingInputs pending;
        std::vector<std::uint8_t> decoded(64);  // decoding room, kept from event to event
        // While events wait for a full destination: look again in a
        // millisecond, and less often while it takes nothing (a program
        // stopped in a debugger must not cost a thousand wake-ups a second).
        int backlogWait = 1;
        // Batches, not single messages: see AlsaInputPace. The kernel's pool
        // holds kInputPoolEvents; a wait lets it fill a quarter at most.
        AlsaInputPace pace(kInputPoolEvents / 4);
        using Clock = AlsaInputPace::Clock;
        Clock::duration watchAfter = AlsaInputDrain::kWatchPeriod;  // the drain's watcher's, as last set
        OwnCopies own;
        while (!stopping) {
            // While the pace holds the next take, what comes waits for it
            // unwatched; a wake-up or the backlog's timer may still end the wait.
            auto wait = pace.nextTake() - Clock::now();
            const bool paced = wait > Clock::duration::zero();
            // Paced, only the wake descriptor is waited on (poll skips a
            // negative one): nothing the drain says is taken before the
            // pace's time, and polling its epoll set, and the sequencer
            // behind it, made each wait cost more.
            fds.front().fd = paced ? -1 : drain->readyFd();
            if (!paced) wait = Clock::duration::max();
            if (held.holding()) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(backlogWait));
            // Either a send sees the thread idle and wakes it, or the thread
            // sees the copies it left and does not wait.
            const bool idle = wait == Clock::duration::max();
            if (idle) {
                inputIdle.store(true);
                if (ownCopiesWaiting.load()) wait = Clock::duration::zero();
            }
            timespec timeout{};
            if (wait != Clock::duration::max()) {
                const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timeout = {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
            }
            const int polled =
                ::ppoll(fds.data(), fds.size(), wait == Clock::duration::max() ? nullptr : &timeout, nullptr);
            if (idle) inputIdle.store(false);
            if (polled < 0 && errno != EINTR) return;
            if (stopping) return;
            if (fds.back().revents & POLLIN) {
                std::uint64_t ignored;
                (void)!::read(wakeFd, &ignored, sizeof ignored);
            }
            if (held.serviceDue())
                backlogWait = held.service(seq) ? 1 : std::min(backlogWait * 2, kMaxBacklogWaitMillis);
            if (Clock::now() < pace.nextTake()) continue;
            drain->take(drained);
            if (!drained.events.empty()) arrivals->read();
            takeOwnCopies(own);
            fedPrompt = false;
            const bool strict = pace.promptHeld(Clock::now());
            // Both in the order of their times: each source's are in order already.
            std::size_t nextOwn = 0;
            const auto handleOwnUntil = [&](clock::HostTime until) {
                for (; nextOwn < own.batch.events.size() && own.sentAt[nextOwn] <= until; ++nextOwn)
                    handleEvent(codec.value(), own.batch.events[nextOwn], own.sentAt[nextOwn], pending, decoded,
                                strict);
            };
            drained.visit(
                [&](const snd_seq_event_t& ev) {
                    const auto arrival = arrivals->of(ev);
                    handleOwnUntil(arrival);
                    handleEvent(codec.value(), ev, arrival, pending, decoded, strict);
                },
                [&] { incomingSysex.overran(); });
            handleOwnUntil(std::numeric_limits<clock::HostTime>::max());
            // What did not fit came after every copy kept.
            if (own.lost > 0) incomingSysex.overran(myClient);
            deliver(pending);
            using Readers = AlsaInputPace::Readers;
            const auto readers = virtualDestinations.load() > 0 ? Readers::prompt
                                 : eagerReaders.load() > 0      ? Readers::looking
                                                                : Readers::patient;
            pace.took(Clock::now(), drained.events.size() + own.batch.events.size(), fedPrompt, readers);
            if (const auto period = pace.watchAfter(AlsaInputDrain::kWatchPeriod); period != watchAfter) {
                watchAfter = period;
                drain->watchAfter(period);
            }
            if (const auto o = drain->overruns(); o != overrunsSeen) {
                overrunsSeen = o;
                lostEventsAndAnnouncements();
            }
        }
    }

    // The sequencer dropped what it held for us, announcements too: the
    // ports are read afresh, and the input ports' users hear of the loss.
    void lostEventsAndAnnouncements() {
        std::vector<std::shared_ptr<Port>> lost;
        {
            std::lock_guard lock(mutex);
            awaitingStart.clear();
            awaitingExit.clear();
            for (const auto& [alsaPort, port] : inputPortsByAlsa) lost.push_back(port);
        }
        rescanAndNotify();
        for (const auto& port : lost) tellLoss(*port);
    }

    // A port of the main client; what it gets is stamped with its arrival time.
    int createAlsaPort(const std::string& name, unsigned caps) {
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        snd_seq_port_info_set_name(info, name.c_str());
        snd_seq_port_info_set_capability(info, caps);
        snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        snd_seq_port_info_set_midi_channels(info, 16);
        snd_seq_port_info_set_midi_voices(info, 64);
        if (arrivals->queue() >= 0) {
            snd_seq_port_info_set_timestamping(info, 1);
            snd_seq_port_info_set_timestamp_real(info, 1);
            snd_seq_port_info_set_timestamp_queue(info, arrivals->queue());
        }
        std::lock_guard seqLock(seqMutex);
        if (const int r = snd_seq_create_port(seq, info); r < 0) return r;
        return snd_seq_port_info_get_port(info);
    }

    UniqueID freshUniqueIDLocked() {
        std::uniform_int_distribution<std::int32_t> pick(1, std::numeric_limits<std::int32_t>::max());
        for (;;) {
            const UniqueID id = pick(random);
            if (!uniqueIDTakenLocked(id)) return id;
        }
    }

    bool uniqueIDTakenLocked(UniqueID id) const {
        return std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) { return e.uniqueID == id; }) ||
               std::any_of(virtualsByAlsa.begin(), virtualsByAlsa.end(),
                           [&](const auto& v) { return v.second->uniqueID == id; });
    }

    Result<CreatedEndpoint> createVirtual(ClientRef owner, const std::string& name, EndpointKind kind,
                                          ReceiveCallback receive, std::optional<UniqueID> requested) {
        {
            std::lock_guard lock(mutex);
            if (!clients.count(owner)) return statusError(status::invalidClient, "no such client");
        }
        const int port = createAlsaPort(name, kind == EndpointKind::source ? kSourceCaps : kDestinationCaps);
        if (port < 0) return alsaError(port, "cannot create sequencer port");
        CreatedEndpoint created;
        {
            std::lock_guard lock(mutex);
            auto v = std::make_shared<Virtual>();
            v->kind = kind;
            v->owner = owner;
            v->alsaPort = port;
            v->receive = std::move(receive);
            if (requested && *requested != 0 && !uniqueIDTakenLocked(*requested)) {
                v->uniqueID = *requested;
            } else {
                created.requestedIDRefused = requested.has_value();
                const UniqueID derived = deriveAlsaUniqueID(myName, name, kind);
                v->uniqueID = uniqueIDTakenLocked(derived) ? freshUniqueIDLocked() : derived;
            }
            auto& ref = refs[keyOf(myClient, port, kind)];
            if (ref == 0) ref = nextRef++;
            v->ref = ref;
            created.ref = ref;
            created.uniqueID = v->uniqueID;
            if (kind == EndpointKind::destination) ++virtualDestinations;
            virtualsByAlsa.emplace(port, std::move(v));
        }
        rescanAndNotify();
        return created;
    }

    std::shared_ptr<Virtual> virtualOfLocked(EndpointRef ref) const {
        for (const auto& [port, v] : virtualsByAlsa)
            if (v->ref == ref) return v;
        return nullptr;
    }

    // `to`: the destination, or none for our subscribers. `heldTo`: where
    // events a full destination refuses wait to go, or none to count them
    // lost: a virtual source's subscribers are many and unknown, and a kernel
    // client hands each event on to its own readers inside our send, which
    // tells only the first refusal among them: the others (a synth on Midi
    // Through) had the event, and would get it again if it were resent.
    // `listenerPorts`: our listeners of the destination, which get a copy
    // of their own (see OwnCopies); one that is full loses it alone, and our
    // input counts the overrun.
    Status sendEvents(ObjectRef codecOwner, ObjectRef codecTarget, int fromPort, std::optional<snd_seq_addr_t> to,
                      std::optional<snd_seq_addr_t> heldTo, const PacketListView& list,
                      std::span<const int> listenerPorts = {}) {
        std::lock_guard sendLock(sendMutex);
        auto key = std::make_pair(codecOwner, codecTarget);
        auto it = encoders.find(key);
        if (it == encoders.end()) {
            auto codec = AlsaEventCodec::create();
            if (!codec) return codec.error();
            it = encoders.emplace(key, OutStream{std::move(codec.value()), {}}).first;
        }
        // Behind what already waits, so the destination gets it all in order;
        // this send hands on no more than a pass's share of it, the input
        // thread the rest.
        const AlsaHeldBacklogs::Key heldKey{fromPort, heldTo ? heldTo->client : -1, heldTo ? heldTo->port : -1};
        AlsaHeldBacklogs::Backlog* backlog = heldTo ? held.waitingLocked(seq, heldKey) : nullptr;
        int failure = 0;
        bool started = false;
        auto& cut = it->second.cut;
        // Under the send lock, so copies of all sends are in the order of their times.
        const clock::HostTime sentAt = listenerPorts.empty() ? 0 : clock::hostTimeNow();
        for (const Packet& packet : list) {
            it->second.codec.encode(packet.data, [&](snd_seq_event_t& ev) {
                snd_seq_ev_set_source(&ev, fromPort);
                if (to)
                    snd_seq_ev_set_dest(&ev, to->client, to->port);
                else
                    snd_seq_ev_set_subs(&ev);
                snd_seq_ev_set_direct(&ev);
                if (cut.refuses(ev)) {
                    held.countUndeliveredLocked(codecOwner, 1);
                    failure = -EAGAIN;
                } else if (backlog) {
                    if (!held.holdLocked(*backlog, ev)) {
                        cut.lost(ev);
                        failure = -EAGAIN;
                    }
                } else if (const int r = snd_seq_event_output_direct(seq, &ev); r < 0) {
                    if (heldTo && alsaReceiverFull(r)) {
                        backlog = &held.startLocked(heldKey, codecOwner);
                        if (!held.holdLocked(*backlog, ev)) cut.lost(ev);
                        started = true;
                    } else {
                        held.countUndeliveredLocked(codecOwner, 1);
                        failure = r;
                        // Refused by a full reader beyond the destination, it
                        // reached the destination: the rest of its message goes too.
                        if (!alsaReceiverFull(r)) cut.lost(ev);
                    }
                }
                if (!listenerPorts.empty()) {
                    // Held for the copy alone: the input thread never waits out a send.
                    std::lock_guard ownLock(ownCopiesMutex);
                    for (int listenerPort : listenerPorts) leaveOwnCopyLocked(ev, listenerPort, sentAt);
                    ownCopiesWaiting.store(true);
                }
            });
        }
        if (!listenerPorts.empty() && inputIdle.load() && inputIdle.exchange(false)) started = true;
        if (started || failure < 0) wakeInput();
        if (failure < 0) return alsaError(failure, "cannot send to the sequencer");
        return {};
    }
};

Result<std::shared_ptr<AlsaMidiBackend>> AlsaMidiBackend::open(const std::string& clientName) {
    auto impl = std::make_unique<Impl>();
    auto opened = openSequencerClient(clientName);
    if (!opened) return opened.error();
    impl->seq = *opened;
    impl->myName = clientName;
    impl->myClient = snd_seq_client_id(impl->seq);
    impl->arrivals.emplace(impl->seq);
    impl->announcePort = snd_seq_create_simple_port(
        impl->seq, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT, SND_SEQ_PORT_TYPE_APPLICATION);
    if (impl->announcePort < 0) return alsaError(impl->announcePort, "cannot create the announce port");
    if (int r =
            snd_seq_connect_from(impl->seq, impl->announcePort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        r < 0)
        return alsaError(r, "cannot listen to sequencer announcements");
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return statusError(status::serverError, "cannot create a wake descriptor");
    auto drain = AlsaInputDrain::start(impl->seq, "qv.midi.drain");
    if (!drain) return drain.error();
    impl->drain = std::move(drain.value());
    (void)impl->rescan();
    Impl* raw = impl.get();
    impl->inputThread = std::thread([raw] {
        pthread_setname_np(pthread_self(), "qv.midi.alsa");
        (void)raiseCurrentThreadPriority("qv.midi.alsa");
        raw->runInput();
    });
    return std::shared_ptr<AlsaMidiBackend>(new AlsaMidiBackend(std::move(impl)));
}

AlsaMidiBackend::AlsaMidiBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AlsaMidiBackend::~AlsaMidiBackend() {
    std::vector<ClientRef> clients;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& [ref, c] : impl_->clients) clients.push_back(ref);
    }
    for (ClientRef ref : clients) (void)disposeClient(ref);
}

Result<ClientRef> AlsaMidiBackend::createClient(const std::string&, NotifyCallback notify,
                                                std::shared_ptr<runtime::RunLoop> notifyLoop) {
    auto client = std::make_shared<Impl::Client>();
    client->notify = std::move(notify);
    client->notifyLoop = std::move(notifyLoop);
    std::lock_guard lock(impl_->mutex);
    client->ref = impl_->nextRef++;
    client->queue = std::make_unique<runtime::SerialQueue>("qv.midi." + std::to_string(client->ref));
    // Read callbacks run here, after the input thread has decoded the events.
    client->queue->async([label = client->queue->label()] { (void)raiseCurrentThreadPriority(label); });
    impl_->clients.emplace(client->ref, client);
    return client->ref;
}

Status AlsaMidiBackend::disposeClient(ClientRef ref) {
    std::shared_ptr<Impl::Client> client;
    std::vector<PortRef> ports;
    std::vector<EndpointRef> endpoints;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->clients.find(ref);
        if (it == impl_->clients.end()) return statusError(status::invalidClient, "no such client");
        client = it->second;
        for (const auto& [p, port] : impl_->ports)
            if (port->client == ref) ports.push_back(p);
        for (const auto& [a, v] : impl_->virtualsByAlsa)
            if (v->owner == ref) endpoints.push_back(v->ref);
    }
    for (PortRef p : ports) (void)disposePort(p);
    for (EndpointRef e : endpoints) (void)disposeEndpoint(e);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->clients.erase(ref);
    }
    client->notifyGate.close();
    std::unique_ptr<runtime::SerialQueue> queue;
    {
        std::lock_guard lock(client->queueMutex);
        queue = std::move(client->queue);
    }
    return {};
}

std::vector<EndpointRef> AlsaMidiBackend::sources() {
    std::lock_guard lock(impl_->mutex);
    std::vector<EndpointRef> out;
    for (const auto& e : impl_->endpoints)
        if (e.kind == EndpointKind::source) out.push_back(e.ref);
    return out;
}

std::vector<EndpointRef> AlsaMidiBackend::destinations() {
    std::lock_guard lock(impl_->mutex);
    std::vector<EndpointRef> out;
    for (const auto& e : impl_->endpoints)
        if (e.kind == EndpointKind::destination) out.push_back(e.ref);
    return out;
}

Result<std::int32_t> AlsaMidiBackend::integerProperty(EndpointRef endpoint, Property property) {
    std::lock_guard lock(impl_->mutex);
    const auto* e = impl_->findLocked(endpoint);
    if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
    if (property != Property::uniqueID) return statusError(status::wrongPropertyType, "not an integer property");
    return e->uniqueID;
}

Result<std::string> AlsaMidiBackend::stringProperty(EndpointRef endpoint, Property property) {
    std::lock_guard lock(impl_->mutex);
    const auto* e = impl_->findLocked(endpoint);
    if (!e) return statusError(status::unknownEndpoint, "no such endpoint");
    switch (property) {
        case Property::name:
        case Property::displayName:
            return e->name;
        case Property::model:
            return e->clientName;
        case Property::uniqueID:
            return statusError(status::wrongPropertyType, "not a string property");
        case Property::driverOwner:
            if (e->pid > 0) return "pid:" + std::to_string(e->pid);
            break;
        case Property::manufacturer:
            break;
    }
    return statusError(status::unknownProperty, "the sequencer does not report this property");
}

Status AlsaMidiBackend::setIntegerProperty(EndpointRef endpoint, Property property, std::int32_t value) {
    {
        std::lock_guard lock(impl_->mutex);
        auto v = impl_->virtualOfLocked(endpoint);
        if (!v) return statusError(status::notPermitted, "only our own virtual endpoints can be changed");
        if (property != Property::uniqueID) return statusError(status::wrongPropertyType, "not an integer property");
        if (value == 0) return statusError(status::invalidArgument, "unique ID 0 is reserved");
        if (v->uniqueID == value) return {};
        if (impl_->uniqueIDTakenLocked(value)) return statusError(status::idNotUnique, "unique ID taken");
        v->uniqueID = value;
    }
    impl_->rescanAndNotify();
    return {};
}

Status AlsaMidiBackend::setStringProperty(EndpointRef endpoint, Property property, const std::string& value) {
    int alsaPort;
    {
        std::lock_guard lock(impl_->mutex);
        auto v = impl_->virtualOfLocked(endpoint);
        if (!v) return statusError(status::notPermitted, "only our own virtual endpoints can be changed");
        if (property != Property::name && property != Property::displayName)
            return statusError(status::unknownProperty, "the sequencer keeps only port names");
        alsaPort = v->alsaPort;
    }
    {
        std::lock_guard seqLock(impl_->seqMutex);
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        if (int r = snd_seq_get_port_info(impl_->seq, alsaPort, info); r < 0) return alsaError(r, "cannot read port");
        snd_seq_port_info_set_name(info, value.c_str());
        if (int r = snd_seq_set_port_info(impl_->seq, alsaPort, info); r < 0) return alsaError(r, "cannot rename port");
    }
    impl_->rescanAndNotify();
    return {};
}

Result<FoundObject> AlsaMidiBackend::findByUniqueID(UniqueID id) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& e : impl_->endpoints)
        if (e.uniqueID == id) return FoundObject{e.ref, e.kind};
    return statusError(status::unknownEndpoint, "no object with that unique ID");
}

Result<PortRef> AlsaMidiBackend::createInputPort(ClientRef client, const std::string& name, ReadCallback read) {
    if (!read) return statusError(status::invalidArgument, "input port needs a read callback");
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->clients.count(client)) return statusError(status::invalidClient, "no such client");
    }
    // Not exported: our own ports are not endpoints for others to list.
    const int alsaPort = impl_->createAlsaPort(name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT);
    if (alsaPort < 0) return alsaError(alsaPort, "cannot create sequencer port");
    auto port = std::make_shared<Impl::Port>();
    port->client = client;
    port->input = true;
    port->alsaPort = alsaPort;
    port->read = std::move(read);
    port->lostBefore = impl_->drain->lostEvents();
    std::lock_guard lock(impl_->mutex);
    port->ref = impl_->nextRef++;
    impl_->ports.emplace(port->ref, port);
    impl_->inputPortsByAlsa.emplace(alsaPort, port);
    ++impl_->eagerReaders;
    return port->ref;
}

Result<PortRef> AlsaMidiBackend::createInputPortOnLoop(ClientRef client, const std::string& name, ReadCallback read,
                                                       const std::shared_ptr<runtime::RunLoop>& loop) {
    if (!loop) return createInputPort(client, name, std::move(read));
    if (!read) return statusError(status::invalidArgument, "input port needs a read callback");
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->clients.count(client)) return statusError(status::invalidClient, "no such client");
    }
    auto loopSeq = impl_->loopSeqFor(loop);
    if (!loopSeq) return loopSeq.error();
    auto& ls = *loopSeq.value();
    auto port = std::make_shared<Impl::Port>();
    port->client = client;
    port->input = true;
    port->read = std::move(read);
    port->loopSeq = loopSeq.value();
    port->lostBefore = ls.drain->lostEvents();
    {
        std::lock_guard lock(ls.mutex);
        // Not exported, as all our input ports.
        port->alsaPort =
            snd_seq_create_simple_port(ls.seq, name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port->alsaPort < 0) return alsaError(port->alsaPort, "cannot create sequencer port");
        ls.ports.emplace(port->alsaPort, port);
    }
    std::lock_guard lock(impl_->mutex);
    port->ref = impl_->nextRef++;
    impl_->ports.emplace(port->ref, port);
    return port->ref;
}

Result<PortRef> AlsaMidiBackend::createOutputPort(ClientRef client, const std::string& name) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->clients.count(client)) return statusError(status::invalidClient, "no such client");
    }
    const int alsaPort = impl_->createAlsaPort(name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT);
    if (alsaPort < 0) return alsaError(alsaPort, "cannot create sequencer port");
    auto port = std::make_shared<Impl::Port>();
    port->client = client;
    port->alsaPort = alsaPort;
    std::lock_guard lock(impl_->mutex);
    port->ref = impl_->nextRef++;
    impl_->ports.emplace(port->ref, port);
    return port->ref;
}

Status AlsaMidiBackend::disposePort(PortRef ref) {
    std::shared_ptr<Impl::Port> port;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->ports.find(ref);
        if (it == impl_->ports.end()) return statusError(status::invalidPort, "no such port");
        port = it->second;
        impl_->ports.erase(it);
        if (!port->loopSeq) impl_->inputPortsByAlsa.erase(port->alsaPort);
        if (port->input && !port->loopSeq && !port->patient) --impl_->eagerReaders;
    }
    if (auto& ls = port->loopSeq) {
        // Deleting the port ends its subscriptions.
        std::lock_guard lock(ls->mutex);
        ls->ports.erase(port->alsaPort);
        snd_seq_delete_simple_port(ls->seq, port->alsaPort);
    } else {
        std::lock_guard seqLock(impl_->seqMutex);
        snd_seq_delete_simple_port(impl_->seq, port->alsaPort);
        std::lock_guard sendLock(impl_->sendMutex);
        std::erase_if(impl_->encoders, [&](const auto& e) { return e.first.first == ref; });
        impl_->held.forgetLocked(ref);
    }
    port->gate.close();
    return {};
}

Status AlsaMidiBackend::connectSource(PortRef inputPort, EndpointRef source, void* context) {
    std::shared_ptr<Impl::Port> port;
    snd_seq_addr_t sender{};
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->ports.find(inputPort);
        if (it == impl_->ports.end() || !it->second->input)
            return statusError(status::invalidPort, "no such input port");
        port = it->second;
        const auto* e = impl_->findLocked(source);
        if (!e) return statusError(status::unknownEndpoint, "no such source");
        if (e->kind != EndpointKind::source) return statusError(status::wrongEndpointType, "not a source");
        sender.client = static_cast<unsigned char>(e->alsaClient);
        sender.port = static_cast<unsigned char>(e->alsaPort);
    }
    const Address from{sender.client, sender.port};
    port->gate.withLock([&] {
        port->connections[source] = context;
        if (port->loopSeq) port->bySender[from] = {source, context};
    });
    // A loop's port is subscribed through its own client, which the port is on.
    auto* ls = port->loopSeq.get();
    std::unique_lock seqLock(ls ? ls->mutex : impl_->seqMutex);
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t dest{static_cast<unsigned char>(ls ? ls->client : impl_->myClient),
                        static_cast<unsigned char>(port->alsaPort)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    const int r = snd_seq_subscribe_port(ls ? ls->seq : impl_->seq, sub);
    if (r < 0 && r != -EBUSY) {  // EBUSY: already subscribed
        port->gate.withLock([&] {
            port->connections.erase(source);
            port->bySender.erase(from);
        });
        return alsaError(r, "cannot connect source");
    }
    return {};
}

Status AlsaMidiBackend::disconnectSource(PortRef inputPort, EndpointRef source) {
    std::shared_ptr<Impl::Port> port;
    std::optional<snd_seq_addr_t> sender;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->ports.find(inputPort);
        if (it == impl_->ports.end() || !it->second->input)
            return statusError(status::invalidPort, "no such input port");
        port = it->second;
        if (const auto* e = impl_->findLocked(source))
            sender = snd_seq_addr_t{static_cast<unsigned char>(e->alsaClient), static_cast<unsigned char>(e->alsaPort)};
    }
    if (sender) {
        auto* ls = port->loopSeq.get();
        std::lock_guard seqLock(ls ? ls->mutex : impl_->seqMutex);
        snd_seq_port_subscribe_t* sub;
        snd_seq_port_subscribe_alloca(&sub);
        snd_seq_addr_t dest{static_cast<unsigned char>(ls ? ls->client : impl_->myClient),
                            static_cast<unsigned char>(port->alsaPort)};
        snd_seq_port_subscribe_set_sender(sub, &*sender);
        snd_seq_port_subscribe_set_dest(sub, &dest);
        snd_seq_unsubscribe_port(ls ? ls->seq : impl_->seq, sub);
    }
    bool wasConnected = false;
    port->gate.changeAndWait([&] {
        wasConnected = port->connections.erase(source) > 0;
        std::erase_if(port->bySender, [&](const auto& entry) { return entry.second.first == source; });
    });
    if (!wasConnected) return statusError(status::noConnection, "source not connected to this port");
    return {};
}

Status AlsaMidiBackend::send(PortRef outputPort, EndpointRef destination, const PacketListView& list) {
    int fromPort;
    snd_seq_addr_t to{};
    std::shared_ptr<Impl::Port> port;
    bool subscribe = false;
    bool kernel = false;
    // Our own listeners of the destination hear the send through a copy of
    // their own: sent to the port's subscribers, an event that a full
    // listener refused would look refused by the destination, which had it.
    thread_local std::vector<int> listenerPorts;  // keeps its room from send to send
    listenerPorts.clear();
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->ports.find(outputPort);
        if (it == impl_->ports.end() || it->second->input)
            return statusError(status::invalidPort, "no such output port");
        port = it->second;
        fromPort = port->alsaPort;
        const auto* e = impl_->findLocked(destination);
        if (!e) return statusError(status::unknownEndpoint, "no such destination");
        if (e->kind != EndpointKind::destination) return statusError(status::wrongEndpointType, "not a destination");
        to = snd_seq_addr_t{static_cast<unsigned char>(e->alsaClient), static_cast<unsigned char>(e->alsaPort)};
        kernel = e->kernel;
        subscribe = !port->subscribedTo.count(destination);
        for (const auto& [ref, l] : impl_->listeners)
            if (l->destination == Address{to.client, to.port}) listenerPorts.push_back(l->alsaPort);
    }
    if (subscribe) {
        // A card's MIDI port (and a virmidi one) opens its device only for a
        // subscribed sender and ignores events from others: subscribe to a
        // destination on the first send to it, as every ALSA player does.
        int r;
        {
            std::lock_guard seqLock(impl_->seqMutex);
            snd_seq_port_subscribe_t* sub;
            snd_seq_port_subscribe_alloca(&sub);
            const snd_seq_addr_t from{static_cast<unsigned char>(impl_->myClient),
                                      static_cast<unsigned char>(fromPort)};
            snd_seq_port_subscribe_set_sender(sub, &from);
            snd_seq_port_subscribe_set_dest(sub, &to);
            r = snd_seq_subscribe_port(impl_->seq, sub);
        }
        std::lock_guard lock(impl_->mutex);
        if (r >= 0 || r == -EBUSY) port->subscribedTo.insert(destination);
    }
    // Held and resent only where the refusal is the destination's own: a user client's, reached directly.
    return impl_->sendEvents(outputPort, destination, fromPort, to, kernel ? std::nullopt : std::optional(to), list,
                             listenerPorts);
}

std::uint64_t AlsaMidiBackend::lostInputEventCount(PortRef inputPort) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->ports.find(inputPort);
    if (it == impl_->ports.end() || !it->second->input) return 0;
    const auto& port = *it->second;
    return (port.loopSeq ? port.loopSeq->drain : impl_->drain)->lostEvents() - port.lostBefore;
}

Status AlsaMidiBackend::setPatientReader(ObjectRef ref, bool patient) {
    std::lock_guard lock(impl_->mutex);
    bool* flag = nullptr;
    if (auto p = impl_->ports.find(ref); p != impl_->ports.end() && p->second->input) {
        // A run loop's port wakes only its loop's thread, which no pace holds.
        if (p->second->loopSeq) return {};
        flag = &p->second->patient;
    } else if (auto l = impl_->listeners.find(ref); l != impl_->listeners.end()) {
        flag = &l->second->patient;
    } else {
        return statusError(status::invalidPort, "no such input port or listener");
    }
    // Taken at the next take: the wait under way ends as it was set.
    if (std::exchange(*flag, patient) != patient) impl_->eagerReaders += patient ? -1 : 1;
    return {};
}

std::uint64_t AlsaMidiBackend::undeliveredEventCount(PortRef outputPort) {
    std::lock_guard sendLock(impl_->sendMutex);
    return impl_->held.undeliveredLocked(outputPort);
}

Result<CreatedEndpoint> AlsaMidiBackend::createVirtualSource(ClientRef client, const std::string& name,
                                                             std::optional<UniqueID> requestedID) {
    return impl_->createVirtual(client, name, EndpointKind::source, nullptr, requestedID);
}

Result<CreatedEndpoint> AlsaMidiBackend::createVirtualDestination(ClientRef client, const std::string& name,
                                                                  ReceiveCallback receive,
                                                                  std::optional<UniqueID> requestedID) {
    if (!receive) return statusError(status::invalidArgument, "virtual destination needs a receive callback");
    return impl_->createVirtual(client, name, EndpointKind::destination, std::move(receive), requestedID);
}

Status AlsaMidiBackend::received(EndpointRef virtualSource, const PacketListView& list) {
    int alsaPort;
    {
        std::lock_guard lock(impl_->mutex);
        auto v = impl_->virtualOfLocked(virtualSource);
        if (!v || v->kind != EndpointKind::source)
            return statusError(status::unknownEndpoint, "not our virtual source");
        alsaPort = v->alsaPort;
    }
    return impl_->sendEvents(virtualSource, 0, alsaPort, std::nullopt, std::nullopt, list);
}

Status AlsaMidiBackend::disposeEndpoint(EndpointRef endpoint) {
    std::shared_ptr<Impl::Virtual> v;
    std::vector<std::shared_ptr<Impl::Port>> ports;
    {
        std::lock_guard lock(impl_->mutex);
        v = impl_->virtualOfLocked(endpoint);
        if (!v) return statusError(status::unknownEndpoint, "not our virtual endpoint");
        if (v->kind == EndpointKind::destination) --impl_->virtualDestinations;
        impl_->virtualsByAlsa.erase(v->alsaPort);
        for (const auto& [ref, p] : impl_->ports)
            if (p->input) ports.push_back(p);
    }
    {
        std::lock_guard seqLock(impl_->seqMutex);
        snd_seq_delete_simple_port(impl_->seq, v->alsaPort);
        std::lock_guard sendLock(impl_->sendMutex);
        std::erase_if(impl_->encoders, [&](const auto& e) { return e.first.first == endpoint; });
    }
    for (const auto& p : ports)
        p->gate.changeAndWait([&] {
            p->connections.erase(endpoint);
            std::erase_if(p->bySender, [&](const auto& entry) { return entry.second.first == endpoint; });
        });
    v->gate->close();
    impl_->rescanAndNotify();
    return {};
}

Result<ObjectRef> AlsaMidiBackend::listenToDestination(EndpointRef destination, ReceiveCallback receive) {
    if (!receive) return statusError(status::invalidArgument, "a listener needs a receive callback");
    Address dest;
    {
        std::lock_guard lock(impl_->mutex);
        const auto* e = impl_->findLocked(destination);
        if (!e) return statusError(status::unknownEndpoint, "no such destination");
        if (e->kind != EndpointKind::destination) return statusError(status::wrongEndpointType, "not a destination");
        dest = {e->alsaClient, e->alsaPort};
    }
    const int alsaPort = impl_->createAlsaPort("listener", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT);
    if (alsaPort < 0) return alsaError(alsaPort, "cannot create sequencer port");
    auto listener = std::make_shared<Impl::Listener>();
    listener->destination = dest;
    listener->alsaPort = alsaPort;
    listener->receive = std::move(receive);
    {
        // Registered before the query, so a subscription made meanwhile is
        // followed through its announcement (subscribing twice is harmless).
        std::lock_guard lock(impl_->mutex);
        listener->ref = impl_->nextRef++;
        impl_->listeners.emplace(listener->ref, listener);
        impl_->listenersByAlsa.emplace(alsaPort, listener);
        ++impl_->eagerReaders;
    }
    std::vector<Address> senders;
    {
        std::lock_guard seqLock(impl_->seqMutex);
        snd_seq_query_subscribe_t* query;
        snd_seq_query_subscribe_alloca(&query);
        const snd_seq_addr_t root{static_cast<unsigned char>(dest.first), static_cast<unsigned char>(dest.second)};
        snd_seq_query_subscribe_set_root(query, &root);
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
        snd_seq_query_subscribe_set_index(query, 0);
        while (snd_seq_query_port_subscribers(impl_->seq, query) >= 0) {
            const snd_seq_addr_t* a = snd_seq_query_subscribe_get_addr(query);
            senders.emplace_back(a->client, a->port);
            snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
        }
    }
    std::vector<Address> added;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& a : senders)
            if (listener->senders.insert(a).second) added.push_back(a);
    }
    for (const auto& a : added) impl_->subscribeListener(alsaPort, a, true);
    return listener->ref;
}

Status AlsaMidiBackend::stopListening(ObjectRef ref) {
    std::shared_ptr<Impl::Listener> listener;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->listeners.find(ref);
        if (it == impl_->listeners.end()) return statusError(status::invalidPort, "no such listener");
        listener = it->second;
        impl_->listeners.erase(it);
        impl_->listenersByAlsa.erase(listener->alsaPort);
        if (!listener->patient) --impl_->eagerReaders;
    }
    {
        // Deleting the port ends its subscriptions.
        std::lock_guard seqLock(impl_->seqMutex);
        snd_seq_delete_simple_port(impl_->seq, listener->alsaPort);
    }
    listener->gate.close();
    return {};
}

std::uint64_t AlsaMidiBackend::inputOverruns() const {
    return impl_->drain->overruns() + impl_->loopOverruns->load(std::memory_order_relaxed) +
           impl_->ownCopyOverruns.load(std::memory_order_relaxed);
}

int AlsaMidiBackend::alsaClient() const {
    return impl_->myClient;
}

int AlsaMidiBackend::alsaClientOfInputPort(PortRef ref) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->ports.find(ref);
    if (it == impl_->ports.end() || !it->second->input) return -1;
    return it->second->loopSeq ? it->second->loopSeq->client : impl_->myClient;
}

}  // namespace qv::midi
