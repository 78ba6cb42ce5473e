// MIDIGateway: the one door through which monitored MIDI reaches the user
// interface. Two roads feed it: a PortInputStream (what sources emit) and a
// destination interceptor (what applications send to listened destinations).
// Each batch passes flood control, then goes to every subscriber of its road.
//
// Flood control counts each endpoint's messages in 100 ms windows: after three
// consecutive judged windows of at least 500 it passes one message per batch,
// until twenty consecutive quieter windows, and tells the subscribers how many
// it left out. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "QuorvaneCore/Message.h"

namespace qv {

class DiagnosticLog;
class PortInputStream;
namespace midi {
class MidiBackend;
}

// What the gateway needs of its destination interceptor: it sets the batch
// handler, starts it, and stops it; owners tap and untap through it.
class MIDIGatewayInterceptor {
public:
    using BatchHandler = std::function<void(std::vector<MessagePtr>)>;
    virtual ~MIDIGatewayInterceptor() = default;
    // Called on the main thread with each non-empty batch.
    virtual void setOnMessages(BatchHandler handler) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void tapDestination(const MIDIDestinationInfo& destination) = 0;
    virtual void untapDestination(const MIDIDestinationInfo& destination) = 0;
    virtual bool isAvailable() const = 0;
    // The destinations tapped now, by endpoint reference.
    virtual std::set<std::uint32_t> tappedDestinations() const { return {}; }
    // Whether only patient readers (a loop watch) get the batches; kept across starts.
    virtual void setPatient(bool /*patient*/) {}
};

class MIDIGateway : public std::enable_shared_from_this<MIDIGateway> {
public:
    static constexpr std::int64_t kFloodThreshold = 500;  // messages per window
    static constexpr double kFloodWindowMillis = 100.0;
    static constexpr std::int64_t kWindowsToEnter = 3;   // consecutive busy windows
    static constexpr std::int64_t kWindowsToLeave = 20;  // consecutive quiet windows

    struct Subscription {
        Subscription() = default;
        Subscription(std::function<void(const std::vector<MessagePtr>&)> onBatch,
                     std::function<void(std::int64_t)> onSkipped = {})
            : handler(std::move(onBatch)), skipped(std::move(onSkipped)) {}
        std::function<void(const std::vector<MessagePtr>&)> handler;
        // How many messages of a batch flood control left out, when any did;
        // called before the handler gets what passed.
        std::function<void(std::int64_t)> skipped;
        // The note-ons and note-offs among what was left out, in order; called
        // after the handler, so that a view of held notes still sees every
        // release (the handler's messages come first in each endpoint's run).
        std::function<void(const std::vector<MessagePtr>&)> skippedNotes;
        // Gets every message of an endpoint that is not muted, flooding or not:
        // a loop detector counts the flood that a table only samples. While
        // only such subscribers listen, the inputs are patient: they judge a
        // batch at a time, and the MIDI layer may gather for longer.
        bool wholeTraffic = false;
    };

    struct FloodEndpointState {
        std::int64_t messageCount = 0;  // in the current window
        std::uint64_t windowStart = 0;  // host time the current window began
        bool isFlooding = false;
        std::int64_t clearCount = 0;    // consecutive quiet windows while flooding
        std::int64_t sustainCount = 0;  // consecutive busy windows while not flooding
        std::uint64_t lastSampledBatch = 0;
        bool operator==(const FloodEndpointState&) const = default;
    };

    using InterceptorFactory = std::function<std::shared_ptr<MIDIGatewayInterceptor>()>;
    // Endpoint names, looked up by a message's interned name without a copy.
    using NameSet = std::set<std::string, std::less<>>;
    using FloodStateMap = std::map<std::string, FloodEndpointState, std::less<>>;

    struct Options {
        // The MIDI layer of the input stream (the process's shared one when null).
        std::shared_ptr<midi::MidiBackend> backend;
        // Makes the interceptor on each start; empty: the driver relay's
        // MIDIInterceptor. A factory that returns null leaves the road closed.
        InterceptorFactory interceptorFactory;
        // Where flood and mute records go (the shared log when null).
        DiagnosticLog* log = nullptr;
    };

    static std::shared_ptr<MIDIGateway> create();
    static std::shared_ptr<MIDIGateway> create(Options options);
    ~MIDIGateway();
    MIDIGateway(const MIDIGateway&) = delete;
    MIDIGateway& operator=(const MIDIGateway&) = delete;

    // Forgets flood state and mutes, starts the input stream on `clientRef`
    // and the interceptor. Nothing when started.
    void start(std::uint32_t clientRef);
    // Stops and drops both inputs, forgets flood state and mutes; subscribers
    // and batchCounter stay.
    void stop();
    bool isStarted() const { return isStarted_; }

    // Subscribers by id of the owner's choosing; they survive stop and start.
    std::map<std::string, Subscription>& sourceSubscribers() { return sourceSubscribers_; }
    std::map<std::string, Subscription>& listenerSubscribers() { return listenerSubscribers_; }
    // Tells the inputs whether only whole-traffic subscribers listen (each
    // pass looks too): an owner that changed the subscribers calls it, so
    // that a table shown again is not kept waiting for the next pass.
    void applyPatience();

    // Insert a name to mute an endpoint; unmute() takes it out again.
    NameSet& mutedEndpoints() { return mutedEndpoints_; }
    // Removes the name from the mutes, the flooding set and the flood state.
    void unmute(const std::string& endpointName);
    // Forgets every endpoint's flood state: all start again outside flood mode.
    void clearFloodState();
    const NameSet& floodingEndpoints() const { return floodingEndpoints_; }
    const FloodStateMap& floodState() const { return floodState_; }
    std::uint64_t batchCounter() const { return batchCounter_; }

    // The inputs while started (null otherwise): owners connect sources and
    // tap destinations through them.
    PortInputStream* portInputStream() const { return portInputStream_.get(); }
    MIDIGatewayInterceptor* interceptor() const { return interceptor_.get(); }
    // While a source pass runs (the listener is flushed within it): the host
    // time it began, which both sides of what it delivers are judged at.
    std::optional<std::uint64_t> passTime() const { return passTime_; }

private:
    explicit MIDIGateway(Options options);
    enum class Road { sources, listeners };
    static void fanOut(const std::weak_ptr<MIDIGateway>& weak, Road road, std::vector<MessagePtr> batch);
    std::vector<MessagePtr> applyFloodControl(std::vector<MessagePtr> batch, const NameSet& muted);
    static void flushListener(MIDIGateway& self);
    void forgetSilentEndpoints(std::uint64_t now);
    DiagnosticLog& log() const;

    std::shared_ptr<PortInputStream> portInputStream_;
    std::shared_ptr<MIDIGatewayInterceptor> interceptor_;
    bool isStarted_ = false;
    std::map<std::string, Subscription> sourceSubscribers_;
    std::map<std::string, Subscription> listenerSubscribers_;
    NameSet floodingEndpoints_;
    NameSet mutedEndpoints_;
    FloodStateMap floodState_;
    std::uint64_t batchCounter_ = 0;
    std::uint64_t lastForgetSweep_ = 0;          // host time of the last sweep for silent senders
    std::int64_t floodSkipped_ = 0;              // of the batch being judged
    std::vector<MessagePtr> floodSkippedNotes_;  // ... and its notes among them
    std::optional<std::uint64_t> passTime_;
    bool patient_ = false;  // as the inputs were last told
    // While a source pass flushes the listener: its views' share waits for the sources' own.
    bool holdingListenerViews_ = false;
    std::function<void()> heldListenerViews_;
    Options options_;
};

}  // namespace qv
