/*
 * Turns batches of MIDI messages into a live picture of 16 channels plus stream-wide SysEx,
 * transport and clock values, and tells observers which property changed. processBatch sends each
 * message by class to a handler, which records the time of arrival on the wall clock. A repeating
 * timer later compares those times with timeoutDelay_ and clears what is too old. Tempo is worked
 * out separately, from the host-time stamps carried by the clock messages. The stream-wide setters
 * go through assign, so storing an equal value notifies nobody.
 */
#include "QuorvaneCore/MIDIChannelDashboardState.h"

#include <algorithm>
#include <cassert>
#include <numeric>

#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

std::string_view MIDIChannelDashboardState::rawValue(TransportState state) {
    switch (state) {
        case TransportState::stopped:
            return "Stopped";
        case TransportState::playing:
            return "Playing";
        case TransportState::paused:
            return "Paused";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "Stopped";
}

std::optional<MIDIChannelDashboardState::TransportState> MIDIChannelDashboardState::transportStateFromRaw(
    std::string_view raw) {
    if (raw == "Stopped") return TransportState::stopped;
    if (raw == "Playing") return TransportState::playing;
    if (raw == "Paused") return TransportState::paused;
    return std::nullopt;
}

std::shared_ptr<MIDIChannelDashboardState> MIDIChannelDashboardState::create() {
    return std::make_shared<MIDIChannelDashboardState>(Token{});
}

// The snapshots are made once here and then changed in place, so a pointer taken from channels()
// keeps showing the current state.
MIDIChannelDashboardState::MIDIChannelDashboardState(Token) {
    for (int c = 0; c < 16; ++c) channels_[static_cast<std::size_t>(c)] = ChannelSnapshot::create(c);
}

MIDIChannelDashboardState::~MIDIChannelDashboardState() {
    // Cancels directly instead of calling stopExpirationTimer, which would also notify observers
    // while the model is being destroyed.
    if (expirationTimer_) loop_->cancelTimer(*expirationTimer_);
}

Subscription MIDIChannelDashboardState::observe(std::function<void(Property)> observer) {
    return changes_.subscribe([observer = std::move(observer)](const Property& p) { observer(p); });
}

template <typename T>
void MIDIChannelDashboardState::assign(T& field, T value, Property property) {
    // Comparing first keeps repeated resets and expiry passes quiet: clearing a value that is
    // already empty sends no notification.
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

void MIDIChannelDashboardState::setLastSysExBytes(std::optional<Bytes> bytes) {
    assign(lastSysExBytes_, std::move(bytes), Property::lastSysExBytes);
}
void MIDIChannelDashboardState::setSysExCount(std::int64_t count) {
    assign(sysExCount_, count, Property::sysExCount);
}
void MIDIChannelDashboardState::setSysExTimestamp(std::optional<WallClockTime> t) {
    assign(sysExTimestamp_, t, Property::sysExTimestamp);
}
void MIDIChannelDashboardState::setTransportState(TransportState state) {
    assign(transportState_, state, Property::transportState);
}
void MIDIChannelDashboardState::setTransportTimestamp(std::optional<WallClockTime> t) {
    assign(transportTimestamp_, t, Property::transportTimestamp);
}
void MIDIChannelDashboardState::setClockBPM(std::optional<double> bpm) {
    assign(clockBPM_, bpm, Property::clockBPM);
}
void MIDIChannelDashboardState::setClockTimestamp(std::optional<WallClockTime> t) {
    assign(clockTimestamp_, t, Property::clockTimestamp);
}
void MIDIChannelDashboardState::setTimeoutDelay(double seconds) {
    assign(timeoutDelay_, seconds, Property::timeoutDelay);
}

void MIDIChannelDashboardState::processBatch(const std::vector<MessagePtr>& messages) {
    // One reading for the whole batch gives its messages equal wall-clock stamps, so values that
    // arrive together also expire together.
    const WallClockTime now = clock::wallClockNow();
    // Each class is final, so a successful cast is the exact class.
    for (const auto& message : messages) {
        if (!message) continue;
        if (const auto* voice = dynamic_cast<const VoiceMessage*>(message.get())) {
            processVoiceMessage(*voice, now);
        } else if (const auto* sysex = dynamic_cast<const SystemExclusiveMessage*>(message.get())) {
            processSysEx(*sysex, now);
        } else if (const auto* realTime = dynamic_cast<const SystemRealTimeMessage*>(message.get())) {
            processRealTime(*realTime, now);
        }
    }
}

void MIDIChannelDashboardState::processVoiceMessage(const VoiceMessage& message, WallClockTime now) {
    const std::uint8_t status = message.statusByte();
    const std::uint8_t d1 = message.dataBytes()[0];
    const std::uint8_t d2 = message.dataBytes()[1];
    // The tables are indexed by the first data byte; a byte that is not 7-bit
    // cannot come from a well-formed message, so the message is dropped whole.
    if (d1 > 127) return;
    // The low four bits of the status byte pick the channel and the high four the kind of message:
    // 0x9F is kind 9, note-on, for channel index 15.
    ChannelSnapshot& snapshot = *channels_[status & 0x0F];
    snapshot.setLastActivity(now);
    switch (status >> 4) {
        case 0x8:
            // A note sits in either the on slot or the off slot, so each branch empties one before
            // it fills the other.
            snapshot.setNoteOn(d1, std::nullopt);
            snapshot.setNoteOff(d1, NoteState{d2, now});
            break;
        case 0x9:
            if (d2 > 0) {
                snapshot.setNoteOff(d1, std::nullopt);
                snapshot.setNoteOn(d1, NoteState{d2, now});
            } else {
                // A note-on with velocity 0 means note-off in MIDI, so it ends the note and is
                // recorded with release velocity 0.
                snapshot.setNoteOn(d1, std::nullopt);
                snapshot.setNoteOff(d1, NoteState{0, now});
            }
            break;
        case 0xA:
            // Stored without a time, unlike the other channel values, so there is no age by which
            // expiry could clear it.
            snapshot.setPolyAftertouch(d1, d2);
            break;
        case 0xB:
            snapshot.setCCValue(d1, CCState{d2, now});
            break;
        case 0xC:
            snapshot.setProgram(TimedValue{d1, now});
            break;
        case 0xD:
            snapshot.setChannelPressure(TimedValue{d1, now});
            break;
        case 0xE:
            // The second byte holds the upper seven bits, and 8192 is the centre. Bytes 0 and 64
            // give 64 * 128 + 0 - 8192 = 0; bytes 127 and 127 give 8191.
            snapshot.setPitchBend(TimedPitchBend{static_cast<std::int16_t>(d2 * 128 + d1 - 8192), now});
            break;
        default:
            break;
    }
}

void MIDIChannelDashboardState::processSysEx(const SystemExclusiveMessage& message, WallClockTime now) {
    ++sysExCount_;
    notify(Property::sysExCount);
    Bytes bytes;
    bytes.reserve(maxSysExBytes);
    bytes.push_back(0xF0);
    const auto& data = message.data();
    // One place is already taken by the leading 0xF0, so at most 31 data bytes are copied.
    const std::size_t take = std::min(data.size(), maxSysExBytes - 1);
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    // The end byte is added only if it was received and still fits. With 30 data bytes it becomes
    // byte 32; with 31 or more the capture is full and ends in data.
    if (message.wasReceivedWithEOX() && bytes.size() < maxSysExBytes) bytes.push_back(0xF7);
    setLastSysExBytes(std::move(bytes));
    setSysExTimestamp(now);
}

void MIDIChannelDashboardState::processRealTime(const SystemRealTimeMessage& message, WallClockTime now) {
    switch (message.type()) {
        case SystemRealTimeType::clock:
            // Wall-clock time is kept for expiry, while the tempo uses the message's own stamp, so
            // late handling of a batch does not distort it.
            setClockTimestamp(now);
            processClock(message.timeStamp());
            break;
        case SystemRealTimeType::start:
        case SystemRealTimeType::continueMsg:
            setTransportState(TransportState::playing);
            // Renewed even when the state was already playing, so a repeated start or continue
            // puts off the expiry of the timestamp.
            setTransportTimestamp(now);
            break;
        case SystemRealTimeType::stop:
            setTransportState(TransportState::stopped);
            setTransportTimestamp(now);
            break;
        case SystemRealTimeType::activeSense:
        case SystemRealTimeType::systemReset:
            break;
    }
}

void MIDIChannelDashboardState::processClock(clock::HostTime t) {
    // Zero means that no clock has been seen yet. The first clock only sets the starting point,
    // since a tempo needs two stamps.
    if (lastClockTime_ == 0) {
        assign(lastClockTime_, t, Property::lastClockTime);
        return;
    }
    // Saved before assign overwrites it. The new stamp is stored even if the interval is then
    // skipped, so after an earlier stamp the next interval is measured from that one.
    const clock::HostTime previous = lastClockTime_;
    assign(lastClockTime_, t, Property::lastClockTime);
    // An interval of zero (equal stamps) or less (an earlier stamp, e.g. from a
    // second source) has no finite tempo: it is skipped.
    if (t <= previous) return;
    const auto tb = clock::timebase();
    const double seconds = static_cast<double>(t - previous) * tb.numer / tb.denom / 1e9;
    // MIDI sends 24 clocks per quarter note. An interval of 20,833,333 ns is about 0.0208333 s,
    // times 24 is 0.5 s per beat, and 60 / 0.5 gives 120 BPM.
    clockIntervals_.push_back(60.0 / (seconds * 24.0));
    if (clockIntervals_.size() > maxClockIntervals) clockIntervals_.erase(clockIntervals_.begin());
    notify(Property::clockIntervals);
    // Averages the tempi, not the intervals: twelve at 100 BPM and twelve at 125 BPM give 112.5,
    // where the mean interval would give about 111.1.
    const double mean = std::accumulate(clockIntervals_.begin(), clockIntervals_.end(), 0.0) /
                        static_cast<double>(clockIntervals_.size());
    setClockBPM(mean);
}

void MIDIChannelDashboardState::clearClock() {
    setClockBPM(std::nullopt);
    setClockTimestamp(std::nullopt);
    clockIntervals_.clear();
    notify(Property::clockIntervals);
    // Back to the "no clock yet" value, so the silence before the next clock is not measured as
    // one very long interval.
    assign(lastClockTime_, clock::HostTime{0}, Property::lastClockTime);
}

void MIDIChannelDashboardState::reset() {
    for (const auto& snapshot : channels_) snapshot->clearAll();
    setLastSysExBytes(std::nullopt);
    setSysExCount(0);
    setSysExTimestamp(std::nullopt);
    setTransportState(TransportState::stopped);
    setTransportTimestamp(std::nullopt);
    clearClock();
}

void MIDIChannelDashboardState::startExpirationTimer() {
    // A second timer would overwrite the stored id, and the first could then no longer be
    // cancelled.
    if (expirationTimer_) return;
    // The loop holds the callback, so a strong pointer in it would keep the model alive for as
    // long as the timer runs.
    std::weak_ptr<MIDIChannelDashboardState> weak = weak_from_this();
    assign(expirationTimer_,
           std::optional<runtime::TimerId>(loop_->addTimer(
               expirationInterval, expirationInterval,
               [weak] {
                   assert(runtime::RunLoop::isMainThread());
                   auto self = weak.lock();
                   // Ticks go on while the main window is occluded but clear nothing; stale values
                   // go at the first tick after it is visible again.
                   if (!self || RenderGate::isMainWindowOccluded.load()) return;
                   self->expireStaleState();
               },
               runtime::RunLoopMode::common)),
           Property::expirationTimer);
}

void MIDIChannelDashboardState::stopExpirationTimer() {
    if (expirationTimer_) loop_->cancelTimer(*expirationTimer_);
    assign(expirationTimer_, std::optional<runtime::TimerId>{}, Property::expirationTimer);
}

void MIDIChannelDashboardState::expireStaleState() {
    // Written as a negated comparison so that NaN, which fails every comparison, also turns expiry
    // off.
    if (!(timeoutDelay_ > 0)) return;
    // With a delay of 2.0 and a clock reading of 100, the cutoff is 98: a stamp of 97.9 is
    // cleared, one of exactly 98 stays.
    const WallClockTime cutoff = clock::wallClockNow() - timeoutDelay_;
    for (const auto& snapshot : channels_) snapshot->expire(cutoff);
    if (sysExTimestamp_ && *sysExTimestamp_ < cutoff) {
        setLastSysExBytes(std::nullopt);
        setSysExCount(0);
        setSysExTimestamp(std::nullopt);
    }
    // Only the time is cleared. The transport state stays, because a stream that started playing
    // is still playing without further messages.
    if (transportTimestamp_ && *transportTimestamp_ < cutoff) setTransportTimestamp(std::nullopt);
    if (clockTimestamp_ && *clockTimestamp_ < cutoff) clearClock();
}

}  // namespace qv
