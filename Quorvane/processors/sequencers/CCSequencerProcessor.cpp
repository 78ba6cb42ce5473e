/*
 * Plays a stored row of controller values against the incoming MIDI clock. process() passes the
 * configuration snapshot to handleClock, which may fire a step, or to handleTransport, which
 * starts, continues or stops the count; commands such as advanceStep go through moveAndSend and
 * work without a clock. Both paths share runtime_, where stepIndex is the step to play next and
 * activeStep the one played last. They change it under runtimeLock_, copy out what they need, and
 * publish or emit after the lock is released. Stored numbers are limited again at the point of
 * use, because a record can be written without being normalized.
 */
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/sequencers/StepToolConfigFields.h"
#include "Quorvane/processors/sequencers/StepToolSupport.h"
#include "Quorvane/processors/sequencers/StepToolTransport.h"

namespace qv {
namespace {

using namespace steptools;

using CCSeqConfig = CCSequencerProcessorConfig;

// The channel port counts from 1 while the stored channel counts from 0, so a port value of 16
// becomes channel 15 on the way through settings().
const ValuePort kCCSequencerValuePorts[] = {
    {"ccNumber", "CC", {0.0, 127.0}},
    {"channel", "Channel", {1.0, 16.0}},
};
const TriggerPort kCCSequencerTriggerPorts[] = {
    {"reset", "Reset", MIDILearnTriggerMode::momentary},
    {"run", "Run", MIDILearnTriggerMode::toggle},
    {"step", "Step", MIDILearnTriggerMode::momentary},
    {"random", "Random", MIDILearnTriggerMode::momentary},
};

constexpr const char* kCurrentStepKey = "ccSequencer.currentStep";
constexpr std::uint8_t kPadding = 64;

// The result is at least 1 and at most kSteps: a stored 0 gives 1 and 99 gives 16. Callers rely on
// this when they clamp to length - 1 and divide by length.
std::int64_t loopLength(const CCSeqConfig& c) {
    return steptools::loopLength(c.length, CCSequencerProcessor::kSteps);
}

// A step's value as normalization would leave it, without copying the row.
std::uint8_t stepValue(const CCSeqConfig& c, std::int64_t step) {
    const auto i = static_cast<std::size_t>(step);
    // With a stored row of {200}, step 0 gives 127 and step 1 gives the padding, 64. A negative
    // step would convert to a huge index and also end in the padding.
    return safe::dataByte(i < c.steps.size() ? c.steps[i] : kPadding);
}

MIDIEvent controlChange(std::uint8_t channel, std::uint8_t cc, std::uint8_t value, std::uint64_t timeStamp,
                        bool isLast) {
    // The channel goes in the low half of the status byte, so channel 15 gives 0xBF. The 3 is the
    // message length in bytes.
    return MIDIEvent::shortMessage(safe::channelStatus(0xB0, channel), safe::dataByte(cc), safe::dataByte(value), 3,
                                   timeStamp, isLast);
}

void publish(ProcessorChain& chain, bool running, std::int64_t step) {
    publishTransport(chain, running, step, kCurrentStepKey);
}

}  // namespace

// --- configuration ------------------------------------------------------------

CCSeqConfig CCSeqConfig::normalized(const CCSeqConfig& config) {
    CCSeqConfig n = config;
    // Resizing settles the row at exactly sixteen entries, which randomizeSteps needs for its
    // comparison. For example {200, 5, 127} becomes 127, 5, 127 and thirteen times 64.
    n.steps.resize(CCSequencerProcessor::kSteps, kPadding);
    for (auto& v : n.steps) v = std::min<std::uint8_t>(v, 127);
    n.ccNumber = std::min<std::uint8_t>(config.ccNumber, 127);
    n.channel = std::min<std::uint8_t>(config.channel, 15);
    n.division = std::clamp<std::int64_t>(config.division, 0, 3);
    n.length = loopLength(config);
    return n;
}

namespace {

std::optional<Error> readCCSteps(CCSequencerProcessorConfig& c, const json::Json& steps,
                                 const ConfigField<CCSequencerProcessorConfig>&) {
    if (!steps.is_array()) return Error{"wrong type for key \"steps\""};
    c.steps.clear();
    // The number of steps is not checked, since normalization cuts or pads the row. A value such
    // as 200 is accepted here and limited to 127 later, but 256 does not fit eight bits and fails
    // the whole decode.
    for (const auto& v : steps) {
        auto value = json::as<std::uint8_t>(v);
        if (!value) return Error{"a step is not an 8-bit number"};
        c.steps.push_back(*value);
    }
    return std::nullopt;
}

const ConfigCodec<CCSequencerProcessorConfig>& ccSequencerCodec() {
    using C = CCSequencerProcessorConfig;
    // Built once, on the first call. The shared step tool fields, such as isArmed, are written
    // between the two lists, so moving an entry changes the exported text. A record that lacks a
    // required field does not decode.
    static const ConfigCodec<C> codec = steptools::stepToolCodec<C>(
        {
            customConfigField<C>("steps", &readCCSteps, &config_codec::writeMember<&C::steps>).required(),
            configField<&C::ccNumber>("ccNumber").required(),
            configField<&C::channel>("channel").required(),
            configField<&C::division>("division").required(),
            configField<&C::length>("length").required(),
        },
        {configField<&C::sendChangesOnEdit>("sendChangesOnEdit").required()});
    return codec;
}

}  // namespace

Result<ConfigData> CCSequencerProcessor::encodeConfig(const CCSeqConfig& stored) const {
    return encodeNormalized(ccSequencerCodec(), stored);
}

Result<CCSeqConfig> CCSequencerProcessor::decodeConfig(const ConfigData& data) const {
    return ccSequencerCodec().decode(data);
}

// --- tool ---------------------------------------------------------------------

CCSequencerProcessor::CCSequencerProcessor(RandomSource random)
    : ConfiguredProcessor(ToolType::ccSequencer), random_(std::move(random)) {}

std::span<const ValuePort> CCSequencerProcessor::valuePorts() const {
    return kCCSequencerValuePorts;
}

std::span<const TriggerPort> CCSequencerProcessor::triggerPorts() const {
    return kCCSequencerTriggerPorts;
}

std::int64_t CCSequencerProcessor::ticksPerStep(std::int64_t division) {
    // The clamp keeps the table index valid for a directly written division: 9 reads the entry for
    // 3, and -2 the entry for 0.
    return kTicksPerStep[static_cast<std::size_t>(std::clamp<std::int64_t>(division, 0, 3))];
}

void CCSequencerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // An empty value removes the override, and the stored field counts again.
    storeLiveValue(liveValues_, value, portID);
}

CCSequencerProcessor::Settings CCSequencerProcessor::settings(const CCSeqConfig& stored) const {
    // Starts from the stored fields, limited because the caller may pass a record that was never
    // normalized. Live values then replace them one by one: 74.5 on the controller port gives 75,
    // and 300 gives 127.
    Settings s{std::min<std::uint8_t>(stored.ccNumber, 127), std::min<std::uint8_t>(stored.channel, 15)};
    const auto live = liveValues_.snapshot();
    if (live->empty()) return s;
    // A value that is not a finite number leaves the stored field in force.
    if (auto v = finiteLiveValue(*live, "ccNumber"))
        s.ccNumber = static_cast<std::uint8_t>(safe::roundInto(*v, 0, 127, s.ccNumber));
    if (auto v = finiteLiveValue(*live, "channel")) s.channel = channelFromPort(*v);
    return s;
}

CCSeqConfig CCSequencerProcessor::effectiveConfig() const {
    // Works on a copy, so live values show in the result but never reach the stored configuration.
    CCSeqConfig config = CCSeqConfig::normalized(*configSnapshot());
    const Settings s = settings(config);
    config.ccNumber = s.ccNumber;
    config.channel = s.channel;
    return CCSeqConfig::normalized(config);
}

void CCSequencerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // Read in place: every scalar is limited where it is used and a short
    // row is padded, so the per-event path copies nothing.
    route(
        event, chain, forwarded_, [&] { return configSnapshot(); },
        [&](const CCSeqConfig& config) { handleClock(event, config, chain); },
        [&](const CCSeqConfig& config, Transport transport) { handleTransport(event, transport, config, chain); });
}

void CCSequencerProcessor::handleClock(const MIDIEvent& event, const CCSeqConfig& config, ProcessorChain& chain) {
    std::optional<std::int64_t> fired;
    {
        std::lock_guard lock(runtimeLock_);
        // Disarmed, a tick is only passed on: spare it the division lookup.
        if (config.isArmed) fired = runtime_.tick(true, ticksPerStep(config.division), loopLength(config));
        // tick() has already moved stepIndex on to the following step, so the one just fired is
        // kept here for the display and for moveAndSend.
        if (fired) runtime_.activeStep = *fired;
    }
    // A tick without a step still has to go through emitForClock: it passes the clock on or, when
    // the clock is swallowed, still ends the batch.
    if (!fired) {
        emitForClock({}, event, config.forwardClock, chain);
        return;
    }
    if (chain.displayBuffer())
        chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), kCurrentStepKey, static_cast<double>(*fired)});
    const Settings s = settings(config);
    // Not marked as last, because a forwarded clock follows it. When the clock is swallowed,
    // emitForClock lets the change itself close the batch.
    MIDIEvent change = controlChange(s.channel, s.ccNumber, stepValue(config, *fired), event.timeStamp, false);
    emitForClock({&change, 1}, event, config.forwardClock, chain);
}

void CCSequencerProcessor::handleTransport(const MIDIEvent& event, Transport transport, const CCSeqConfig& config,
                                           ProcessorChain& chain) {
    const bool running = transport != Transport::stop;
    std::int64_t shown = 0;
    {
        std::lock_guard lock(runtimeLock_);
        RuntimeState& r = runtime_;
        // Only a start can rewind; continue keeps the position, and so does a start with
        // resetOnStart off.
        if (transport == Transport::start && config.resetOnStart) {
            r.rewind();
            r.activeStep = 0;
        }
        // Clearing the count makes the first tick after a continue fire the next step at once,
        // instead of waiting out the rest of the interrupted one.
        if (!running) r.tickCount = 0;
        r.isRunning = running;
        shown = r.activeStep;
    }
    publish(chain, running, shown);
    emitForTransport({}, event, config.forwardClock, chain);
}

void CCSequencerProcessor::didImportConfig() {
    const auto config = configSnapshot();
    const std::int64_t length = loopLength(*config);
    std::lock_guard lock(runtimeLock_);
    // Importing an armed record starts playback without a transport start, and importing a
    // disarmed one stops it.
    runtime_.isRunning = config->isArmed;
    // A shorter loop may leave both positions outside it. With active step 5, next step 6 and a
    // new length of 4, both become 3. The tick count is left alone, so the step timing carries on.
    runtime_.activeStep = std::clamp<std::int64_t>(runtime_.activeStep, 0, length - 1);
    runtime_.stepIndex = std::clamp<std::int64_t>(runtime_.stepIndex, 0, length - 1);
}

std::int64_t CCSequencerProcessor::currentStepIndex() const {
    const std::int64_t length = loopLength(*configSnapshot());
    std::lock_guard lock(runtimeLock_);
    // The length and the position are read under different locks, so the position may still belong
    // to a longer loop; the clamp keeps the answer inside the current one.
    return std::clamp<std::int64_t>(runtime_.activeStep, 0, length - 1);
}

// --- triggers and commands ------------------------------------------------------

void CCSequencerProcessor::trigger(std::string_view portID) {
    if (portID == "reset") {
        resetPlayback();
    } else if (portID == "run") {
        // The toggled value that was stored is also the one used for isRunning, so the two agree.
        // The configuration is written before runtimeLock_ is taken, which keeps the locks apart.
        const bool armed = storeArmed(configRef, [](bool stored) { return !stored; });
        std::lock_guard lock(runtimeLock_);
        runtime_.isRunning = armed;
    } else if (portID == "step") {
        advanceStep();
    } else if (portID == "random") {
        randomizeSteps();
    }
}

void CCSequencerProcessor::sendValue(std::uint8_t value) {
    auto chain = engineChain();
    if (!chain) return;
    const Settings s = settings(*configSnapshot());
    // Time stamp 0 and the last flag make this a batch of its own. The position does not move.
    chain->emitAlways(controlChange(s.channel, s.ccNumber, value, 0, true));
}

void CCSequencerProcessor::advanceStep() {
    moveAndSend(1);
}

void CCSequencerProcessor::sendCurrentStep() {
    moveAndSend(0);
}

void CCSequencerProcessor::moveAndSend(std::int64_t offset) {
    auto chain = engineChain();
    // Leaving before any state changes means that without a chain the position stays where it was.
    if (!chain) return;
    const auto config = configSnapshot();
    const Settings s = settings(*config);
    const std::int64_t length = loopLength(*config);
    std::int64_t n = 0;
    bool running = false;
    {
        std::lock_guard lock(runtimeLock_);
        RuntimeState& r = runtime_;
        // Clamping comes before the offset, so a position beyond a shortened loop counts from its
        // last step. With length 3 and active step 2, an offset of 1 gives 3 % 3 = 0.
        n = (std::clamp<std::int64_t>(r.activeStep, 0, length - 1) + offset) % length;
        // Setting stepIndex to the same step, with the tick count at zero, is what makes a running
        // sequencer play it again on the next clock.
        r.activeStep = r.stepIndex = n;
        r.tickCount = 0;
        running = r.isRunning;
    }
    publish(*chain, running, n);
    chain->emitAlways(controlChange(s.channel, s.ccNumber, stepValue(*config, n), 0, true));
}

void CCSequencerProcessor::resetPlayback() {
    bool running = false;
    {
        std::lock_guard lock(runtimeLock_);
        // The running state survives the rewind, so a running sequencer plays the first step on
        // its next tick. This happens even without a chain; only the display update needs one.
        runtime_.rewind();
        runtime_.activeStep = 0;
        running = runtime_.isRunning;
    }
    if (auto chain = engineChain()) publish(*chain, running, 0);
}

void CCSequencerProcessor::randomizeSteps() {
    std::vector<std::uint8_t> fresh(kSteps);
    {
        std::lock_guard lock(randomLock_);
        // The row is drawn before the configuration is touched, so randomLock_ is released by the
        // time modify runs. All sixteen steps are drawn, whatever the loop length.
        for (auto& v : fresh) v = static_cast<std::uint8_t>(random_.between(0, 127));
    }
    configRef.modify([&](CCSeqConfig& c) {
        // Normalizing first gives the stored row sixteen limited values, so the comparison is with
        // the row as it would be played. If both rows are equal and begin with 5, the new one
        // begins with 6.
        c = CCSeqConfig::normalized(c);
        // A draw that repeats the row would look like the button did nothing.
        if (fresh == c.steps) fresh[0] = fresh[0] == 127 ? 0 : static_cast<std::uint8_t>(fresh[0] + 1);
        c.steps = fresh;
    });
    if (auto chain = engineChain(); chain && chain->displayBuffer())
        chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
}

}  // namespace qv
