/*
 * Captures one byte from the incoming MIDI stream for a control that waits for it. Starting a
 * learn fills the main-thread observables and publishes a new generation and target node to a
 * small locked state. Engine threads feed messages through observeMessage, which stamps each with
 * the current generation and posts it to the main loop. There deliverLearnedValue drops stale or
 * unsuitable candidates, calls the completion for the first that fits, and ends the learn through
 * cancelLearning.
 */
#include "Quorvane/midi/MIDILearnCoordinator.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

// What engine threads see of the learn. Nothing else is locked while held.
struct LearnState {
    // Guards the three plain fields below. The flag is also written with it held, so flag and
    // fields change together for anyone who takes the lock.
    std::mutex lock;
    // Whether a learn is active, readable without the lock: every engine
    // asks for every event, and almost always no learn is running.
    std::atomic<bool> active{false};
    // Not reset when a learn ends, so a message stamped by an earlier learn does not match a later
    // one.
    std::int64_t generationCounter = 0;
    std::optional<std::int64_t> activeGeneration;
    std::optional<UUID> activeTargetNodeID;
};

LearnState& learnState() {
    static LearnState s;
    return s;
}

// None while idle. If a cancel lands between the flag check and the lock, the field is already
// empty and the answer is still none.
std::optional<std::int64_t> activeGeneration() {
    auto& s = learnState();
    if (!s.active.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(s.lock);
    return s.activeGeneration;
}

// Callers release the learn-state lock first, so an observer may ask for the target node without
// blocking on a lock its own thread holds.
void postStateDidChange() {
    NotificationCenter::defaultCenter().post(std::string(kMIDILearnStateDidChange));
}

}  // namespace

std::string_view usageEventName(LearnType type) {
    switch (type) {
        case LearnType::ccNumber:
            return "cc_number";
        case LearnType::ccValue:
            return "cc_value";
        case LearnType::noteNumber:
            return "note_number";
        case LearnType::noteVelocity:
            return "note_velocity";
        case LearnType::channel:
            return "channel";
    }
    // Reached only by a value outside the enumeration.
    return "cc_number";
}

MIDILearnCoordinator& MIDILearnCoordinator::shared() {
    static MIDILearnCoordinator coordinator;
    return coordinator;
}

// Skips leading colons, then parses up to the next one, or to the end if there is none. With a
// UUID U, "::U:a:b" gives U, while "Ux:rate" fails to parse and gives none.
std::optional<UUID> MIDILearnCoordinator::targetNodeID(std::string_view id) {
    const auto start = id.find_first_not_of(':');
    if (start == std::string_view::npos) return std::nullopt;
    id.remove_prefix(start);
    return UUID::parse(id.substr(0, id.find(':')));
}

bool MIDILearnCoordinator::isLearningActive() {
    return learnState().active.load(std::memory_order_acquire);
}

std::optional<UUID> MIDILearnCoordinator::learnTargetNodeID() {
    auto& s = learnState();
    if (!s.active.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(s.lock);
    return s.activeTargetNodeID;
}

void MIDILearnCoordinator::startLearning(LearnType type, std::string id, Completion completion) {
    trackUsageEvent("midi_learn_started", {{"learn_type", std::string(usageEventName(type))}});
    isLearning_.set(true);
    activeLearnType_.set(type);
    // Taken before the id is moved away on the next line.
    const auto target = targetNodeID(id);
    activeLearnID_.set(std::move(id));
    {
        auto& s = learnState();
        std::lock_guard lock(s.lock);
        // Wraps rather than overflowing.
        s.generationCounter = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.generationCounter) + 1);
        s.activeTargetNodeID = target;
        s.activeGeneration = s.generationCounter;
        // Set last, so that the generation and target are in place before an engine can see the
        // flag.
        s.active.store(true, std::memory_order_release);
    }
    // An engine may feed a message before this line runs, but delivery is a separate main-loop
    // task.
    completion_.set(std::move(completion));
    postStateDidChange();
}

// Also the normal end of a completed learn. While idle it changes no field's value, but still
// writes the completion and posts the notification.
void MIDILearnCoordinator::cancelLearning() {
    isLearning_.set(false);
    activeLearnType_.set(std::nullopt);
    activeLearnID_.set(std::nullopt);
    {
        auto& s = learnState();
        std::lock_guard lock(s.lock);
        s.activeTargetNodeID.reset();
        s.activeGeneration.reset();
        s.active.store(false, std::memory_order_release);
    }
    completion_.set(nullptr);
    postStateDidChange();
}

void MIDILearnCoordinator::observeMessage(const std::uint8_t* bytes, int count) {
    if (count < 1 || bytes == nullptr) return;
    const auto generation = activeGeneration();
    if (!generation) return;
    const std::uint8_t status = bytes[0];
    if (status < 0x80 || status > 0xEF) return;  // system messages and stray data bytes
    // The bytes are copied because the task runs after this call has returned. Status 0xB3 splits
    // into kind 0xB0 and channel 3. The count goes along so that a missing data byte, filled with
    // 0, can be told from a real 0.
    const Candidate candidate{*generation,
                              static_cast<std::uint8_t>(status & 0xF0),
                              static_cast<std::uint8_t>(status & 0x0F),
                              count >= 2 ? bytes[1] : std::uint8_t{0},
                              count >= 3 ? bytes[2] : std::uint8_t{0},
                              count};
    runtime::RunLoop::main()->post([candidate] { deliverLearnedValue(candidate); });
}

void MIDILearnCoordinator::deliverLearnedValue(const Candidate& c) {
    // A message fed under generation 5 is dropped once a new learn has made it 6, or a cancel has
    // left none.
    if (activeGeneration() != c.generation) return;
    auto& self = shared();
    const auto type = self.activeLearnType_.get();
    if (!self.isLearning_.get() || !type || !self.completion_.get()) return;

    std::optional<std::uint8_t> value;
    switch (*type) {
        case LearnType::ccNumber:
            if (c.kind == 0xB0 && c.count >= 2) value = c.data1;
            break;
        case LearnType::ccValue:
            if (c.kind == 0xB0 && c.count >= 3) value = c.data2;
            break;
        case LearnType::noteNumber:
            if (c.kind == 0x90 && c.count >= 2) value = c.data1;
            break;
        case LearnType::noteVelocity:
            if (c.kind == 0x90 && c.count >= 3) value = c.data2;
            break;
        case LearnType::channel:
            // No check of the kind is needed, since observeMessage lets only status bytes 0x80 to
            // 0xEF through.
            value = c.channel;
            break;
    }
    if (!value) return;  // keeps waiting for a message that fits

    trackUsageEvent("midi_learn_completed", {{"learn_type", std::string(usageEventName(*type))}});
    // A copy, so the completion may outlive its slot being cleared.
    const auto completion = self.completion_.get();
    // Runs while the learn still counts as active; the cancel below then clears the state and
    // posts the second notification of this learn.
    completion(*value);
    self.cancelLearning();
}

}  // namespace qv
