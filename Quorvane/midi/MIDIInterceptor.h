// MIDIInterceptor: lets the monitor hear what other applications send to
// chosen destinations. The driver plug-in relays that traffic through the
// relay client; the relay thread parses it into per-destination buffers, and
// a 0.1 s main-run-loop timer hands everything collected to the owner as one
// batch. Messages carry the destination's name followed by " →".
//
// Everything but the relay handler runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Quorvane/midi/MIDIGateway.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class MessageParser;
class ParserRegistry;
class PerSourceBufferRegistry;
struct QVRelayClient;
struct QVRelayChannel;
namespace midi {
class PacketListView;
}

class MIDIInterceptor final : public MIDIGatewayInterceptor, public std::enable_shared_from_this<MIDIInterceptor> {
public:
    static constexpr double kFlushInterval = 0.1;
    // Undrained messages per destination; a packet list arriving at a full
    // buffer is dropped whole, before any parsing.
    static constexpr std::int64_t kBufferCapacity = 200'000;

    static std::shared_ptr<MIDIInterceptor> create();
    // Gives the relay handles back if the owner did not stop it first.
    ~MIDIInterceptor() override;
    MIDIInterceptor(const MIDIInterceptor&) = delete;
    MIDIInterceptor& operator=(const MIDIInterceptor&) = delete;

    // Set before start; receives each non-empty batch on the main thread.
    void setOnMessages(BatchHandler handler) override { onMessages_ = std::move(handler); }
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

    // Drains every destination's buffer and hands a non-empty batch to the
    // handler (the timer's body).
    void flush();

    const std::set<std::uint32_t>& activeEndpoints() const { return activeEndpoints_; }
    // The endpoint's parser, null when it has none (for tests and diagnostics).
    std::shared_ptr<MessageParser> parserFor(std::uint32_t endpoint) const;
    // Messages waiting for tapped destinations (for tests and diagnostics).
    std::int64_t pendingMessageCount() const;

private:
    MIDIInterceptor();
    void untapAll();
    // The relay channel's handler, on the relay thread; refCon is the endpoint.
    static void handleRelayedPackets(const midi::PacketListView& packets, void* refCon,
                                     PerSourceBufferRegistry& buffers, ParserRegistry& parsers);

    QVRelayClient* ctxRef_ = nullptr;
    QVRelayChannel* channelRef_ = nullptr;
    std::set<std::uint32_t> activeEndpoints_;
    // Shared with the relay handler, which must not keep the interceptor alive.
    std::shared_ptr<ParserRegistry> parserRegistry_;
    bool isAvailable_ = false;
    BatchHandler onMessages_;
    std::shared_ptr<PerSourceBufferRegistry> buffers_;
    std::optional<runtime::TimerId> flushTimer_;
    std::shared_ptr<runtime::RunLoop> mainLoop_;
};

}  // namespace qv
