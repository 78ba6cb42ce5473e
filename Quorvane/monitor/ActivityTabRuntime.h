// ActivityTabRuntime: the live monitor pipeline of one activity tab. It owns
// a gateway of its own, connects and taps exactly the tab's selection, keeps
// the messages of the allowed endpoints, feeds the newest 1000 of each batch
// to the channel tracker, the whole batch to the NRPN assembler, queues the
// result for the table and feeds the dashboard at once. The 10 Hz display
// tick (refreshDisplay) filters the queue into the tab's history. On request
// it also runs a route-radar session on its gateway.
//
// Main thread only; the state owns the runtime, the runtime points back weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/systemmap/SystemMapLog.h"
#include "QuorvaneCore/Message.h"

namespace qv {

class ActivityTabState;
class ChannelActivityTracker;
class MIDIManager;
class NRPNAssembler;
class SystemMapState;
class VirtualPortManager;

class ActivityTabRuntime : public std::enable_shared_from_this<ActivityTabRuntime> {
    struct Token {};

public:
    static constexpr std::size_t kTrackerCap = 1000;    // newest messages of a batch for the tracker
    static constexpr std::size_t kDashboardCap = 1000;  // ... and for the dashboard
    static constexpr const char* kSubscriptionPrefix = "activity-tab-";

    // What every runtime of the process builds on: its gateway's MIDI back
    // end, interceptor factory and diagnostic log (also the assembler's and
    // the tracker's), and where a radar session writes. Read when a runtime
    // is made; tests point it at the built-in server and a relay stand-in.
    struct Settings {
        MIDIGateway::Options gateway;
        SystemMapLogPaths radarLogs;
    };
    static void setSettings(Settings settings);
    static Settings settings();

    static std::shared_ptr<ActivityTabRuntime> create();
    explicit ActivityTabRuntime(Token);
    // Releasing stops nothing: the owner calls stop first.
    ~ActivityTabRuntime();
    ActivityTabRuntime(const ActivityTabRuntime&) = delete;
    ActivityTabRuntime& operator=(const ActivityTabRuntime&) = delete;

    void setState(std::weak_ptr<ActivityTabState> state) { state_ = std::move(state); }

    // Starts the gateway and subscribes, or, while running, brings the radar
    // in line and re-applies the selection.
    void start(const std::shared_ptr<MIDIManager>& midiManager,
               const std::shared_ptr<VirtualPortManager>& virtualPortManager);
    // Ends the radar, the decay timer, held NRPN runs, the subscriptions and
    // the gateway; the tab's traffic and the tracker's values stay.
    void stop();
    // Connects, disconnects, taps and untaps so that the gateway monitors
    // exactly the tab's selection. Own virtual ports are never tapped.
    void applySelection(const MIDIManager& midiManager, const VirtualPortManager* virtualPortManager);
    // The gateway's handler for both roads, and the own virtual inputs' feed.
    void handleIncomingBatch(const std::vector<MessagePtr>& batch, const MIDIManager& midiManager);
    // The messages of the batch from allowed endpoints, in order.
    std::vector<MessagePtr> filterToAllowedEndpoints(const std::vector<MessagePtr>& batch,
                                                     const MIDIManager& midiManager);
    // Queues the batch for the table and feeds the dashboard.
    void enqueuePending(const std::vector<MessagePtr>& batch);
    void feedDashboards(ActivityTabState& state, const std::vector<MessagePtr>& batch);
    // The notes flood control left out of a batch: to the dashboards alone.
    void handleSkippedNotes(const std::vector<MessagePtr>& notes, const MIDIManager& midiManager);
    // The display tick: pending batches through the filter into the history,
    // a re-filter when asked, then the history is published.
    void refreshDisplay(const MIDIManager& midiManager, bool logToIntake);

    const std::shared_ptr<MIDIGateway>& gateway() const { return gateway_; }
    ChannelActivityTracker& channelActivity() const { return *channelActivity_; }
    NRPNAssembler& nrpnAssembler() const { return *nrpnAssembler_; }
    const std::shared_ptr<SystemMapState>& systemMapState() const { return systemMapState_; }
    bool isRunning() const { return isRunning_; }
    bool wantsTable() const { return wantsTable_; }
    void setWantsTable(bool value) { wantsTable_ = value; }
    bool wantsDashboard() const { return wantsDashboard_; }
    void setWantsDashboard(bool value) { wantsDashboard_ = value; }
    bool wantsRadar() const { return wantsRadar_; }
    void setWantsRadar(bool value) { wantsRadar_ = value; }
    // Behind a studio the runtime only watches for loops: the traffic goes to
    // the loop watch alone, not to the tab's queue, tracker or dashboards.
    // Its table's subscriptions leave the gateway meanwhile, so what only the
    // loop watch needs is not also sampled for a table nobody sees.
    bool watchesLoopsOnly() const { return watchesLoopsOnly_; }
    void setWatchesLoopsOnly(bool value);
    const std::string& subscriptionID() const { return subscriptionID_; }

private:
    void radarStep(const std::shared_ptr<MIDIManager>& midiManager,
                   const std::shared_ptr<VirtualPortManager>& virtualPortManager);
    // The table's two subscriptions on the gateway while running, unless only watching for loops.
    void applyTableSubscriptions();

    const Settings settings_;
    const std::shared_ptr<MIDIGateway> gateway_;
    const std::shared_ptr<ChannelActivityTracker> channelActivity_;
    const std::shared_ptr<NRPNAssembler> nrpnAssembler_;
    std::shared_ptr<SystemMapState> systemMapState_;
    bool isRunning_ = false;
    std::uint64_t lostOnInputSeen_ = 0;  // of the gateway's input stream
    bool wantsTable_ = true;
    bool wantsDashboard_ = true;
    bool wantsRadar_ = true;
    bool watchesLoopsOnly_ = false;
    std::weak_ptr<ActivityTabState> state_;
    const std::string subscriptionID_;
    MIDIGateway::Subscription tableSubscription_;  // made at start, on both roads
    // The drained queue, kept between ticks for its storage.
    std::vector<std::vector<MessagePtr>> drained_;
};

}  // namespace qv
