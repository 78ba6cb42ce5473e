/*
 * Turns large control-change jumps into a run of small steps sent from a repeating timer. On the
 * chain's side process records the target and emits a placeholder; on the timer's side tick moves
 * each active controller towards its target and emits the values. The two share states_ under
 * stateLock_, while timer_ holds the running timer's id, or 0 when there is none. The timer starts
 * with the first held-back jump and is cancelled once no glide is left.
 */
#include "Quorvane/processors/messages/SmoothProcessor.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kSmoothPorts[] = {
    {"slewMs", "Slew ms", {0.0, 2000.0}},
    {"threshold", "Threshold", {0.0, 127.0}},
};

// A live override rounded half away from zero; NaN counts as unset.
std::optional<double> roundedLive(const std::optional<double>& live) {
    if (!live) return std::nullopt;
    const auto rounded = safe::roundToInt(*live);
    if (!rounded) return std::nullopt;
    return static_cast<double>(*rounded);
}

}  // namespace

// A reference to the timers is kept, not a copy, so timers passed in must outlive the processor.
SmoothProcessor::SmoothProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::smooth),
      timers_(timers ? *timers : ToolTimers::shared()),
      states_(std::make_unique<States>()) {
    // Room for all 2048 possible keys is taken here, so push_back in process does not have to
    // allocate.
    states_->known.reserve(states_->byKey.size());
}

SmoothProcessor::~SmoothProcessor() {
    // A callback already under way holds only a weak pointer, so it finds no processor and does
    // nothing.
    timers_.cancel(timer_.exchange(0));
}

std::span<const ValuePort> SmoothProcessor::valuePorts() const {
    return kSmoothPorts;
}

void SmoothProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // An empty value clears the override and brings the configured number back. Unknown port names
    // are ignored.
    if (portID == "slewMs")
        liveSlewMs_.set(value);
    else if (portID == "threshold")
        liveThreshold_.set(value);
}

double SmoothProcessor::effectiveSlewMs(const SmoothProcessorConfig& config) const {
    return roundedLive(liveSlewMs_.get()).value_or(static_cast<double>(config.slewMs));
}

void SmoothProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    // Ticks run outside process and need a chain to send to. The weak pointer keeps the processor
    // from holding that chain alive.
    lastChain_.set(chain.weak_from_this());
    const auto config = configSnapshot();
    const double threshold = roundedLive(liveThreshold_.get()).value_or(static_cast<double>(config->threshold));
    const double slew = effectiveSlewMs(*config);

    // Channel nibble 1 with controller 7 gives 135. Both parts are masked, so the key stays within
    // 0..2047, the bounds of byKey.
    const std::uint16_t key = static_cast<std::uint16_t>((event.bytes[0] & 0x0F) * 128 + (event.bytes[1] & 0x7F));
    const double v = event.bytes[2];
    bool heldBack = false;
    {
        std::lock_guard lock(stateLock_);
        auto& slot = states_->byKey[key];
        if (!slot) {
            // The first value of a controller has no starting point to glide from, so it passes
            // and becomes both current and target.
            slot = CCState{v, v, false, event.bytes[0], event.bytes[1]};
            states_->known.push_back(key);
        } else if (threshold >= std::fabs(v - slot->current) || slew == 0) {
            // The jump is measured from the value reached, not from the last target. With
            // threshold 10, a move from 50 to 60 passes, and any glide still running for that
            // controller ends here.
            slot->current = slot->target = v;
            slot->active = false;
        } else {
            // current is left alone, so a new target in mid-glide turns the movement from where it
            // stands.
            slot->target = v;
            slot->active = true;
            heldBack = true;
        }
    }
    if (!heldBack) {
        chain.emit(event);
        return;
    }
    // Called after the glide is marked active and the state lock is released. tick takes the
    // timer's lock while holding stateLock_, so taking them here in the opposite order could
    // deadlock.
    ensureTimer();
    // The placeholder carries the time stamp and isLast of the message held back, so the end of a
    // group is still reported.
    chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
}

void SmoothProcessor::ensureTimer() {
    // Checking the id and storing the new one happen in one locked step, so two calls cannot both
    // start a timer.
    timer_.with([&](ToolTimers::TimerId& id) {
        if (id != 0) return;
        // The chain is looked up at every tick: after a rebuild the glide
        // goes on through the node's new chain.
        id = timers_.scheduleRepeating(kTickNanos, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            if (auto chain = self->lastChain_.get().lock())
                chain->runOnEngineThread([weak] {
                    if (auto self = weak.lock()) self->tick();
                });
        });
    });
}

// Runs on the engine thread, hopped to from the timer: it steps the glides
// and hands each message to the chain.
void SmoothProcessor::tick() {
    auto chain = lastChain_.get().lock();
    if (!chain) return;
    const double slew = effectiveSlewMs(*configSnapshot());
    // A slew of 200 ms counts as 12 ticks, so the step is 127 / 12, about 10.58. The lower limit
    // of 1 avoids dividing by zero if the slew is set to 0 during a glide, which then ends in one
    // tick.
    const double step = 127.0 / (std::max(slew, 1.0) * 60.0 / 1000.0);

    struct Out {
        std::uint8_t status, cc, value;
    };
    std::array<Out, 64> batch;  // sent in chunks, so a tick never allocates
    std::size_t count = 0;
    auto sendBatch = [&] {
        for (std::size_t i = 0; i < count; ++i)
            chain->emit(MIDIEvent::shortMessage(batch[i].status, batch[i].cc, batch[i].value, 3, 0, true));
        count = 0;
    };

    std::unique_lock lock(stateLock_);
    bool anyActive = false;
    // The lock is released while a full batch is sent, and known may grow or be cleared meanwhile.
    // Indexing and reading the size again on each pass copes with both, where an iterator might
    // not.
    for (std::size_t i = 0; i < states_->known.size(); ++i) {
        auto& s = *states_->byKey[states_->known[i]];
        if (!s.active) continue;
        const double next =
            s.target > s.current ? std::min(s.current + step, s.target) : std::max(s.current - step, s.target);
        // Less than half a unit from the target counts as arrived, which saves a further tick for
        // a fraction: 70.58 on the way to 71 ends as 71.
        if (std::fabs(next - s.target) < 0.5) {
            s.current = s.target;
            s.active = false;
        } else {
            s.current = next;
            anyActive = true;
        }
        const auto value = safe::dataByte(*safe::roundToInt(s.current));
        batch[count++] = {s.statusByte, s.ccNum, value};
        if (count == batch.size()) {
            // Messages are emitted with the lock released, so process need not wait for the chain
            // to finish with them.
            lock.unlock();
            sendBatch();
            lock.lock();
        }
    }
    if (!anyActive) {
        // Decided under the state lock, so a jump held back meanwhile either
        // is seen here or finds no timer and starts a new one.
        timers_.cancel(timer_.exchange(0));
    }
    lock.unlock();
    sendBatch();
}

void SmoothProcessor::reset() {
    timers_.cancel(timer_.exchange(0));
    std::lock_guard lock(stateLock_);
    // Emptying the slots makes each controller's next value count as its first, so it passes at
    // once.
    for (auto key : states_->known) states_->byKey[key].reset();
    states_->known.clear();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<SmoothProcessorConfig>& smoothCodec() {
    // Both keys are required, so a record with only one of them is refused.
    static const ConfigCodec<SmoothProcessorConfig> codec{
        configField<&SmoothProcessorConfig::slewMs>("slewMs").required(),
        configField<&SmoothProcessorConfig::threshold>("threshold").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> SmoothProcessor::encodeConfig(const SmoothProcessorConfig& config) const {
    return smoothCodec().encode(config);
}

Result<SmoothProcessorConfig> SmoothProcessor::decodeConfig(const ConfigData& data) const {
    return smoothCodec().decode(data);
}

}  // namespace qv
