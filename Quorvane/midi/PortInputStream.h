// PortInputStream: live input from MIDI sources for one monitor. The MIDI
// layer's thread parses each packet list with the source's own parser and
// appends to the source's buffer; a 1/30 s main-run-loop timer drains every
// buffer into one batch (grouped by source) for the message handler. The
// timer sleeps while nothing arrives; the next append wakes it on its grid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Quorvane/midi/MIDIMessageRingBuffer.h"
#include "Quorvane/midi/MIDISourceInfo.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/SleepingTimer.h"

namespace qv {

class MessageParser;
namespace midi {
class MidiBackend;
class PacketListView;
}  // namespace midi

// One connected source: its parser (driven only by the read callback) and its
// buffer. Its address is the connection's context in the MIDI layer.
struct EndpointContext : std::enable_shared_from_this<EndpointContext> {
    std::shared_ptr<MessageParser> parser;
    std::shared_ptr<MIDIMessageRingBuffer> buffer;
    std::shared_ptr<runtime::SleepingTimer::Waker> drainWaker;  // woken after each append
};

class PortInputStream : public std::enable_shared_from_this<PortInputStream> {
public:
    using MessageHandler = std::function<void(std::vector<MessagePtr>)>;
    static constexpr double kDrainInterval = 1.0 / 30.0;
    // While only patient readers get the batches (see setPatient).
    static constexpr double kPatientDrainInterval = 0.1;

    // clientRef: the client to make the port on; backend: the process's shared one when null.
    static std::shared_ptr<PortInputStream> create(std::uint32_t clientRef,
                                                   std::shared_ptr<midi::MidiBackend> backend = nullptr);
    ~PortInputStream();
    PortInputStream(const PortInputStream&) = delete;
    PortInputStream& operator=(const PortInputStream&) = delete;

    // Makes the port "Quorvane Input" and the drain timer; nothing when started
    // or when the port cannot be made.
    void start();
    // Disconnects everything, discards undrained messages, disposes the port.
    void stop();
    // Only while started; a second call for one source does nothing.
    void connectSource(const MIDISourceInfo& source);
    // Undrained messages of the source are discarded.
    void disconnectSource(const MIDISourceInfo& source);
    // New display names for connected sources, on messages parsed from now on.
    void updateEndpointNames(const std::vector<MIDISourceInfo>& sources);
    // Drains every buffer and hands a non-empty batch to the handler (the
    // timer's body); whether there was one.
    bool drain();

    // Set before start; receives each non-empty batch on the main thread.
    void setMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }
    // Whether only patient readers (a loop watch) get the batches: the MIDI
    // layer may then gather the port's messages for longer. Kept across starts.
    void setPatient(bool patient);
    // How often the drain timer looks while messages come.
    double drainInterval() const { return patient_ ? kPatientDrainInterval : kDrainInterval; }

    std::uint32_t inputPortRef() const { return inputPortRef_; }
    std::uint32_t clientRef() const { return clientRef_; }
    bool isStarted() const { return inputPortRef_ != 0; }
    const std::set<std::uint32_t>& connectedEndpoints() const { return connectedEndpoints_; }
    // Messages waiting in all buffers (for tests and diagnostics).
    std::int64_t pendingMessageCount() const;
    // Messages the MIDI layer dropped before this stream read them (it read
    // too slowly), over all its starts.
    std::uint64_t lostMessageCount() const;

private:
    PortInputStream(std::uint32_t clientRef, std::shared_ptr<midi::MidiBackend> backend);
    static void read(const midi::PacketListView& list, void* context);
    // (Re)makes the drain timer at drainInterval(), keeping its waker.
    void makeDrainTimer();

    std::uint32_t inputPortRef_ = 0;
    std::uint64_t lostBefore_ = 0;  // by the ports of earlier starts
    bool patient_ = false;
    std::set<std::uint32_t> connectedEndpoints_;
    std::map<std::uint32_t, std::shared_ptr<EndpointContext>> endpointContexts_;
    MessageHandler messageHandler_;
    std::uint32_t clientRef_;
    std::unique_ptr<runtime::SleepingTimer> drainTimer_;
    std::shared_ptr<midi::MidiBackend> backend_;
    std::shared_ptr<runtime::RunLoop> mainLoop_;
};

}  // namespace qv
