// KSMIDIEngine: the helper's one contact with MIDI. One client ("kestrul")
// and one input port ("kestrul Input"); connects the sources the shell asks
// for, splits every packet into KSMessage rows, and delivers them by two
// roads: every 0.2 s the main thread drains each source's pending rows through
// its NRPN assembler into its device state; rows of a live source also go at
// once, raw, to the live indicator.
//
// The packet callback runs on a MIDI thread; it only parses and takes the
// engine's lock twice. Everything else, timers included, runs on the main run
// loop. Tasks and timers hold the engine weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "platform/midi/MidiTypes.h"
#include "platform/runtime/RunLoop.h"

namespace qv::midi {
class MidiBackend;
class PacketListView;
}  // namespace qv::midi

namespace qv::kestrul {

class KSDeviceState;
class KSLiveMIDIState;
class KSNRPNAssembler;

// One source or destination as the back end lists it.
struct KSSourceInfo {
    std::string name;           // display name; "Unknown" when unreadable
    std::int32_t uniqueID = 0;  // 0 when unreadable
    std::uint32_t endpointRef = 0;
    bool operator==(const KSSourceInfo&) const = default;
};

// Display name to endpoint. Of several endpoints with one name, the first in
// the back end's order stands for it, so a watched name connects one endpoint.
std::map<std::string, KSSourceInfo> endpointsByName(const std::vector<KSSourceInfo>& endpoints);

class KSMIDIEngine : public std::enable_shared_from_this<KSMIDIEngine> {
    struct Token {};

public:
    static constexpr double kDrainInterval = 0.2;
    static constexpr double kFlushInterval = 0.2;
    // Rows one source may have waiting for the main thread; beyond it the
    // oldest go, so a flooding source cannot grow memory while the main thread is busy.
    static constexpr std::size_t kMaxPendingPerEndpoint = 20'000;

    // The process's engine, over MidiSystem::shared(), made on first use.
    static std::shared_ptr<KSMIDIEngine> shared();
    static std::shared_ptr<KSMIDIEngine> create(std::shared_ptr<midi::MidiBackend> backend);
    KSMIDIEngine(Token, std::shared_ptr<midi::MidiBackend> backend);
    // Main thread. Disposes the client, so no callback runs afterwards.
    ~KSMIDIEngine();
    KSMIDIEngine(const KSMIDIEngine&) = delete;
    KSMIDIEngine& operator=(const KSMIDIEngine&) = delete;

    // Creates the client and the input port; failures are not examined.
    void start();
    std::vector<KSSourceInfo> sources();
    std::vector<KSSourceInfo> destinations();

    // Connects the source for that device state; nothing before start(), nor
    // for a unique ID already connected.
    void connect(const KSSourceInfo& source, const std::shared_ptr<KSDeviceState>& state);
    // The source's rows also go to the live indicator. After connect.
    void markLive(std::uint32_t endpointRef);
    // Forgets every connection; rows already pending stay for the next drain.
    void disconnectAll();
    void drainBuffers();
    void flushAssemblers();

    // MIDI thread: the packet lists of a connected source, its ref as context.
    void handlePacketList(const midi::PacketListView& list, void* context);
    // MIDI thread: any setup change.
    void handleNotification(const midi::Notification& notification);

    void setLiveState(std::shared_ptr<KSLiveMIDIState> state) { liveState_ = std::move(state); }
    const std::shared_ptr<KSLiveMIDIState>& liveState() const { return liveState_; }
    void setOnDevicesChanged(std::function<void()> callback) { onDevicesChanged_ = std::move(callback); }

    midi::ClientRef clientRef() const { return clientRef_; }
    midi::PortRef inputPortRef() const { return inputPortRef_; }
    const std::map<std::int32_t, std::uint32_t>& connectedIDs() const { return connectedIDs_; }
    const std::map<std::uint32_t, std::shared_ptr<KSDeviceState>>& deviceStates() const { return deviceStates_; }
    const std::map<std::uint32_t, std::shared_ptr<KSNRPNAssembler>>& nrpnAssemblers() const { return nrpnAssemblers_; }
    bool hasTimers() const { return flushTimer_.has_value() || drainTimer_.has_value(); }
    // Rows waiting for the next drain, all sources together. Any thread.
    std::size_t pendingMessageCount() const;

private:
    struct Shared;

    void appendTo(std::uint32_t endpointRef, std::vector<KSMessage> rows);
    std::vector<KSSourceInfo> describe(const std::vector<midi::EndpointRef>& refs);
    std::optional<runtime::TimerId> repeating(double interval, void (KSMIDIEngine::*task)());

    std::shared_ptr<midi::MidiBackend> backend_;
    midi::ClientRef clientRef_ = 0;
    midi::PortRef inputPortRef_ = 0;
    // The lock and the three fields it guards, shared with the MIDI callbacks.
    std::shared_ptr<Shared> shared_;
    std::map<std::int32_t, std::uint32_t> connectedIDs_;
    std::map<std::uint32_t, std::shared_ptr<KSDeviceState>> deviceStates_;
    std::map<std::uint32_t, std::shared_ptr<KSNRPNAssembler>> nrpnAssemblers_;
    std::optional<runtime::TimerId> flushTimer_;
    std::optional<runtime::TimerId> drainTimer_;
    std::shared_ptr<KSLiveMIDIState> liveState_;
    std::function<void()> onDevicesChanged_;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::main();
};

}  // namespace qv::kestrul
