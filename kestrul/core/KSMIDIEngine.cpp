#include "kestrul/core/KSMIDIEngine.h"

#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSLiveMIDIState.h"
#include "kestrul/core/KSNRPNAssembler.h"
#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiSystem.h"
#include "platform/midi/PacketList.h"

namespace qv::kestrul {
namespace {

constexpr const char* kClientName = "kestrul";
constexpr const char* kInputPortName = "kestrul Input";
constexpr const char* kUnknownName = "Unknown";

void* contextFor(std::uint32_t endpointRef) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(endpointRef));
}
std::uint32_t endpointFor(void* context) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context));
}

}  // namespace

std::map<std::string, KSSourceInfo> endpointsByName(const std::vector<KSSourceInfo>& endpoints) {
    std::map<std::string, KSSourceInfo> table;
    for (const auto& e : endpoints) table.try_emplace(e.name, e);  // the first keeps the name
    return table;
}

// What the MIDI threads touch: the lock and the fields it guards. Owned by the
// engine and by the callbacks, so a callback never depends on the engine's life.
struct KSMIDIEngine::Shared {
    std::mutex lock;
    std::map<std::uint32_t, std::string> endpointNames;
    std::map<std::uint32_t, std::deque<KSMessage>> pendingMessages;
    std::set<std::uint32_t> liveEndpoints;
    // Live batches not yet handed to the indicator, one per packet list, and
    // whether a main-thread step to hand them over is queued. One step at a
    // time and a cap on the rows keep a flood from piling up tasks and rows.
    std::deque<std::vector<KSMessage>> liveBatches;
    std::size_t liveRows = 0;
    bool liveStepQueued = false;

    // Set before the port exists; read-only afterwards.
    std::weak_ptr<KSMIDIEngine> engine;
    std::shared_ptr<runtime::RunLoop> loop;

    void handlePacketList(const midi::PacketListView& list, void* context) {
        if (engine.expired()) return;
        const std::uint32_t ref = endpointFor(context);
        std::string name;
        {
            std::lock_guard guard(lock);
            auto it = endpointNames.find(ref);
            name = it == endpointNames.end() ? kUnknownName : it->second;
        }
        std::vector<KSMessage> rows;
        // Packet by packet: nothing carries over from one to the next.
        for (const midi::Packet packet : list) {
            if (packet.data.empty()) continue;
            KSMessage::parseInto(packet.data, name, rows);
        }
        if (rows.empty()) return;
        bool postLive = false;
        {
            std::lock_guard guard(lock);
            const bool live = liveEndpoints.contains(ref);
            auto& pending = pendingMessages[ref];
            appendCapped(pending, rows, !live);
            if (live) {
                liveRows += rows.size();
                liveBatches.push_back(std::move(rows));
                while (liveRows > kMaxPendingPerEndpoint && liveBatches.size() > 1) {
                    liveRows -= liveBatches.front().size();
                    liveBatches.pop_front();
                }
                postLive = !std::exchange(liveStepQueued, true);
            }
        }
        if (!postLive) return;
        loop->post([weak = engine, self = this] {
            // `self` outlives the step: the engine owns it, and the step runs only while the engine exists.
            auto engine = weak.lock();
            if (!engine) return;
            std::deque<std::vector<KSMessage>> batches;
            {
                std::lock_guard guard(self->lock);
                batches.swap(self->liveBatches);
                self->liveRows = 0;
                self->liveStepQueued = false;
            }
            if (!engine->liveState_ || batches.empty()) return;
            if (batches.size() == 1) {
                engine->liveState_->handleMessages(batches.front());
                return;
            }
            // A backlog (the main thread was busy) is handed over as one batch:
            // the indicator ends in the same state, at a fraction of the work.
            std::vector<KSMessage> all;
            for (auto& batch : batches) {
                all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            }
            engine->liveState_->handleMessages(all);
        });
    }

    // Keeps the newest kMaxPendingPerEndpoint rows; moves the rows when they are not needed again.
    static void appendCapped(std::deque<KSMessage>& pending, std::vector<KSMessage>& rows, bool move) {
        const std::size_t from = rows.size() > kMaxPendingPerEndpoint ? rows.size() - kMaxPendingPerEndpoint : 0;
        if (from > 0) pending.clear();
        const auto first = rows.begin() + static_cast<std::ptrdiff_t>(from);
        if (move) {
            pending.insert(pending.end(), std::make_move_iterator(first), std::make_move_iterator(rows.end()));
        } else {
            pending.insert(pending.end(), first, rows.end());
        }
        while (pending.size() > kMaxPendingPerEndpoint) pending.pop_front();
    }

    void handleNotification() {
        loop->post([weak = engine] {
            auto self = weak.lock();
            if (self && self->onDevicesChanged_) self->onDevicesChanged_();
        });
    }
};

std::shared_ptr<KSMIDIEngine> KSMIDIEngine::shared() {
    static const std::shared_ptr<KSMIDIEngine> engine = create(midi::MidiSystem::shared());
    return engine;
}

std::shared_ptr<KSMIDIEngine> KSMIDIEngine::create(std::shared_ptr<midi::MidiBackend> backend) {
    auto engine = std::make_shared<KSMIDIEngine>(Token{}, std::move(backend));
    engine->shared_->engine = engine;
    return engine;
}

KSMIDIEngine::KSMIDIEngine(Token, std::shared_ptr<midi::MidiBackend> backend)
    : backend_(std::move(backend)), shared_(std::make_shared<Shared>()) {
    shared_->loop = loop_;
}

KSMIDIEngine::~KSMIDIEngine() {
    if (flushTimer_) loop_->cancelTimer(*flushTimer_);
    if (drainTimer_) loop_->cancelTimer(*drainTimer_);
    // Waits for a callback in progress; none starts afterwards.
    if (clientRef_ != 0 && backend_) (void)backend_->disposeClient(clientRef_);
}

void KSMIDIEngine::start() {
    if (!backend_ || clientRef_ != 0) return;
    auto shared = shared_;
    auto client =
        backend_->createClient(kClientName, [shared](const midi::Notification&) { shared->handleNotification(); });
    if (!client) return;
    clientRef_ = *client;
    auto port = backend_->createInputPort(
        clientRef_, kInputPortName,
        [shared](const midi::PacketListView& list, void* context) { shared->handlePacketList(list, context); });
    if (port) inputPortRef_ = *port;
}

std::vector<KSSourceInfo> KSMIDIEngine::describe(const std::vector<midi::EndpointRef>& refs) {
    std::vector<KSSourceInfo> infos;
    infos.reserve(refs.size());
    for (auto ref : refs) {
        KSSourceInfo info;
        info.endpointRef = ref;
        auto name = backend_->stringProperty(ref, midi::Property::displayName);
        info.name = name ? *name : kUnknownName;
        auto id = backend_->integerProperty(ref, midi::Property::uniqueID);
        info.uniqueID = id ? *id : 0;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<KSSourceInfo> KSMIDIEngine::sources() {
    return backend_ ? describe(backend_->sources()) : std::vector<KSSourceInfo>{};
}

std::vector<KSSourceInfo> KSMIDIEngine::destinations() {
    return backend_ ? describe(backend_->destinations()) : std::vector<KSSourceInfo>{};
}

std::optional<runtime::TimerId> KSMIDIEngine::repeating(double interval, void (KSMIDIEngine::*task)()) {
    std::weak_ptr<KSMIDIEngine> weak = weak_from_this();
    return loop_->addTimer(interval, interval, [weak, task, loop = loop_] {
        loop->post([weak, task] {
            if (auto self = weak.lock()) ((*self).*task)();
        });
    });
}

void KSMIDIEngine::connect(const KSSourceInfo& source, const std::shared_ptr<KSDeviceState>& state) {
    if (inputPortRef_ == 0 || !state) return;
    if (connectedIDs_.contains(source.uniqueID)) return;
    const std::uint32_t ref = source.endpointRef;
    {
        std::lock_guard guard(shared_->lock);
        shared_->endpointNames[ref] = source.name;
    }
    deviceStates_[ref] = state;

    auto assembler = KSNRPNAssembler::create();
    std::weak_ptr<KSMIDIEngine> weak = weak_from_this();
    assembler->setOnDelayedMessages([weak, ref](std::vector<KSMessage> rows) {
        auto self = weak.lock();
        if (!self) return;
        self->appendTo(ref, std::move(rows));
    });
    nrpnAssemblers_[ref] = std::move(assembler);

    if (!flushTimer_) flushTimer_ = repeating(kFlushInterval, &KSMIDIEngine::flushAssemblers);
    if (!drainTimer_) drainTimer_ = repeating(kDrainInterval, &KSMIDIEngine::drainBuffers);

    // A refused connection stays unrecorded, so the next rebuild tries again.
    if (backend_->connectSource(inputPortRef_, ref, contextFor(ref))) connectedIDs_[source.uniqueID] = ref;
}

void KSMIDIEngine::markLive(std::uint32_t endpointRef) {
    std::lock_guard guard(shared_->lock);
    shared_->liveEndpoints.insert(endpointRef);
}

void KSMIDIEngine::disconnectAll() {
    for (const auto& [id, ref] : connectedIDs_) (void)backend_->disconnectSource(inputPortRef_, ref);
    connectedIDs_.clear();
    {
        std::lock_guard guard(shared_->lock);
        shared_->endpointNames.clear();
        shared_->liveEndpoints.clear();
        // Pending rows stay: the next drain gives them to whichever state then holds the endpoint.
    }
    deviceStates_.clear();
    nrpnAssemblers_.clear();
    if (flushTimer_) loop_->cancelTimer(*flushTimer_);
    flushTimer_.reset();
    if (drainTimer_) loop_->cancelTimer(*drainTimer_);
    drainTimer_.reset();
}

void KSMIDIEngine::appendTo(std::uint32_t endpointRef, std::vector<KSMessage> rows) {
    if (rows.empty()) return;
    auto it = deviceStates_.find(endpointRef);
    if (it != deviceStates_.end()) it->second->appendMessages(std::move(rows));
}

void KSMIDIEngine::drainBuffers() {
    std::map<std::uint32_t, std::deque<KSMessage>> taken;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->pendingMessages.empty()) return;
        taken.swap(shared_->pendingMessages);
    }
    for (auto& [ref, pending] : taken) {
        if (pending.empty()) continue;
        std::vector<KSMessage> rows(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        // Looked up per endpoint: an earlier state's appendMessages may not change the maps, but stay safe if it does.
        auto assembler = nrpnAssemblers_.find(ref);
        if (assembler != nrpnAssemblers_.end()) {
            auto keep = assembler->second;
            appendTo(ref, keep->process(rows));
        } else {
            appendTo(ref, std::move(rows));
        }
    }
}

void KSMIDIEngine::flushAssemblers() {
    // A copy, so an appended state cannot invalidate the walk.
    const auto assemblers = nrpnAssemblers_;
    for (const auto& [ref, assembler] : assemblers) appendTo(ref, assembler->flushStale());
}

void KSMIDIEngine::handlePacketList(const midi::PacketListView& list, void* context) {
    shared_->handlePacketList(list, context);
}

void KSMIDIEngine::handleNotification(const midi::Notification&) {
    shared_->handleNotification();
}

std::size_t KSMIDIEngine::pendingMessageCount() const {
    std::lock_guard guard(shared_->lock);
    std::size_t n = 0;
    for (const auto& [ref, rows] : shared_->pendingMessages) n += rows.size();
    return n;
}

}  // namespace qv::kestrul
