#include "Quorvane/midi/MIDIGateway.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/PortInputStream.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/clock/HostClock.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

constexpr std::string_view kUnknownEndpoint = "Unknown";

double elapsedMillis(clock::HostTime now, clock::HostTime since) {
    if (now <= since) return 0.0;
    // The timebase is read once per process.
    static const clock::Timebase base = clock::timebase();
    const double nanos = static_cast<double>(now - since) * base.numer / base.denom;
    return nanos / 1e6;
}

}  // namespace

std::shared_ptr<MIDIGateway> MIDIGateway::create() {
    return create(Options{});
}

std::shared_ptr<MIDIGateway> MIDIGateway::create(Options options) {
    return std::shared_ptr<MIDIGateway>(new MIDIGateway(std::move(options)));
}

MIDIGateway::MIDIGateway(Options options) : options_(std::move(options)) {}

// Owners stop the gateway; a gateway dropped while started still gives its
// port and relay connection back.
MIDIGateway::~MIDIGateway() {
    stop();
}

DiagnosticLog& MIDIGateway::log() const {
    return options_.log ? *options_.log : DiagnosticLog::shared();
}

void MIDIGateway::start(std::uint32_t clientRef) {
    if (isStarted_) return;
    isStarted_ = true;
    floodState_.clear();
    floodingEndpoints_.clear();
    mutedEndpoints_.clear();
    batchCounter_ = 0;

    std::weak_ptr<MIDIGateway> weak = weak_from_this();
    portInputStream_ = PortInputStream::create(clientRef, options_.backend);
    portInputStream_->setMessageHandler(
        [weak](std::vector<MessagePtr> batch) { fanOut(weak, Road::sources, std::move(batch)); });
    portInputStream_->start();

    // By default the listener road is the driver relay's, or the back end's
    // own where it listens itself (ALSA); tests inject their own.
    interceptor_ =
        options_.interceptorFactory ? options_.interceptorFactory() : MIDIInterceptor::create(options_.backend);
    if (interceptor_) {
        interceptor_->setOnMessages(
            [weak](std::vector<MessagePtr> batch) { fanOut(weak, Road::listeners, std::move(batch)); });
        // A listener's timer that comes before the sources' drain lets it
        // run first: judged alone, a loop's destination side matches nothing,
        // and its catch waits for the next pass.
        if (auto* listener = dynamic_cast<MIDIInterceptor*>(interceptor_.get()))
            listener->setBeforeTimerFlush([weak] {
                const auto self = weak.lock();
                return self && self->portInputStream_ && self->portInputStream_->drain();
            });
        interceptor_->start();
    }
    patient_ = false;  // both inputs start eager
    applyPatience();
}

void MIDIGateway::applyPatience() {
    const auto whole = [](const std::map<std::string, Subscription>& subscribers) {
        return std::all_of(subscribers.begin(), subscribers.end(), [](const auto& s) { return s.second.wholeTraffic; });
    };
    // With none at all, whoever subscribes first is not kept waiting.
    const bool patient = !(sourceSubscribers_.empty() && listenerSubscribers_.empty()) && whole(sourceSubscribers_) &&
                         whole(listenerSubscribers_);
    if (std::exchange(patient_, patient) == patient) return;
    if (portInputStream_) portInputStream_->setPatient(patient);
    if (interceptor_) interceptor_->setPatient(patient);
}

void MIDIGateway::stop() {
    if (!isStarted_) return;
    isStarted_ = false;
    if (auto stream = std::exchange(portInputStream_, nullptr)) stream->stop();
    if (auto interceptor = std::exchange(interceptor_, nullptr)) interceptor->stop();
    floodState_.clear();
    floodingEndpoints_.clear();
    mutedEndpoints_.clear();
}

void MIDIGateway::unmute(const std::string& endpointName) {
    mutedEndpoints_.erase(endpointName);
    floodingEndpoints_.erase(endpointName);
    floodState_.erase(endpointName);
}

void MIDIGateway::clearFloodState() {
    floodState_.clear();
    floodingEndpoints_.clear();
}

void MIDIGateway::fanOut(const std::weak_ptr<MIDIGateway>& weak, Road road, std::vector<MessagePtr> batch) {
    if (!runtime::RunLoop::isMainThread()) {
        std::fputs("Quorvane/MIDIGateway: a batch was delivered off the main thread\n", stderr);
        std::abort();
    }
    auto self = weak.lock();
    if (!self) return;
    // Subscribers come and go through the maps themselves: each pass looks.
    self->applyPatience();
    if (RenderGate::isMainWindowOccluded.load()) return;
    auto& subscribers = road == Road::sources ? self->sourceSubscribers_ : self->listenerSubscribers_;
    if (subscribers.empty()) return;  // not counted: flood state stays as it was
    struct Pass {
        std::optional<std::uint64_t>& time;
        bool began;
        ~Pass() {
            if (began) time.reset();
        }
    } pass{self->passTime_, road == Road::sources && !self->passTime_};
    if (pass.began) self->passTime_ = clock::hostTimeNow();

    std::vector<Subscription> snapshot;  // handlers may subscribe or unsubscribe
    snapshot.reserve(subscribers.size());
    bool wantsWhole = false, wantsSampled = false;
    for (const auto& [id, subscription] : subscribers) {
        snapshot.push_back(subscription);
        wantsWhole = wantsWhole || subscription.wholeTraffic;
        wantsSampled = wantsSampled || !subscription.wholeTraffic;
    }
    // Flood control samples the views' share by the mutes the pass began
    // with, though it runs after the loop watch has judged the pass.
    NameSet mutedAtStart;
    if (wantsSampled) mutedAtStart = self->mutedEndpoints_;
    // Those that take the whole traffic (the loop watch) first: a loop is
    // judged as soon as both sides of a pass are in.
    if (wantsWhole) {
        const auto& muted = self->mutedEndpoints_;
        std::vector<MessagePtr> unmuted;
        if (!muted.empty()) {
            unmuted.reserve(batch.size());
            // Looked up once per run of one endpoint's messages (a drain gathers them so).
            EndpointName last;
            bool lastMuted = false, any = false;
            for (const auto& message : batch) {
                if (!any || !message->hasEndpointName(last)) {
                    last = message->endpointName();
                    lastMuted = muted.contains(last.view());
                    any = true;
                }
                if (!lastMuted) unmuted.push_back(message);
            }
        }
        const auto& whole = muted.empty() ? batch : unmuted;
        if (!whole.empty())
            for (const auto& subscription : snapshot)
                if (subscription.wholeTraffic && subscription.handler) subscription.handler(whole);
    }
    // Flood control samples for the others alone: with none, it is not run
    // (and its state stays as it was).
    if (!wantsSampled) {
        if (road == Road::sources) flushListener(*self);
        return;
    }
    auto toViews = [gateway = self.get(), snapshot = std::move(snapshot), batch = std::move(batch),
                    muted = std::move(mutedAtStart)]() mutable {
        const auto result = gateway->applyFloodControl(std::move(batch), muted);
        const std::int64_t skipped = gateway->floodSkipped_;
        const auto skippedNotes = std::move(gateway->floodSkippedNotes_);
        for (const auto& subscription : snapshot) {
            if (subscription.wholeTraffic || result.empty()) continue;
            if (skipped > 0 && subscription.skipped) subscription.skipped(skipped);
            if (subscription.handler) subscription.handler(result);
            if (!skippedNotes.empty() && subscription.skippedNotes) subscription.skippedNotes(skippedNotes);
        }
    };
    if (road == Road::listeners) {
        // In a source pass the views take the destinations' rows after the sources' own.
        if (self->holdingListenerViews_) {
            self->heldListenerViews_ = std::move(toViews);
        } else {
            toViews();
        }
        return;
    }
    flushListener(*self);
    toViews();
    if (self->heldListenerViews_) std::exchange(self->heldListenerViews_, nullptr)();
}

void MIDIGateway::flushListener(MIDIGateway& self) {
    // What reached a destination in the moment a source sent it is judged in
    // the same pass: a loop's two sides are heard a pass apart otherwise, and
    // the two timers drift. Both sides reach the loop watch before any view
    // takes its rows: the views' share of the destinations waits for the
    // sources' own.
    auto* listener = dynamic_cast<MIDIInterceptor*>(self.interceptor_.get());
    if (!listener) return;
    self.holdingListenerViews_ = true;
    struct Release {
        bool& holding;
        ~Release() { holding = false; }
    } release{self.holdingListenerViews_};
    listener->flush();
}

std::vector<MessagePtr> MIDIGateway::applyFloodControl(std::vector<MessagePtr> batch, const NameSet& muted) {
    floodSkipped_ = 0;
    floodSkippedNotes_.clear();
    if (!muted.empty()) {
        bool allMuted = true;
        for (const auto& message : batch) {
            // Here alone a nameless message counts under the empty name.
            if (!muted.contains(message->endpointName().view())) {
                allMuted = false;
                break;
            }
        }
        if (allMuted) return {};
    }

    ++batchCounter_;
    const clock::HostTime now = clock::hostTimeNow();

    // Groups in order of first appearance; names are interned, so a handle
    // comparison finds the group.
    struct Group {
        EndpointName name;
        std::vector<MessagePtr> messages;
    };
    std::vector<Group> groups;
    // Nameless messages count under "Unknown": one group with an endpoint of
    // that name, not a second group drawing on the same flood state.
    std::optional<EndpointName> unknown;
    for (auto& message : batch) {
        EndpointName name = message->endpointName();
        if (!name) {
            if (!unknown) unknown.emplace(kUnknownEndpoint);
            name = *unknown;
        }
        Group* group = nullptr;
        for (auto& g : groups) {
            if (g.name == name) {
                group = &g;
                break;
            }
        }
        if (!group) group = &groups.emplace_back(Group{name, {}});
        group->messages.push_back(std::move(message));
    }

    std::vector<MessagePtr> result;
    result.reserve(batch.size());
    for (auto& group : groups) {
        const std::string_view name = group.name.view();
        const auto count = static_cast<std::int64_t>(group.messages.size());
        if (muted.contains(name)) {
            log().logMutedDrop(name, count);
            continue;
        }
        // The name is copied only when an endpoint is first seen.
        auto found = floodState_.find(name);
        if (found == floodState_.end()) {
            found = floodState_.emplace(std::string(name), FloodEndpointState{}).first;
            found->second.windowStart = clock::hostTimeNow();
        }
        FloodEndpointState& state = found->second;

        if (elapsedMillis(now, state.windowStart) >= kFloodWindowMillis) {
            const bool busy = state.messageCount >= kFloodThreshold;
            if (state.isFlooding) {
                if (busy) {
                    state.clearCount = 0;
                } else if (++state.clearCount >= kWindowsToLeave) {
                    state.isFlooding = false;
                    floodingEndpoints_.erase(found->first);
                    log().logFloodMode(found->first, false, state.messageCount);
                    state.clearCount = 0;
                }
            } else if (busy) {
                if (++state.sustainCount >= kWindowsToEnter) {
                    state.isFlooding = true;
                    floodingEndpoints_.insert(found->first);
                    log().logFloodMode(found->first, true, state.messageCount);
                    state.sustainCount = 0;
                }
            } else {
                state.sustainCount = 0;
            }
            state.windowStart = now;
            state.messageCount = 0;
        }
        state.messageCount += count;

        if (state.isFlooding) {
            result.push_back(std::move(group.messages.front()));
            floodSkipped_ += count - 1;
            for (auto at = group.messages.begin() + 1; at != group.messages.end(); ++at) {
                const auto* voice = dynamic_cast<const VoiceMessage*>(at->get());
                const auto kind = voice ? voice->statusByte() & 0xF0 : 0;
                if (kind == 0x80 || kind == 0x90) floodSkippedNotes_.push_back(std::move(*at));
            }
            state.lastSampledBatch = batchCounter_;
        } else {
            for (auto& message : group.messages) result.push_back(std::move(message));
        }
    }
    forgetSilentEndpoints(now);
    return result;
}

// A sender silent for as long as leaving flood mode takes has nothing left to
// judge: its next message starts afresh. Forgetting it keeps the map to the
// senders still playing, so programs that come and go do not grow it for ever.
void MIDIGateway::forgetSilentEndpoints(clock::HostTime now) {
    if (elapsedMillis(now, lastForgetSweep_) < kFloodWindowMillis) return;
    lastForgetSweep_ = now;
    constexpr double kSilenceMillis = kFloodWindowMillis * kWindowsToLeave;
    for (auto at = floodState_.begin(); at != floodState_.end();) {
        if (elapsedMillis(now, at->second.windowStart) < kSilenceMillis) {
            ++at;
            continue;
        }
        if (at->second.isFlooding) {
            floodingEndpoints_.erase(at->first);
            log().logFloodMode(at->first, false, 0);
        }
        at = floodState_.erase(at);
    }
}

}  // namespace qv
