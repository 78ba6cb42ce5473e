// PNAssemblerCore: the engine of the NRPN and RPN assemblers. Per channel it
// holds back a parameter-number / data-entry controller run (MSB, LSB,
// controller 6) until controller 38 completes it into one assembled event,
// and releases the held controllers unchanged when the run breaks off or
// stalls for 50 ms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ToolTimers.h"

namespace qv {

class ProcessorChain;

class PNAssemblerCore : public std::enable_shared_from_this<PNAssemblerCore> {
public:
    static constexpr std::uint64_t kReleaseNanos = 50'000'000;

    struct Constants {
        std::uint8_t status;      // marker byte of the assembled event
        std::uint8_t paramMSBCC;  // controller carrying the parameter MSB
        std::uint8_t paramLSBCC;  // controller carrying the parameter LSB
    };
    static constexpr Constants kNRPN{0xF4, 99, 98};
    static constexpr Constants kRPN{0xF5, 101, 100};

    PNAssemblerCore(Constants constants, ToolTimers& timers) : constants_(constants), timers_(timers) {}
    ~PNAssemblerCore();
    PNAssemblerCore(const PNAssemblerCore&) = delete;
    PNAssemblerCore& operator=(const PNAssemblerCore&) = delete;

    const Constants& constants() const { return constants_; }

    // One three-byte control change, on the engine thread; output goes out
    // through `chain` after the state lock is released.
    void handleControlChange(const MIDIEvent& event, ProcessorChain& chain, bool passOriginal);
    // Cancels every release and drops what is held, sending nothing.
    void clearAll();
    bool isPending(std::uint8_t channel) const;

private:
    struct PNAssemblyState {
        std::optional<std::uint8_t> paramMSB, paramLSB, dataMSB;
        ToolTimers::TimerId workItem = 0;
    };
    struct Slot {
        std::optional<PNAssemblyState> state;
        std::uint64_t generation = 0;  // tells a stale release from the current one
    };
    // At most three held controllers, an incoming or assembled event and the
    // four originals: fixed room, so nothing allocates.
    struct Output {
        std::array<MIDIEvent, 8> events;
        std::size_t count = 0;
        void add(MIDIEvent e) { events[count++] = std::move(e); }
    };

    // The held controllers of a channel as messages; removes the state.
    // Caller holds the lock.
    ToolTimers::TimerId takeHeld(std::uint8_t channel, Output& out, std::uint64_t timeStamp);
    ToolTimers::TimerId scheduleFlush(std::uint8_t channel, const std::weak_ptr<ProcessorChain>& chain);
    void flushTimerFired(std::uint8_t channel, std::uint64_t generation, const std::weak_ptr<ProcessorChain>& chain);

    const Constants constants_;
    ToolTimers& timers_;
    mutable std::mutex lock_;
    std::array<Slot, 16> channels_;
};

}  // namespace qv
