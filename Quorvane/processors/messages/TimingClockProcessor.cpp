#include "Quorvane/processors/messages/TimingClockProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kTimingClockPorts[] = {{"bpm", "BPM", {TimingClockProcessor::kMinBPM, TimingClockProcessor::kMaxBPM}}};

MIDIEvent realTime(std::uint8_t status) {
    return MIDIEvent::shortMessage(status, 0, 0, 1, 0, true);
}

}  // namespace

TimingClockProcessor::TimingClockProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::timingClock), timers_(timers ? *timers : ToolTimers::shared()) {}

TimingClockProcessor::~TimingClockProcessor() {
    timers_.cancel(transport_.with([](Transport& t) { return std::exchange(t.timer, 0); }));
}

std::span<const ValuePort> TimingClockProcessor::valuePorts() const {
    return kTimingClockPorts;
}

namespace {

// Below this a pulse period no longer fits the timer's nanoseconds.
constexpr double kSlowestPeriodBPM = 60'000'000'000.0 / 24.0 / 1.8e19;

// A tempo from a file or a value wire may be anything: one that is no tempo
// at all (zero, negative, or too slow for any period) plays the lowest, one
// that would flood the engine the fastest it takes.
double playableBPM(double bpm) {
    if (!(bpm > kSlowestPeriodBPM)) return TimingClockProcessor::kMinBPM;
    return std::min(bpm, TimingClockProcessor::kMaxPulseBPM);
}

}  // namespace

double TimingClockProcessor::effectiveBPM() const {
    const auto live = liveBPM_.get();
    // NaN counts as no live tempo.
    const double bpm = live && !std::isnan(*live) ? *live : static_cast<double>(configSnapshot()->bpm);
    return playableBPM(bpm);
}

std::uint64_t TimingClockProcessor::periodNanos(double bpm) {
    return static_cast<std::uint64_t>(60'000'000'000.0 / (playableBPM(bpm) * 24.0));
}

void TimingClockProcessor::setOnRunningStateChanged(RunningStateChanged handler) {
    onRunningStateChanged_.set(std::move(handler));
}

void TimingClockProcessor::notifyRunning(bool running) {
    if (auto handler = onRunningStateChanged_.get()) handler(running);
}

void TimingClockProcessor::start() {
    if (!isEnabled()) return;
    if (transport_.with([](Transport& t) { return std::exchange(t.running, true); })) return;
    notifyRunning(true);
    if (configSnapshot()->sendStart)
        if (auto chain = engineChain()) chain->emit(realTime(0xFA));
    startTimer();
}

void TimingClockProcessor::stop() {
    ToolTimers::TimerId timer = 0;
    if (!transport_.with([&](Transport& t) {
            timer = std::exchange(t.timer, 0);
            return std::exchange(t.running, false);
        }))
        return;
    notifyRunning(false);
    timers_.cancel(timer);
    if (configSnapshot()->sendStop)
        if (auto chain = engineChain()) chain->emit(realTime(0xFC));
}

void TimingClockProcessor::startTimer() {
    // The first deadline is now: every start and restart pulses at once.
    const auto id = timers_.scheduleRepeating(periodNanos(effectiveBPM()), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
    // Cancelled outside the lock: cancel waits for a running tick, which may stop.
    timers_.cancel(transport_.with([&](Transport& t) { return t.running ? std::exchange(t.timer, id) : id; }));
}

void TimingClockProcessor::restartTimer() {
    if (transport_.get().running) startTimer();
}

void TimingClockProcessor::tick() {
    // Disabled through the plain ToolProcessor flag: stop here, so a
    // disabled clock never keeps running.
    if (!isEnabled()) {
        stop();
        return;
    }
    // A tick of a timer that a stop is about to cancel sends nothing.
    if (!transport_.get().running) return;
    // Not on the engine thread: emit hands the pulse over, holding the chain
    // weakly.
    if (auto chain = engineChain()) chain->emit(realTime(0xF8));
}

void TimingClockProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID != "bpm") return;
    liveBPM_.set(value);
    restartTimer();
}

void TimingClockProcessor::importConfig(const ConfigData& data) {
    const std::int64_t oldBPM = configSnapshot()->bpm;
    ConfiguredProcessor::importConfig(data);
    if (configSnapshot()->bpm != oldBPM && !liveBPM_.get()) restartTimer();
}

bool TimingClockProcessor::takeWasRunning() {
    bool wasRunning = false;
    configRef.modify([&](TimingClockProcessorConfig& config) {
        wasRunning = config.wasRunning;
        config.wasRunning = false;
    });
    return wasRunning;
}

bool TimingClockProcessor::restoreRunningState() {
    const bool wasRunning = takeWasRunning();
    if (wasRunning) start();
    return wasRunning;
}

std::optional<ConfigData> TimingClockProcessor::exportConfig(const LiveDisplayValues& liveDisplayValues) const {
    auto config = configuration();
    const auto it = liveDisplayValues.find("isRunning");
    config.wasRunning = it != liveDisplayValues.end() && it->second >= 0.5;
    return exportConfiguration(config);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<TimingClockProcessorConfig>& timingClockCodec() {
    static const ConfigCodec<TimingClockProcessorConfig> codec{
        configField<&TimingClockProcessorConfig::bpm>("bpm").required(),
        configField<&TimingClockProcessorConfig::sendStart>("sendStart").required(),
        configField<&TimingClockProcessorConfig::sendStop>("sendStop").required(),
        configField<&TimingClockProcessorConfig::roundLiveBpm>("roundLiveBpm").required(),
        configField<&TimingClockProcessorConfig::wasRunning>("wasRunning").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> TimingClockProcessor::encodeConfig(const TimingClockProcessorConfig& config) const {
    return timingClockCodec().encode(config);
}

Result<TimingClockProcessorConfig> TimingClockProcessor::decodeConfig(const ConfigData& data) const {
    return timingClockCodec().decode(data);
}

}  // namespace qv
