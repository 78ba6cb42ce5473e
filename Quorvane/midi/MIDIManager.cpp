#include "Quorvane/midi/MIDIManager.h"

#include "Quorvane/midi/DiagnosticLog.h"
#include "platform/midi/MidiSystem.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

std::shared_ptr<MIDIManager> MIDIManager::create(std::shared_ptr<midi::MidiBackend> backend, DiagnosticLog* log) {
    return std::shared_ptr<MIDIManager>(new MIDIManager(std::move(backend), log));
}

MIDIManager::MIDIManager(std::shared_ptr<midi::MidiBackend> backend, DiagnosticLog* log)
    : backend_(backend ? std::move(backend) : midi::MidiSystem::shared()), log_(log) {}

Subscription MIDIManager::observeSources(std::function<void(const std::vector<MIDISourceInfo>&)> observer) {
    return sources_.subscribe(std::move(observer));
}

Subscription MIDIManager::observeDestinations(std::function<void(const std::vector<MIDIDestinationInfo>&)> observer) {
    return destinations_.subscribe(std::move(observer));
}

void MIDIManager::setUp() {
    if (isSetUp_.get()) return;
    isSetUp_.set(true);

    std::weak_ptr<MIDIManager> weak = weak_from_this();
    auto mainLoop = runtime::RunLoop::main();
    // Runs on a MIDI thread: only hand the message id to the main thread.
    auto notify = [weak, mainLoop](const midi::Notification& note) {
        const std::int32_t id = note.messageID;
        mainLoop->post([weak, id] {
            if (auto self = weak.lock()) self->handleNotification(id);
        });
    };
    auto client = backend_->createClient("Quorvane", std::move(notify));
    if (!client.ok()) return;  // no client, no lists; no retry since isSetUp stays true
    clientRef_.set(*client);
    rescan();
}

void MIDIManager::handleNotification(std::int32_t messageID) {
    if (messageID < 1 || messageID > 4) return;
    rescan();
    DiagnosticLog& log = log_ ? *log_ : DiagnosticLog::shared();
    log.logSetupNotification(static_cast<std::uint8_t>(messageID - 1), static_cast<std::int64_t>(sources().size()),
                             static_cast<std::int64_t>(destinations().size()));
}

template <typename Info>
std::vector<Info> MIDIManager::scan(bool sources) const {
    auto stringOr = [this](midi::EndpointRef ref, midi::Property property, std::string fallback) {
        auto value = backend_->stringProperty(ref, property);
        return value.ok() ? std::move(value).value() : std::move(fallback);
    };
    std::vector<Info> list;
    const auto refs = sources ? backend_->sources() : backend_->destinations();
    list.reserve(refs.size());
    for (const midi::EndpointRef ref : refs) {
        Info info;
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
    sources_.assign(scan<MIDISourceInfo>(true));
    destinations_.assign(scan<MIDIDestinationInfo>(false));
    if (auto action = onEndpointsChanged_.get()) action();  // a copy: it may replace itself
}

}  // namespace qv
