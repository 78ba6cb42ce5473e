/*
 * Keeps two observable lists, the system's MIDI sources and destinations, in step with the MIDI
 * backend. After setUp, notifications arrive on a MIDI thread, are queued, and are taken in
 * batches by one main-loop task. Each batch is reduced to the set of endpoints it touched, so a
 * rescan rereads those and reuses what is known of the others. Both lists are then assigned and
 * the endpoints-changed action is called.
 */
#include "Quorvane/midi/MIDIManager.h"

#include <mutex>
#include <unordered_map>

#include "Quorvane/midi/DiagnosticLog.h"
#include "platform/midi/MidiSystem.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

// Shared by the MIDI thread and the main thread. The backend's callback holds its own reference,
// so the queue stays valid even if the manager is destroyed first.
struct MIDIManager::PendingNotifications {
    std::mutex mutex;
    std::vector<midi::Notification> notes;
    // True from the posting of a task until that task takes the queue, so a burst of notifications
    // costs one task.
    bool taskPosted = false;
};

// The object must be owned by a shared pointer, because setUp takes a weak reference to itself.
std::shared_ptr<MIDIManager> MIDIManager::create(std::shared_ptr<midi::MidiBackend> backend, DiagnosticLog* log) {
    return std::shared_ptr<MIDIManager>(new MIDIManager(std::move(backend), log));
}

MIDIManager::MIDIManager(std::shared_ptr<midi::MidiBackend> backend, DiagnosticLog* log)
    : backend_(backend ? std::move(backend) : midi::MidiSystem::shared()),
      log_(log),
      pending_(std::make_shared<PendingNotifications>()) {}

Subscription MIDIManager::observeSources(std::function<void(const std::vector<MIDISourceInfo>&)> observer) {
    return sources_.subscribe(std::move(observer));
}

Subscription MIDIManager::observeDestinations(std::function<void(const std::vector<MIDIDestinationInfo>&)> observer) {
    return destinations_.subscribe(std::move(observer));
}

void MIDIManager::setUp() {
    if (isSetUp_.get()) return;
    isSetUp_.set(true);

    // The callback holds the manager weakly so that it does not keep it alive; a task that runs
    // too late finds nothing and does nothing.
    std::weak_ptr<MIDIManager> weak = weak_from_this();
    auto mainLoop = runtime::RunLoop::main();
    // Runs on a MIDI thread: only hand the notification to the main thread,
    // where those that came meanwhile are taken together.
    auto notify = [weak, mainLoop, pending = pending_](const midi::Notification& note) {
        {
            std::lock_guard lock(pending->mutex);
            pending->notes.push_back(note);
            if (std::exchange(pending->taskPosted, true)) return;
        }
        mainLoop->post([weak] {
            if (auto self = weak.lock()) self->takePendingNotifications();
        });
    };
    auto client = backend_->createClient("Quorvane", std::move(notify));
    if (!client.ok()) return;  // no client, no lists; no retry since isSetUp stays true
    clientRef_.set(*client);
    rescan();
}

// Handles a single notification with a full reread. IDs 1 to 4 are accepted and logged as 0 to 3.
void MIDIManager::handleNotification(std::int32_t messageID) {
    if (messageID < 1 || messageID > 4) return;
    rescan();
    DiagnosticLog& log = log_ ? *log_ : DiagnosticLog::shared();
    log.logSetupNotification(static_cast<std::uint8_t>(messageID - 1), static_cast<std::int64_t>(sources().size()),
                             static_cast<std::int64_t>(destinations().size()));
}

void MIDIManager::takePendingNotifications() {
    std::vector<midi::Notification> notes;
    {
        std::lock_guard lock(pending_->mutex);
        notes.swap(pending_->notes);
        // Cleared under the same lock hold as the swap. A notification that comes later then finds
        // an empty queue and posts a new task, so none is left waiting without one.
        pending_->taskPosted = false;
    }
    handleNotifications(notes);
}

// Works out how little must be reread. An added endpoint followed by a setup change rereads that
// endpoint only, while a setup change with no such move before it rereads everything.
void MIDIManager::handleNotifications(std::span<const midi::Notification> notes) {
    using midi::NotificationID;
    std::unordered_set<midi::EndpointRef> changed;
    bool any = false, everything = false;
    for (const auto& note : notes) {
        if (note.messageID < 1 || note.messageID > 4) continue;
        any = true;
        const auto id = static_cast<NotificationID>(note.messageID);
        if (id == NotificationID::setupChanged) {
            // The flag is a member because the setup change that belongs to an added or removed
            // endpoint may come in a later batch.
            if (!endpointsMovedSinceSetupChange_) everything = true;
            endpointsMovedSinceSetupChange_ = false;
            continue;
        }
        changed.insert(note.object);
        // A property change does not explain a setup change, so it leaves the flag alone.
        if (id != NotificationID::propertyChanged) endpointsMovedSinceSetupChange_ = true;
    }
    if (!any) return;
    rescan(everything ? nullptr : &changed);
    DiagnosticLog& log = log_ ? *log_ : DiagnosticLog::shared();
    // One rescan serves the whole batch, so each of its log entries carries the counts from after
    // it.
    for (const auto& note : notes)
        if (note.messageID >= 1 && note.messageID <= 4)
            log.logSetupNotification(static_cast<std::uint8_t>(note.messageID - 1),
                                     static_cast<std::int64_t>(sources().size()),
                                     static_cast<std::int64_t>(destinations().size()));
}

// Returns the endpoints in the backend's current order. Since the references are fetched anew, a
// removed endpoint drops out by itself.
template <typename Info>
std::vector<Info> MIDIManager::scan(bool sources, const std::vector<Info>& before,
                                    const std::unordered_set<midi::EndpointRef>* changed) const {
    auto stringOr = [this](midi::EndpointRef ref, midi::Property property, std::string fallback) {
        auto value = backend_->stringProperty(ref, property);
        return value.ok() ? std::move(value).value() : std::move(fallback);
    };
    // What is known of the endpoints no notification named: each read is a
    // round trip to the MIDI server, five per endpoint.
    std::unordered_map<midi::EndpointRef, const Info*> known;
    // With no set given nothing is kept, and each endpoint is read in full.
    if (changed)
        for (const auto& info : before)
            if (!changed->count(info.endpointRef)) known.emplace(info.endpointRef, &info);
    std::vector<Info> list;
    const auto refs = sources ? backend_->sources() : backend_->destinations();
    list.reserve(refs.size());
    for (const midi::EndpointRef ref : refs) {
        // An endpoint that is new to the list is not found here either, so it is read below even
        // if no notification named it.
        if (const auto it = known.find(ref); it != known.end()) {
            list.push_back(*it->second);
            continue;
        }
        Info info;
        // A failed read gives 0, so the id is not necessarily unique.
        info.uniqueID = backend_->integerProperty(ref, midi::Property::uniqueID).valueOr(0);
        info.displayName = stringOr(ref, midi::Property::displayName, "Unknown");
        info.manufacturer = stringOr(ref, midi::Property::manufacturer, {});
        info.model = stringOr(ref, midi::Property::model, {});
        info.driverOwner = stringOr(ref, midi::Property::driverOwner, {});
        info.endpointRef = ref;
        list.push_back(std::move(info));
    }
    return list;
}

void MIDIManager::rescan() {
    rescan(nullptr);
}

void MIDIManager::rescan(const std::unordered_set<midi::EndpointRef>* changed) {
    sources_.assign(scan<MIDISourceInfo>(true, sources_.get(), changed));
    destinations_.assign(scan<MIDIDestinationInfo>(false, destinations_.get(), changed));
    // Called after both assignments, so the action sees the two lists from the same rescan.
    if (auto action = onEndpointsChanged_.get()) action();  // a copy: it may replace itself
}

}  // namespace qv
