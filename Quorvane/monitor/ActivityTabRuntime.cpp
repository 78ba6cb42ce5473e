#include "Quorvane/monitor/ActivityTabRuntime.h"

#include <mutex>
#include <span>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/NRPNAssembler.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityIntakeLog.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/MIDIChannelDashboardState.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/base/UUID.h"

namespace qv {
namespace {

std::mutex gSettingsLock;  // guards gSettings
ActivityTabRuntime::Settings gSettings;

DiagnosticLog& logOf(const ActivityTabRuntime::Settings& settings) {
    return settings.gateway.log ? *settings.gateway.log : DiagnosticLog::shared();
}

// The newest `cap` messages of a batch, or all of them.
std::span<const MessagePtr> newest(const std::vector<MessagePtr>& batch, std::size_t cap) {
    std::span<const MessagePtr> all(batch);
    return all.size() > cap ? all.last(cap) : all;
}

}  // namespace

void ActivityTabRuntime::setSettings(Settings settings) {
    std::lock_guard<std::mutex> lock(gSettingsLock);
    gSettings = std::move(settings);
}

ActivityTabRuntime::Settings ActivityTabRuntime::settings() {
    std::lock_guard<std::mutex> lock(gSettingsLock);
    return gSettings;
}

std::shared_ptr<ActivityTabRuntime> ActivityTabRuntime::create() {
    return std::make_shared<ActivityTabRuntime>(Token{});
}

ActivityTabRuntime::ActivityTabRuntime(Token)
    : settings_(settings()),
      gateway_(MIDIGateway::create(settings_.gateway)),
      channelActivity_(ChannelActivityTracker::create(logOf(settings_))),
      nrpnAssembler_(NRPNAssembler::create(logOf(settings_))),
      subscriptionID_(kSubscriptionPrefix + UUID::random().string()) {}

ActivityTabRuntime::~ActivityTabRuntime() = default;

void ActivityTabRuntime::radarStep(const std::shared_ptr<MIDIManager>& midiManager,
                                   const std::shared_ptr<VirtualPortManager>& virtualPortManager) {
    if (wantsRadar_ && !systemMapState_) {
        auto session = SystemMapState::create(midiManager, virtualPortManager, gateway_, settings_.radarLogs);
        session->startSession();
        systemMapState_ = std::move(session);
    } else if (!wantsRadar_ && systemMapState_) {
        systemMapState_->stopSession();
        systemMapState_.reset();
    }
}

void ActivityTabRuntime::start(const std::shared_ptr<MIDIManager>& midiManager,
                               const std::shared_ptr<VirtualPortManager>& virtualPortManager) {
    if (isRunning_) {
        radarStep(midiManager, virtualPortManager);
        if (midiManager) applySelection(*midiManager, virtualPortManager.get());
        return;
    }
    isRunning_ = true;
    gateway_->start(midiManager ? midiManager->clientRef().get() : 0);

    std::weak_ptr<ActivityTabRuntime> weak = weak_from_this();
    const auto subscription = [weak, midiManager] {
        return MIDIGateway::Subscription{[weak, midiManager](const std::vector<MessagePtr>& batch) {
                                             auto self = weak.lock();
                                             if (self && midiManager) self->handleIncomingBatch(batch, *midiManager);
                                         },
                                         [weak](std::int64_t skipped) {
                                             auto self = weak.lock();
                                             auto state = self ? self->state_.lock() : nullptr;
                                             if (state && self->isRunning_ && !self->watchesLoopsOnly_)
                                                 state->addSkippedInFlood(skipped);
                                         }};
    };
    const auto withSkippedNotes = [weak, midiManager](MIDIGateway::Subscription subscription) {
        subscription.skippedNotes = [weak, midiManager](const std::vector<MessagePtr>& notes) {
            auto self = weak.lock();
            if (self && midiManager) self->handleSkippedNotes(notes, *midiManager);
        };
        return subscription;
    };
    tableSubscription_ = withSkippedNotes(subscription());
    applyTableSubscriptions();
    nrpnAssembler_->setOnDelayedMessages([weak](std::vector<MessagePtr> released) {
        if (auto self = weak.lock()) self->enqueuePending(released);
    });
    channelActivity_->startDecayTimer();
    radarStep(midiManager, virtualPortManager);
    if (midiManager) applySelection(*midiManager, virtualPortManager.get());
}

void ActivityTabRuntime::setWatchesLoopsOnly(bool value) {
    watchesLoopsOnly_ = value;
    applyTableSubscriptions();
}

void ActivityTabRuntime::applyTableSubscriptions() {
    if (!isRunning_ || watchesLoopsOnly_) {
        gateway_->sourceSubscribers().erase(subscriptionID_);
        gateway_->listenerSubscribers().erase(subscriptionID_);
    } else {
        gateway_->sourceSubscribers()[subscriptionID_] = tableSubscription_;
        gateway_->listenerSubscribers()[subscriptionID_] = tableSubscription_;
    }
    gateway_->applyPatience();
}

void ActivityTabRuntime::stop() {
    if (!isRunning_) return;
    if (systemMapState_) {
        systemMapState_->stopSession();
        systemMapState_.reset();
    }
    channelActivity_->stopDecayTimer();
    // Forgets the handler and every held run: a release timer still pending
    // later finds nothing to release.
    nrpnAssembler_->reset();
    gateway_->sourceSubscribers().erase(subscriptionID_);
    gateway_->listenerSubscribers().erase(subscriptionID_);
    gateway_->stop();
    isRunning_ = false;
}

void ActivityTabRuntime::applySelection(const MIDIManager& midiManager, const VirtualPortManager* virtualPortManager) {
    const auto state = state_.lock();
    if (!isRunning_ || !state) return;

    if (auto* stream = gateway_->portInputStream()) {
        // A source that went is let go of: one that comes back (a program
        // started again) has a new reference and is connected afresh.
        std::set<std::uint32_t> present;
        for (const auto& source : midiManager.sources()) present.insert(source.endpointRef);
        for (const std::uint32_t ref : std::set<std::uint32_t>(stream->connectedEndpoints()))
            if (!present.contains(ref)) {
                MIDISourceInfo gone;
                gone.endpointRef = ref;
                stream->disconnectSource(gone);
            }
        stream->updateEndpointNames(midiManager.sources());
        // The loop watch hears what the own outputs send, selected or not: a
        // loop through the own ports has no other source to be seen at. The
        // table leaves it out by name.
        std::set<std::int32_t> ownOutputs;
        if (systemMapState_ && virtualPortManager)
            for (const auto& output : virtualPortManager->outputs())
                if (!gateway_->mutedEndpoints().contains(output->name())) ownOutputs.insert(output->uniqueID());
        for (const auto& source : midiManager.sources()) {
            const bool connected = stream->connectedEndpoints().contains(source.endpointRef);
            if (state->selectedSources().contains(source.uniqueID) || ownOutputs.contains(source.uniqueID)) {
                if (!connected) stream->connectSource(source);
            } else if (stream->inputPortRef() != 0 && connected) {
                stream->disconnectSource(source);
            }
        }
    }

    std::set<std::int32_t> ownPorts;
    if (virtualPortManager) {
        for (const auto& output : virtualPortManager->outputs()) ownPorts.insert(output->uniqueID());
        for (const auto& input : virtualPortManager->inputs()) ownPorts.insert(input->uniqueID());
    }
    auto* interceptor = gateway_->interceptor();
    if (!interceptor) return;
    std::set<std::uint32_t> present;
    for (const auto& destination : midiManager.destinations()) present.insert(destination.endpointRef);
    for (const std::uint32_t ref : interceptor->tappedDestinations())
        if (!present.contains(ref)) {
            MIDIDestinationInfo gone;
            gone.endpointRef = ref;
            interceptor->untapDestination(gone);
        }
    // Both calls do nothing when the destination is already in the wanted
    // state, so they stand in for a look at the tapped set.
    for (const auto& destination : midiManager.destinations()) {
        if (state->selectedListenerDestinations().contains(destination.uniqueID) &&
            !ownPorts.contains(destination.uniqueID)) {
            interceptor->tapDestination(destination);
        } else {
            interceptor->untapDestination(destination);
        }
    }
    // The table takes the watched own inputs from the virtual-input feed; the
    // loop detector hears every own input as a listened destination too, or a
    // loop through the application's own ports would never be seen. (The
    // table drops that second copy: "Virtual Input 1 →" is no name it allows.)
    auto* own = dynamic_cast<MIDIInterceptor*>(interceptor);
    if (!own || !virtualPortManager) return;
    for (const auto& input : std::vector(virtualPortManager->inputs())) {
        if (systemMapState_ && !gateway_->mutedEndpoints().contains(input->name())) {
            own->tapOwnInput(input);
        } else {
            own->untapOwnInput(*input);
        }
    }
}

void ActivityTabRuntime::handleIncomingBatch(const std::vector<MessagePtr>& batch, const MIDIManager& midiManager) {
    // While the window is wholly hidden, traffic is dropped here, not queued.
    if (!isRunning_ || watchesLoopsOnly_ || RenderGate::isMainWindowOccluded.load(std::memory_order_relaxed)) return;
    auto narrowed = filterToAllowedEndpoints(batch, midiManager);
    // The virtual-input feed bypasses the gateway: what the loop detector
    // muted stays out of the monitor here too.
    if (const auto& muted = gateway_->mutedEndpoints(); !muted.empty()) {
        std::erase_if(narrowed, [&](const MessagePtr& m) { return muted.contains(m->endpointName().view()); });
    }
    if (narrowed.empty()) return;
    channelActivity_->ingest(newest(narrowed, kTrackerCap));
    const auto shown = nrpnAssembler_->process(narrowed);
    if (!shown.empty()) enqueuePending(shown);
}

std::vector<MessagePtr> ActivityTabRuntime::filterToAllowedEndpoints(const std::vector<MessagePtr>& batch,
                                                                     const MIDIManager& midiManager) {
    const auto state = state_.lock();
    if (!state) return {};
    const auto& allowed = state->allowedEndpointNames(midiManager.sources(), midiManager.destinations());
    if (allowed.empty()) return {};
    std::vector<MessagePtr> kept;
    kept.reserve(batch.size());
    // Names are interned, so one lookup per distinct name is enough.
    EndpointName lastName;
    bool lastAllowed = false;
    for (const auto& message : batch) {
        if (!message) continue;
        const EndpointName name = message->endpointName();
        if (!name) continue;
        if (name != lastName) {
            lastName = name;
            lastAllowed = allowed.contains(name.view());
        }
        if (lastAllowed) kept.push_back(message);
    }
    return kept;
}

void ActivityTabRuntime::enqueuePending(const std::vector<MessagePtr>& batch) {
    const auto state = state_.lock();
    if (!state || batch.empty()) return;
    state->appendPendingBatch(batch);
    if (!wantsTable_) {
        // Nothing drains the queue while the table is hidden: keep only whole
        // newest batches that still hold what the history could show.
        const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(state->history().maxCount(), 0));
        while (!state->pendingMessages().empty() &&
               state->pendingMessageCount() - state->pendingMessages().front().size() >= cap) {
            state->dropOldestPendingBatch();
        }
    }

    if (!wantsDashboard_) {
        state->endpointDashboard().setDashboardVisible(false);
        return;
    }
    const bool capped = batch.size() > kDashboardCap;
    std::vector<MessagePtr> tail;
    if (capped) tail.assign(batch.end() - static_cast<std::ptrdiff_t>(kDashboardCap), batch.end());
    feedDashboards(*state, capped ? tail : batch);
}

void ActivityTabRuntime::feedDashboards(ActivityTabState& state, const std::vector<MessagePtr>& batch) {
    auto& dashboard = state.endpointDashboard();
    if (const auto& perChannel = state.dashboardState()) perChannel->processBatch(batch);
    dashboard.setLowerZone(channelActivity_->detectedLowerZone());
    dashboard.setUpperZone(channelActivity_->detectedUpperZone());
    dashboard.setDashboardVisible(true);
    dashboard.processBatch(batch);
}

void ActivityTabRuntime::handleSkippedNotes(const std::vector<MessagePtr>& notes, const MIDIManager& midiManager) {
    // The table shows a sample of a flood, but the dashboards draw held notes:
    // every note that flood control left out still starts or ends there.
    if (!isRunning_ || watchesLoopsOnly_ || !wantsDashboard_ ||
        RenderGate::isMainWindowOccluded.load(std::memory_order_relaxed))
        return;
    const auto state = state_.lock();
    if (!state) return;
    const auto kept = filterToAllowedEndpoints(notes, midiManager);
    if (!kept.empty()) feedDashboards(*state, kept);
}

void ActivityTabRuntime::refreshDisplay(const MIDIManager& midiManager, bool logToIntake) {
    const auto state = state_.lock();
    if (!wantsTable_ || !state) return;

    // What the MIDI layer dropped before this tab's input read it.
    if (const auto* stream = gateway_->portInputStream()) {
        const auto lost = stream->lostMessageCount();
        if (lost > lostOnInputSeen_) state->addLostOnInput(static_cast<std::int64_t>(lost - lostOnInputSeen_));
        lostOnInputSeen_ = lost;
    }

    // Runs still held are released for the table; the tracker saw their
    // controller messages on arrival and counts them once more here.
    const auto flushed = nrpnAssembler_->flushPending();
    if (!flushed.empty()) {
        enqueuePending(flushed);
        channelActivity_->ingest(flushed);
    }

    const auto lowerZone = channelActivity_->detectedLowerZone();
    const auto upperZone = channelActivity_->detectedUpperZone();
    const bool hadPending = !state->pendingMessages().empty();
    if (hadPending) {
        state->takePendingMessages(drained_);
        std::vector<MessagePtr> accepted;
        for (const auto& batch : drained_) {
            auto passed = state->filter().apply(batch, lowerZone, upperZone);
            accepted.insert(accepted.end(), std::make_move_iterator(passed.begin()),
                            std::make_move_iterator(passed.end()));
        }
        drained_.clear();
        // One append for the whole tick: the history copies its list on each.
        if (!accepted.empty()) {
            const auto before = state->history().messages().size();
            state->history().append(accepted);
            state->addDroppedOverCapacity(static_cast<std::int64_t>(before + accepted.size()) -
                                          static_cast<std::int64_t>(state->history().messages().size()));
            if (logToIntake) {
                for (const auto& message : accepted) ActivityIntakeLog::pushMessage(*message);
            }
        }
    }
    if (!hadPending && !state->needsDisplayRefresh()) return;

    if (state->needsDisplayRefresh()) {
        state->history().retainMatching(state->retainedEndpointNames(midiManager.sources(), midiManager.destinations()),
                                        state->filter(), lowerZone, upperZone);
        state->setNeedsDisplayRefresh(false);
    }
    // Rows left the history (for newer ones, or filtered out): so may a
    // departed sender's last ones.
    state->trimDepartedEndpointNames();
    state->publishDisplayedMessages();
}

}  // namespace qv
