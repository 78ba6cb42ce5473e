/*
 * Turns batches of MIDI messages into activity per channel and stream, and works out from the same
 * traffic whether MPE zones are in use. ingest raises levels, tracks held notes and counts
 * messages; a repeating timer on the main run loop calls decayTick, which lowers the levels and
 * refreshes the rate. Once all has faded the timer is parked, and the next ingest resumes it. A
 * zone comes either from a configuration message or from a heuristic over the channels seen so
 * far, and a configured zone ends the heuristic's work. Changes are mostly gathered as bits and
 * notified once per batch or tick.
 */
#include "Quorvane/monitor/ChannelActivityTracker.h"

#include <algorithm>
#include <typeinfo>

#include "Quorvane/midi/DiagnosticLog.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

// Gives each property its own bit, so a batch can note many changes in one word. notifyTouched
// turns the bit position back into the property, so the enum's values must stay below 32.
constexpr std::uint32_t bit(ChannelActivityTracker::Property p) {
    return 1u << static_cast<std::uint32_t>(p);
}

// level × 0.85, truncated toward zero, as the decay defines it.
std::uint8_t decayed(std::uint8_t level) {
    // For example 127 gives 107 and then 90. Near the end 3 gives 2, which the callers treat as
    // silence.
    return static_cast<std::uint8_t>(static_cast<double>(level) * 0.85);
}

constexpr std::uint8_t kZoneLower = 1;
constexpr std::uint8_t kZoneUpper = 2;

}  // namespace

std::shared_ptr<ChannelActivityTracker> ChannelActivityTracker::create() {
    return create(DiagnosticLog::shared());
}

// The tracker has to be owned by a shared_ptr, because startDecayTimer takes a weak pointer to it.
// The log must outlive the tracker and the writes it has queued.
std::shared_ptr<ChannelActivityTracker> ChannelActivityTracker::create(DiagnosticLog& log) {
    return std::make_shared<ChannelActivityTracker>(Token{}, log);
}

ChannelActivityTracker::~ChannelActivityTracker() {
    // Cancels without notifying. The loop is held weakly, so if it went away first there is
    // nothing left to cancel.
    if (auto loop = timerLoop_.lock(); loop && decayTimer_) loop->cancelTimer(*decayTimer_);
}

template <typename T>
void ChannelActivityTracker::assign(T& field, T value, Property property) {
    // An equal value is dropped silently, and a new one is stored before the notification, so an
    // observer reads the new state.
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

// Notifies in enum order, once per set bit, however many messages touched the property. For
// example, touched = 5 (binary 101) notifies properties 0 and 2.
void ChannelActivityTracker::notifyTouched(std::uint32_t touched) {
    for (std::uint32_t p = 0; touched != 0; ++p, touched >>= 1) {
        if (touched & 1u) notify(static_cast<Property>(p));
    }
}

void ChannelActivityTracker::startDecayTimer() {
    // A second start replaces the first timer; two running timers would decay at double speed.
    stopDecayTimer();
    auto loop = runtime::RunLoop::main();
    std::weak_ptr<ChannelActivityTracker> weak = weak_from_this();
    const auto id = loop->addTimer(
        kDecayInterval, kDecayInterval,
        [weak] {
            // The timer holds only a weak pointer, so it does not keep the tracker alive.
            if (auto self = weak.lock()) self->decayTick();
        },
        runtime::RunLoopMode::common);
    timerLoop_ = loop;
    assign(decayTimer_, std::optional<runtime::TimerId>(id), Property::decayTimer);
}

void ChannelActivityTracker::stopDecayTimer() {
    if (!decayTimer_) return;
    if (auto loop = timerLoop_.lock()) loop->cancelTimer(*decayTimer_);
    timerLoop_.reset();
    // A flag left set would make the next ingest resume a timer that was never parked.
    decayTimerParked_ = false;
    assign(decayTimer_, std::optional<runtime::TimerId>(), Property::decayTimer);
}

void ChannelActivityTracker::ingest(std::span<const MessagePtr> messages) {
    assign(hasActivity_, true, Property::hasActivity);
    if (decayTimerParked_) {
        decayTimerParked_ = false;
        if (auto loop = timerLoop_.lock(); loop && decayTimer_) loop->resumeTimer(*decayTimer_);
    }
    // One reading per batch: every message of a batch arrived together.
    const double now = clock::wallClockNow();
    std::uint32_t touched = bit(Property::totalMessageCount) | bit(Property::messageTimestamps);
    totalMessageCount_ += static_cast<std::int64_t>(messages.size());
    // One timestamp per message: decayTick drops those outside the rate window and takes the
    // number left as the rate.
    messageTimestamps_.insert(messageTimestamps_.end(), messages.size(), now);

    for (const auto& message : messages) {
        if (!message) continue;
        // The exact type is compared, which makes the cast in ingestVoice valid. Messages of other
        // types add to the total and the rate but light nothing.
        const auto& type = typeid(*message);
        if (type == typeid(VoiceMessage)) {
            ingestVoice(*message, touched);
        } else if (type == typeid(SystemExclusiveMessage)) {
            // A system exclusive message has no channel or velocity to take a level from, so it
            // goes to full level and fades from there.
            sysexLevel_ = 127;
            sysexActive_ = true;
            touched |= bit(Property::sysexLevel) | bit(Property::sysexActive);
        } else if (type == typeid(SystemRealTimeMessage)) {
            switch (static_cast<const SystemRealTimeMessage&>(*message).type()) {
                case SystemRealTimeType::clock:
                case SystemRealTimeType::start:
                case SystemRealTimeType::continueMsg:
                case SystemRealTimeType::stop:
                    clockTransportLevel_ = 127;
                    clockTransportActive_ = true;
                    touched |= bit(Property::clockTransportLevel) | bit(Property::clockTransportActive);
                    break;
                // These two leave the transport indicator alone; they say nothing about a running
                // clock or transport.
                case SystemRealTimeType::activeSense:
                case SystemRealTimeType::systemReset:
                    break;
            }
        }
    }
    notifyTouched(touched);

    // Runs after the whole batch, so notes and expression from any of its messages count. The
    // search starts only while there is no lower zone, and growth goes on only while the heuristic
    // is in charge; a configured lower zone therefore stops both.
    if (!mpeDetectedByHeuristic_ && !detectedLowerZone_) {
        detectFromHeuristic();
    } else if (mpeDetectedByHeuristic_) {
        extendHeuristic();
    }
}

void ChannelActivityTracker::ingestVoice(const Message& message, std::uint32_t& touched) {
    const auto& voice = static_cast<const VoiceMessage&>(message);
    const std::uint8_t d1 = voice.dataBytes()[0];
    const std::uint8_t d2 = voice.dataBytes()[1];
    // MIDI data bytes are 7-bit; a larger one would index past the 128 note
    // states and raise levels beyond 127, so such a message only counts.
    if (d1 > 127 || d2 > 127) return;
    // The low four bits of the status byte are the channel, 0 to 15, so it always fits the
    // 16-entry arrays; the high four bits select the kind of message below.
    const int ch = voice.statusByte() & 0x0F;
    channelActive_[ch] = true;
    touched |= bit(Property::channelActive);
    auto& level = channelLevels_[ch];
    const auto raise = [&](std::uint8_t to) {
        level = std::max(level, to);
        touched |= bit(Property::channelLevels);
    };

    switch (voice.statusByte() >> 4) {
        case 0x8:
            noteOff(ch, d1, touched);
            break;
        case 0x9:
            // In MIDI a note-on with velocity 0 means note-off.
            if (d2 == 0) {
                noteOff(ch, d1, touched);
                break;
            }
            // Only a note that was not held adds to the count. A repeated note-on just replaces
            // the velocity, so the count matches the number of nonzero note states.
            if (noteStates_[ch][d1] == 0) {
                ++activeNoteCounts_[ch];
                touched |= bit(Property::activeNoteCounts);
            }
            noteStates_[ch][d1] = d2;
            raise(d2);
            seenNotes_[ch] = true;
            touched |= bit(Property::noteStates) | bit(Property::seenNotes);
            break;
        case 0xA:
            // Key pressure raises the level but does not count as expression for the heuristic;
            // channel pressure and pitch bend do.
            raise(d2);
            break;
        case 0xB: {
            raise(d2);
            // A registered parameter is spread over several controller messages, so the detector
            // keeps state between calls. One per channel keeps interleaved channels from mixing.
            const auto detection = rpnDetectors_[ch].process(d1, d2, ch);
            touched |= bit(Property::rpnDetectors);
            if (!detection) break;
            const MPEZone zone{detection->zoneType, detection->memberCount, kZoneBendRange};
            const bool upper = detection->zoneType == MPEZoneType::upper;
            assign(upper ? detectedUpperZone_ : detectedLowerZone_, std::optional<MPEZone>(zone),
                   upper ? Property::detectedUpperZone : Property::detectedLowerZone);
            // A configured zone replaces a heuristic one and stops its growth.
            assign(mpeDetectedByHeuristic_, false, Property::mpeDetectedByHeuristic);
            recordDetection(DetectionMethod::configurationMessage, static_cast<std::uint16_t>(zone.memberCount), 0,
                            upper ? kZoneUpper : kZoneLower);
            break;
        }
        case 0xC:
            raise(kProgramChangeLevel);
            break;
        case 0xD:
            raise(d1);
            if (d1 != 0) {
                seenExpression_[ch] = true;
                touched |= bit(Property::seenExpression);
            }
            break;
        case 0xE: {
            // The bend is a 14-bit value with d2 as its upper seven bits and 8192 as the centre.
            // The shift by 6 scales the distance to a level: d2 = 96, d1 = 0 gives 12288, a
            // deviation of 4096 and level 64. Full down bend gives 8192 >> 6 = 128, which is why
            // the cap at 127 is needed.
            const int v = d2 * 128 + d1;
            const int deviation = d2 < 64 ? 8192 - v : v - 8192;
            raise(static_cast<std::uint8_t>(std::min(deviation >> 6, 127)));
            // A bend exactly at the centre is no sign of expression.
            if (!(d1 == 0 && d2 == 64)) {
                seenExpression_[ch] = true;
                touched |= bit(Property::seenExpression);
            }
            break;
        }
        default:
            break;
    }
}

void ChannelActivityTracker::noteOff(int ch, std::uint8_t note, std::uint32_t& touched) {
    // A note-off for a note that is not held must not lower the count. The level is left to fade
    // in decayTick.
    if (noteStates_[ch][note] != 0) {
        activeNoteCounts_[ch] = std::max<std::int64_t>(activeNoteCounts_[ch] - 1, 0);
        touched |= bit(Property::activeNoteCounts);
    }
    noteStates_[ch][note] = 0;
    touched |= bit(Property::noteStates);
}

std::pair<std::uint16_t, std::uint16_t> ChannelActivityTracker::heuristicMasks() const {
    std::uint16_t both = 0, expression = 0;
    // Bit i stands for zero-based channel i. Channels 0 and 15 are left out, being the manager
    // channels of the lower and upper zone. With notes and bends on 1 and 2 but only bends on 3,
    // the masks are 6 and 14.
    for (int i = 1; i <= 14; ++i) {
        if (seenNotes_[i] && seenExpression_[i]) both |= static_cast<std::uint16_t>(1u << i);
        if (seenExpression_[i]) expression |= static_cast<std::uint16_t>(1u << i);
    }
    return {both, expression};
}

void ChannelActivityTracker::detectFromHeuristic() {
    std::int64_t count = 0;
    // Counts the unbroken run from channel 1 on which both notes and expression were seen.
    // Channels 1, 2 and 4 give 2; without channel 1 nothing is detected and the next batch tries
    // again.
    for (int i = 1; i <= 14 && seenNotes_[i] && seenExpression_[i]; ++i) ++count;
    if (count == 0) return;
    assign(heuristicHighestMember_, count, Property::heuristicHighestMember);
    assign(detectedLowerZone_, std::optional<MPEZone>(MPEZone{MPEZoneType::lower, count, kZoneBendRange}),
           Property::detectedLowerZone);
    assign(mpeDetectedByHeuristic_, true, Property::mpeDetectedByHeuristic);
    const auto [both, expression] = heuristicMasks();
    recordDetection(DetectionMethod::heuristic, both, expression, kZoneLower);
}

void ChannelActivityTracker::extendHeuristic() {
    if (heuristicHighestMember_ >= 14) return;
    // The zone only grows, and one new channel can close a gap: with 2 members and channel 4
    // already seen, channel 3 extends it to 4.
    std::int64_t end = heuristicHighestMember_;
    while (end < 14 && seenNotes_[end + 1] && seenExpression_[end + 1]) ++end;
    if (end == heuristicHighestMember_) return;
    assign(heuristicHighestMember_, end, Property::heuristicHighestMember);
    assign(detectedLowerZone_, std::optional<MPEZone>(MPEZone{MPEZoneType::lower, end, kZoneBendRange}),
           Property::detectedLowerZone);
    const auto [both, expression] = heuristicMasks();
    recordDetection(DetectionMethod::heuristicExtension, both, expression, kZoneLower);
}

void ChannelActivityTracker::recordDetection(DetectionMethod method, std::uint16_t valueA, std::uint16_t valueB,
                                             std::uint8_t zone) {
    // Written from the log's own queue, never from the main thread.
    DiagnosticLog* log = &log_;
    // The block captures the log and plain values, not the tracker, so it can run after the
    // tracker is gone. valueA is the member count for a configuration message and a channel mask
    // for the heuristic methods.
    log_.queue().async([log, method, valueA, valueB, zone] {
        log->logMPEDetection(static_cast<std::uint8_t>(method), valueA, static_cast<std::uint8_t>(valueB & 0xFF), zone);
    });
}

void ChannelActivityTracker::reset() {
    channelLevels_ = {};
    activeNoteCounts_ = {};
    noteStates_ = {};
    channelActive_ = {};
    sysexLevel_ = 0;
    sysexActive_ = false;
    clockTransportLevel_ = 0;
    clockTransportActive_ = false;
    messagesPerSecond_ = 0;
    totalMessageCount_ = 0;
    detectedLowerZone_.reset();
    detectedUpperZone_.reset();
    rpnDetectors_ = {};
    seenNotes_ = {};
    seenExpression_ = {};
    heuristicHighestMember_ = 0;
    mpeDetectedByHeuristic_ = false;
    heuristicRejectionLogged_ = false;
    messageTimestamps_.clear();
    // All fields are cleared before the first notification, so no observer sees a half-reset
    // tracker. Each property is notified even if it did not change. The timer and hasActivity_
    // stay as they are; a later tick finds nothing left and parks the timer.
    for (auto p : {Property::channelLevels, Property::activeNoteCounts, Property::noteStates, Property::channelActive,
                   Property::sysexLevel, Property::sysexActive, Property::clockTransportLevel,
                   Property::clockTransportActive, Property::messagesPerSecond, Property::totalMessageCount,
                   Property::detectedLowerZone, Property::detectedUpperZone, Property::rpnDetectors,
                   Property::seenNotes, Property::seenExpression, Property::heuristicHighestMember,
                   Property::mpeDetectedByHeuristic, Property::heuristicRejectionLogged, Property::messageTimestamps}) {
        notify(p);
    }
}

// With nothing left to decay the timer sleeps until the next ingest, which
// wakes it on its old pace: a quiet tab costs no wake-ups.
void ChannelActivityTracker::parkDecayTimer() {
    auto loop = timerLoop_.lock();
    if (!loop || !decayTimer_) return;
    // Without a deadline the timer stays registered and its ID stays valid, which ingest needs to
    // resume it.
    loop->setTimerDeadline(*decayTimer_, std::nullopt);
    decayTimerParked_ = true;
}

void ChannelActivityTracker::decayTick() {
    // While the main window is hidden nothing decays and the timer is not parked; fading goes on
    // from the same levels once it is visible.
    if (RenderGate::isMainWindowOccluded.load(std::memory_order_relaxed)) return;
    if (!hasActivity_) return parkDecayTimer();
    const double now = clock::wallClockNow();
    std::erase_if(messageTimestamps_, [now](double t) { return now - t > kRateWindowSeconds; });
    messagesPerSecond_ = static_cast<double>(messageTimestamps_.size());
    std::uint32_t touched = bit(Property::messageTimestamps) | bit(Property::messagesPerSecond);

    bool anyLevel = false;
    for (int ch = 0; ch < 16; ++ch) {
        auto& level = channelLevels_[ch];
        if (level != 0) {
            std::uint8_t next = decayed(level);
            // Held notes keep the level from falling below the loudest held velocity. From 127
            // with a note held at 100, the level goes to 107, then to 100, and stays there until
            // the note ends.
            if (activeNoteCounts_[ch] >= 1) {
                const auto& notes = noteStates_[ch];
                next = std::max(next, *std::max_element(notes.begin(), notes.end()));
            }
            // Cuts off the tail: a level of 3 decays to 2 and is stored as 0.
            level = next <= 2 ? 0 : next;
            touched |= bit(Property::channelLevels);
        }
        // A channel stays active while a note is held or its level has not faded, so the light
        // never goes out before the level does.
        if (activeNoteCounts_[ch] == 0 && level == 0 && channelActive_[ch]) {
            channelActive_[ch] = false;
            touched |= bit(Property::channelActive);
        }
        anyLevel = anyLevel || level > 0;
    }
    const auto decayStream = [&](std::uint8_t& level, bool& active, Property levelProperty, Property activeProperty) {
        if (level != 0) {
            const std::uint8_t next = decayed(level);
            level = next <= 2 ? 0 : next;
            touched |= bit(levelProperty);
        }
        if (level == 0 && active) {
            active = false;
            touched |= bit(activeProperty);
        }
    };
    decayStream(sysexLevel_, sysexActive_, Property::sysexLevel, Property::sysexActive);
    decayStream(clockTransportLevel_, clockTransportActive_, Property::clockTransportLevel,
                Property::clockTransportActive);
    notifyTouched(touched);

    // The timer also waits for the timestamps to run out. Parked sooner, it would leave the last
    // nonzero rate showing until new traffic came.
    if (!anyLevel && sysexLevel_ == 0 && clockTransportLevel_ == 0 && messageTimestamps_.empty()) {
        assign(hasActivity_, false, Property::hasActivity);
        parkDecayTimer();
    }
}

}  // namespace qv
