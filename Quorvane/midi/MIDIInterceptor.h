// MIDIInterceptor: lets the monitor hear what other applications send to
// chosen destinations. The driver plug-in relays that traffic through the
// relay client; the relay thread parses it into per-destination buffers, and
// a 0.1 s main-run-loop timer hands everything collected to the owner as one
// batch; it sleeps while nothing arrives, and waits while the gateway's
// source pass flushes more often. Messages carry the destination's
// name followed by " →".
// On the ALSA sequencer there is no driver: the back end itself hears a
// destination through the senders subscribed to it, and feeds the same
// buffers. The application's own virtual inputs it hears from the input
// itself (a chain callback on the MIDI thread), on either back end, so the
// loop detector sees what other programs send to them.
//
// Everything but the relay handler runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/base/UUID.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/SleepingTimer.h"

namespace qv {

class MessageParser;
class ParserRegistry;
class PerSourceBufferRegistry;
struct QVRelayClient;
struct QVRelayChannel;
namespace midi {
class DestinationListener;
class MidiBackend;
class PacketListView;
}  // namespace midi

class MIDIInterceptor final : public MIDIGatewayInterceptor, public std::enable_shared_from_this<MIDIInterceptor> {
public:
    static constexpr double kFlushInterval = 0.1;
    // Undrained messages per destination; a packet list arriving at a full
    // buffer is dropped whole, before any parsing.
    static constexpr std::int64_t kBufferCapacity = 200'000;

    // `backend`: the process's back end when null. One that hears destinations
    // itself (ALSA) is used instead of the driver relay.
    static std::shared_ptr<MIDIInterceptor> create(std::shared_ptr<midi::MidiBackend> backend = nullptr);
    // Gives the relay handles back if the owner did not stop it first.
    ~MIDIInterceptor() override;
    MIDIInterceptor(const MIDIInterceptor&) = delete;
    MIDIInterceptor& operator=(const MIDIInterceptor&) = delete;

    // Set before start; receives each non-empty batch on the main thread.
    void setOnMessages(BatchHandler handler) override { onMessages_ = std::move(handler); }
    // Run by the flush timer before it drains, saying whether it took
    // anything: the owner's pass over what the destinations are judged
    // against (the gateway's source drain, which flushes this within it), so
    // the timer never hands on a destination's side before its sources'.
    void setBeforeTimerFlush(std::function<bool()> pass) { beforeTimerFlush_ = std::move(pass); }
    // Connects to the driver relay and starts the flush timer; nothing while
    // listening. When the driver is absent or refuses, stays unavailable.
    void start() override;
    // Untaps everything and disconnects; undelivered messages are discarded.
    void stop() override;
    // Only displayName and endpointRef are read. Nothing while unavailable
    // or when already tapped.
    void tapDestination(const MIDIDestinationInfo& destination) override;
    // Only endpointRef is read; undrained messages of it are discarded.
    void untapDestination(const MIDIDestinationInfo& destination) override;
    bool isAvailable() const override { return isAvailable_; }

    // Hears one of the application's own virtual inputs as a listened
    // destination (its name followed by " →"): nothing when not started or
    // already heard. Untapping drops its undrained messages.
    void tapOwnInput(const VirtualPortManager::InputPtr& input);
    void untapOwnInput(VirtualPortManager::VirtualInput& input);
    // The endpoint references of the own inputs heard now.
    std::set<std::uint32_t> ownInputEndpoints() const;

    // Drains every destination's buffer and hands a non-empty batch to the
    // handler; whether there was one. Called from another pass (the
    // gateway's source drain), it also holds the flush timer off for a full
    // interval: while that pass comes more often, the timer never fires.
    bool flush();

    const std::set<std::uint32_t>& activeEndpoints() const { return activeEndpoints_; }
    std::set<std::uint32_t> tappedDestinations() const override { return activeEndpoints_; }
    // Of the listeners where the back end listens itself; the driver relay
    // and the own inputs hand each message on as it comes.
    void setPatient(bool patient) override;
    // The endpoint's parser, null when it has none (for tests and diagnostics).
    std::shared_ptr<MessageParser> parserFor(std::uint32_t endpoint) const;
    // Messages waiting for tapped destinations (for tests and diagnostics).
    std::int64_t pendingMessageCount() const;

private:
    explicit MIDIInterceptor(std::shared_ptr<midi::MidiBackend> backend);
    void untapAll();
    // The flush timer's body: flush without holding the timer off.
    bool deliverPending();
    void untapOne(std::uint32_t endpoint);
    // Connects to the driver relay; false (unavailable) when it cannot.
    bool openRelay();
    // The relay channel's handler, on the relay thread; refCon is the endpoint.
    static void handleRelayedPackets(const midi::PacketListView& packets, void* refCon,
                                     PerSourceBufferRegistry& buffers, ParserRegistry& parsers,
                                     runtime::SleepingTimer::Waker& flushWaker);

    QVRelayClient* ctxRef_ = nullptr;
    QVRelayChannel* channelRef_ = nullptr;
    std::set<std::uint32_t> activeEndpoints_;
    // Shared with the relay handler, which must not keep the interceptor alive.
    std::shared_ptr<ParserRegistry> parserRegistry_;
    bool isAvailable_ = false;
    BatchHandler onMessages_;
    std::function<bool()> beforeTimerFlush_;
    std::shared_ptr<PerSourceBufferRegistry> buffers_;
    std::shared_ptr<runtime::RunLoop> mainLoop_;
    // Woken by every handler after it buffers something; outlives the timer.
    std::shared_ptr<runtime::SleepingTimer::Waker> flushWaker_;
    std::unique_ptr<runtime::SleepingTimer> flushTimer_;
    std::shared_ptr<midi::MidiBackend> backend_;
    // While started on a back end that listens itself: the listener of each tapped destination.
    std::shared_ptr<midi::DestinationListener> directListener_;
    std::map<std::uint32_t, std::uint32_t> directTaps_;
    bool patient_ = false;
    // The own inputs heard, by endpoint reference, and the id of this
    // interceptor's chain callbacks on them.
    std::map<std::uint32_t, std::weak_ptr<VirtualPortManager::VirtualInput>> ownTaps_;
    const UUID chainID_ = UUID::random();
};

}  // namespace qv
