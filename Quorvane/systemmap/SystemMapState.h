// SystemMapState: the model behind the route radar and the feedback-loop
// detector of one monitoring tab. It hears every batch that the tab's gateway
// takes from sources (the 1/30 s input drain) and every batch that other
// programs send to listened destinations (the 0.1 s interceptor flush), under
// the subscriber key "radar". From them it keeps per endpoint and per route a
// live record (rates, channels, last messages, heat, particles), and when one
// message comes back to a destination 100 times within 250 ms from a source
// that fires it rapidly, and the path from the destination back to that
// source is known to close (seen the other way too, or carried by this
// program), it confirms a loop, mutes and disconnects both ends, and
// reconnects them every 30 s until the loop is gone or dismissed. Repeats
// alone prove nothing: a bus that echoes its input, a dense controller, a
// sender's resends and a drum roll all repeat without multiplying.
//
// Everything runs on the main thread: the gateway's fan-out, the decay (1/30 s)
// and rate (1 s) timers, the 30 s reconnect timer and the views' actions.
// While sources play, the decay tick runs in the input drain's pass, which
// comes as often, and its timer waits: the watch wakes the thread once. The
// handlers and ticks write plain work copies; the rate tick publishes them to
// the observed maps once a second. Log lines go to the loop and radar logs
// through the log queue of SystemMapLog.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Quorvane/systemmap/SystemMapLog.h"
#include "Quorvane/systemmap/SystemMapTypes.h"
#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class AppendOnlyLogFile;
class MIDIGateway;
class MIDIManager;
class MIDIMessageFilter;
class VirtualPortManager;
class VoiceMessage;
namespace systemmap {
class RunNames;
struct RepeatedVoices;
}  // namespace systemmap

class SystemMapState : public std::enable_shared_from_this<SystemMapState> {
public:
    static constexpr std::int64_t kBudgetPerSecond = 500;        // messages per side and rate tick
    static constexpr double kMatchMillis = 5.0;                  // same message on two endpoints
    static constexpr double kRecentMillis = 10.0;                // sourceRecent entries live this long
    static constexpr double kArrivalMillis = 20.0;               // sourceLastArrival entries
    static constexpr std::int64_t kFastCorrelationCount = 100;   // repetitions that confirm a loop
    static constexpr double kFastCorrelationWindowMillis = 250;  // ... within this window
    static constexpr double kSpentWindowMillis = 1000;           // a window this old is dropped by the rate tick
    static constexpr double kHoldSeconds = 10.0;
    static constexpr double kDismissSeconds = 3600.0;
    static constexpr double kParticleLifetime = 1.5;
    static constexpr double kChannelSilenceMillis = 1000.0;
    static constexpr std::size_t kMaxParticles = 50;
    static constexpr std::size_t kMaxRecentSources = 5;
    static constexpr double kDecayInterval = 1.0 / 30.0;
    static constexpr double kRateInterval = 1.0;
    static constexpr double kReconnectInterval = 30.0;
    static constexpr const char* kSubscriberKey = "radar";

    using ActivityMap = std::map<std::string, EndpointActivity>;
    using RouteMap = std::unordered_map<RouteKey, RouteState>;
    using CountMap = std::map<std::string, std::int64_t>;
    using RouteCountMap = std::unordered_map<RouteKey, std::int64_t>;
    using RecentMap = std::unordered_map<MessageHash, std::vector<SourceEntry>>;
    using WindowMap = std::unordered_map<RouteHashKey, CorrelationWindow>;
    using ArrivalMap = std::unordered_map<SourceHashKey, clock::HostTime>;
    using LoopTimes = std::map<std::string, double>;  // loop key -> media seconds

    // An idle state; nothing runs until startSession.
    static std::shared_ptr<SystemMapState> create(std::shared_ptr<MIDIManager> midiManager,
                                                  std::shared_ptr<VirtualPortManager> virtualPortManager,
                                                  std::shared_ptr<MIDIGateway> gateway,
                                                  SystemMapLogPaths logPaths = {});
    ~SystemMapState();
    SystemMapState(const SystemMapState&) = delete;
    SystemMapState& operator=(const SystemMapState&) = delete;

    // --- session --------------------------------------------------------------
    // Logs the session lines, subscribes under "radar", connects and taps every
    // endpoint listed now, seeds their activities and starts both timers.
    // Nothing while running.
    void startSession();
    // Stops the timers, unsubscribes, empties everything but dismissedLoops and
    // the gateway's mutes; disconnects nothing. Nothing while idle.
    void stopSession();

    // --- the program's own half of a loop ------------------------------------------
    // Whether this program passes what it reads from the endpoint named
    // `from` on to the one named `to` (a studio's MIDI In and MIDI Out). The
    // watch hears both ends of a route but not which way it runs; a route
    // whose destination this program feeds back into its source is a loop.
    using CarriesTraffic = std::function<bool(const std::string& from, const std::string& to)>;
    // Unset: from any of the program's own virtual inputs to any of its own
    // virtual outputs, which only this program writes.
    void setCarriesTraffic(CarriesTraffic carries) { carriesTraffic_ = std::move(carries); }
    bool carriesTraffic(const std::string& from, const std::string& to) const;
    bool hasCarriesTraffic() const { return static_cast<bool>(carriesTraffic_); }
    // Stops this program passing what it reads from `from` on to `to`, and
    // says what it switched off; called once for each loop confirmed through
    // the program. Unset: nothing is switched off.
    using StopCarrying = std::function<std::vector<std::string>(const std::string& from, const std::string& to)>;
    void setStopCarrying(StopCarrying stop) { stopCarrying_ = std::move(stop); }
    // What this program switched off so that the loop no longer runs through
    // it ("MIDI Out of “Rig”"), by loop key; a loop without an entry runs
    // outside the program, which only stopped listening to its ends.
    const std::map<std::string, std::vector<std::string>>& stoppedLoops() const { return stoppedLoops_; }

    // --- traffic (the gateway's "radar" subscriptions) ---------------------------
    void handleSourceMessage(const std::vector<MessagePtr>& batch);
    void handleDestinationMessage(const std::vector<MessagePtr>& batch);

    // --- ticks (the decay and rate timers call these) -----------------------------
    // `ticks`: how many decay intervals it stands for (heat fades by each);
    // passes a tenth of a second apart stand for three.
    void decayTick(int ticks = 1);
    void rateTick();

    // --- loop actions -----------------------------------------------------------
    // Records the loop source → destination, mutes and disconnects both names;
    // where this program carries the destination's traffic back to the
    // source, stops it doing so (the loop would go on otherwise).
    void confirmLoop(const std::string& sourceName, const std::string& destName, double rate);
    // Forgets the loop for an hour; unmutes and reconnects its endpoints.
    void dismissLoop(const LoopPath& loop);
    // Clears loop tracking and counters; unmutes and reconnects what was muted.
    void resumeTracking();

    // --- logs ---------------------------------------------------------------------
    // "[<media seconds %.3f>] text\n" to the file, written asynchronously.
    void logLine(const std::string& text, SystemMapLogFile file);
    // The same, stamped `at` (media seconds) rather than now.
    void logLineAt(double at, const std::string& text, SystemMapLogFile file);
    // Queues finished text as it stands.
    void appendLog(std::string text, SystemMapLogFile file);

    // --- chips ----------------------------------------------------------------------
    static AnimatedParticle::ChipConfig chipConfig(const VoiceMessage& message);
    // "C4" for 60, "C-1" for 0, "G9" for 127.
    static std::string noteName(std::uint8_t note);

    // --- fields -----------------------------------------------------------------------
    const std::shared_ptr<MIDIManager>& midiManager() const { return midiManager_; }
    const std::shared_ptr<VirtualPortManager>& virtualPortManager() const { return virtualPortManager_; }
    const std::shared_ptr<MIDIGateway>& gateway() const { return gateway_; }
    const MIDIMessageFilter& filter() const { return *filter_; }

    const ActivityMap& sourceActivities() const { return sourceActivities_.get(); }
    const ActivityMap& destActivities() const { return destActivities_.get(); }
    const RouteMap& routes() const { return routes_.get(); }
    const std::vector<AnimatedParticle>& particles() const { return particles_.get(); }
    const ActivityMap& workSourceActivities() const { return workSourceActivities_; }
    const ActivityMap& workDestActivities() const { return workDestActivities_; }
    const RouteMap& workRoutes() const { return workRoutes_; }
    const std::vector<LoopPath>& detectedLoops() const { return detectedLoops_.get(); }
    const std::set<std::string>& loopEndpoints() const { return loopEndpoints_.get(); }
    bool isRunning() const { return isRunning_.get(); }
    const CountMap& sourceMessageCounts() const { return sourceMessageCounts_.get(); }
    const CountMap& destMessageCounts() const { return destMessageCounts_.get(); }
    const RouteCountMap& routeMessageCounts() const { return routeMessageCounts_.get(); }
    const RecentMap& sourceRecent() const { return sourceRecent_.get(); }
    const WindowMap& routeCorrelationWindow() const { return routeCorrelationWindow_.get(); }
    const ArrivalMap& sourceLastArrival() const { return sourceLastArrival_.get(); }
    const std::unordered_set<SourceHashKey>& rapidFireHashes() const { return rapidFireHashes_.get(); }
    const LoopTimes& loopLastSeenAt() const { return loopLastSeenAt_.get(); }
    const std::vector<LoopPath>& heldLoops() const { return heldLoops_.get(); }
    const LoopTimes& dismissedLoops() const { return dismissedLoops_.get(); }
    std::int64_t totalSourceThisSecond() const { return totalSourceThisSecond_.get(); }
    std::int64_t totalDestThisSecond() const { return totalDestThisSecond_.get(); }
    const std::optional<runtime::TimerId>& decayTimer() const { return decayTimer_.get(); }
    const std::optional<runtime::TimerId>& rateTimer() const { return rateTimer_.get(); }
    const std::optional<runtime::TimerId>& reconnectTimer() const { return reconnectTimer_.get(); }
    bool needsDecay() const { return needsDecay_.get(); }

    // The observed fields. Observers run on the main thread after each write
    // that notifies (every write of the maps marked so, else only a change).
    enum class Field {
        sourceActivities,  // every write
        destActivities,    // every write
        routes,            // every write
        particles,         // every write
        detectedLoops,
        loopEndpoints,
        isRunning,
        sourceMessageCounts,
        destMessageCounts,
        routeMessageCounts,
        sourceRecent,            // every write
        routeCorrelationWindow,  // every write
        sourceLastArrival,
        rapidFireHashes,
        loopLastSeenAt,
        heldLoops,
        dismissedLoops,
        totalSourceThisSecond,
        totalDestThisSecond,
        decayTimer,
        rateTimer,
        reconnectTimer,
        needsDecay,
    };
    [[nodiscard]] Subscription observe(Field field, std::function<void()> onChange);

private:
    SystemMapState(std::shared_ptr<MIDIManager> midiManager, std::shared_ptr<VirtualPortManager> virtualPortManager,
                   std::shared_ptr<MIDIGateway> gateway, const SystemMapLogPaths& logPaths);

    struct DestBatch;
    // Counts the batch per endpoint and into the side's second, and names
    // its messages (`names`: the side's); null when that passes the budget
    // (said once a second, as it is crossed), with the batch's repeated
    // voice messages in `repeats` instead.
    const std::vector<const std::string*>* withinBudget(const std::vector<MessagePtr>& batch,
                                                        systemmap::RunNames& names, Observable<CountMap>& counts,
                                                        Observable<std::int64_t>& total, const char* side,
                                                        systemmap::RepeatedVoices& repeats);
    // `repeats`: how many copies of the message the batch brought (more than
    // one only for the repeats counted over the budget). Both say whether a
    // route went to confirmLoop, which may have changed any of the maps.
    bool correlateAtDestination(DestBatch& batch, const VoiceMessage& message, const std::string& destName,
                                std::int64_t repeats = 1);
    bool fastLoopPath(DestBatch& batch, const RouteKey& route, const MessageHash& hash, std::int64_t repeats);
    // The count that led to a confirmation: its line is written with the
    // confirmation's own, after the loop was stopped, at the moment it was reached.
    struct ThresholdReached {
        double at = 0;  // media seconds
        MessageHash hash;
        std::int64_t count = 0;
    };
    void confirmLoop(const std::string& sourceName, const std::string& destName, double rate,
                     const ThresholdReached* reached);
    // The route's destination gets back to its source: the same message was
    // counted the other way in a live window, or this program carries it.
    bool pathComesBack(const DestBatch& batch, const RouteKey& route, const MessageHash& hash) const;
    // What an over-budget batch's repeats tell of a loop.
    void countSourceRepeats(const systemmap::RepeatedVoices& repeated, clock::HostTime batchTime);
    void countDestinationRepeats(const systemmap::RepeatedVoices& repeated, clock::HostTime time);
    // Runs `handle` on a batch at `time` whose fields change in place.
    template <typename Handle>
    void withDestBatch(clock::HostTime time, Handle&& handle);
    using NameSet = std::set<std::string, std::less<>>;
    void disconnectEndpoints(const NameSet& names);
    void reconnectEndpoints(const NameSet& names);
    void startAutoReconnectTimer();
    void autoReconnectTick();
    // Sets needsDecay; a parked decay timer wakes on its pace.
    void markNeedsDecay();
    // The decay tick rides the source drain's pass while traffic flows (a
    // timer of its own would wake the main thread once more per pass): it
    // runs here when its interval is nearly up, and its timer waits for a
    // pass that does not come.
    void decayWithSourcePass();
    // The decay intervals since the last tick, rounded, at least one.
    int decayTicksSince(clock::HostTime now) const;
    void cancelTimer(Observable<std::optional<runtime::TimerId>>& timer);
    // A handler set a channel of an endpoint active at `time`.
    void noteActiveChannels(clock::HostTime time) {
        if (!oldestActiveChannels_ || time < *oldestActiveChannels_) oldestActiveChannels_ = time;
    }
    const std::shared_ptr<AppendOnlyLogFile>& fileFor(SystemMapLogFile file) const;

    // Constants.
    const std::shared_ptr<MIDIManager> midiManager_;
    const std::shared_ptr<VirtualPortManager> virtualPortManager_;
    const std::shared_ptr<MIDIGateway> gateway_;
    const std::unique_ptr<MIDIMessageFilter> filter_;

    BasicObservable<ActivityMap, true> sourceActivities_;
    BasicObservable<ActivityMap, true> destActivities_;
    BasicObservable<RouteMap, true> routes_;
    ObservableList<AnimatedParticle> particles_;
    ActivityMap workSourceActivities_;
    ActivityMap workDestActivities_;
    RouteMap workRoutes_;
    Observable<std::vector<LoopPath>> detectedLoops_;
    Observable<std::set<std::string>> loopEndpoints_;
    Observable<bool> isRunning_{false};
    Observable<CountMap> sourceMessageCounts_;
    Observable<CountMap> destMessageCounts_;
    Observable<RouteCountMap> routeMessageCounts_;
    BasicObservable<RecentMap, true> sourceRecent_;
    BasicObservable<WindowMap, true> routeCorrelationWindow_;
    Observable<ArrivalMap> sourceLastArrival_;
    Observable<std::unordered_set<SourceHashKey>> rapidFireHashes_;
    Observable<LoopTimes> loopLastSeenAt_;
    Observable<std::vector<LoopPath>> heldLoops_;
    Observable<LoopTimes> dismissedLoops_;
    Observable<std::int64_t> totalSourceThisSecond_{0};
    Observable<std::int64_t> totalDestThisSecond_{0};
    Observable<std::optional<runtime::TimerId>> decayTimer_;
    Observable<std::optional<runtime::TimerId>> rateTimer_;
    Observable<std::optional<runtime::TimerId>> reconnectTimer_;
    Observable<bool> needsDecay_{false};
    bool decayTimerParked_ = false;  // set but asleep until something needs decay
    clock::HostTime lastDecay_ = 0;  // the last decay tick, or the session's start
    // No endpoint had an active channel last before this (none: no endpoint
    // has one), so the decay tick looks through the activities only once
    // one may have been silent long enough; it may be older than the truth.
    std::optional<clock::HostTime> oldestActiveChannels_;

    // Each side's endpoint names, made once per endpoint.
    std::unique_ptr<systemmap::RunNames> sourceNames_;
    std::unique_ptr<systemmap::RunNames> destinationNames_;
    // Looked-up keys, filled in place: a lookup copies no name.
    SourceHashKey sourceKey_;
    RouteKey routeKey_;
    RouteHashKey windowKey_;  // the same for a route's window
    RouteKey lastRoute_;      // the route a destination batch counted last (DestBatch)
    // Nodes the decay tick dropped, for the next new entries.
    std::vector<ArrivalMap::node_type> spareArrivals_;
    std::vector<RecentMap::node_type> spareRecent_;
    std::vector<WindowMap::node_type> spareWindows_;  // and the rate tick, of spent windows
    std::vector<std::unordered_set<SourceHashKey>::node_type> spareRapidFire_;
    std::vector<std::string> spareNames_;  // of dropped recent entries and particles

    CarriesTraffic carriesTraffic_;
    StopCarrying stopCarrying_;
    std::map<std::string, std::vector<std::string>> stoppedLoops_;
    std::shared_ptr<runtime::RunLoop> mainLoop_;
    std::shared_ptr<AppendOnlyLogFile> loopLog_;
    std::shared_ptr<AppendOnlyLogFile> radarLog_;
};

}  // namespace qv
