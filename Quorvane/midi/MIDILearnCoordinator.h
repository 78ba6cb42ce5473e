// MIDILearnCoordinator: runs MIDI learns. A control is armed with
// startLearning; the next suitable message that an engine feeds through
// observeMessage yields one byte, handed to the learn's completion on the
// main thread. At most one learn is in progress; a new start replaces it, and
// a learn has no time-out.
//
// Engine threads see the learn only through a small lock-guarded state: its
// generation and target node. Each message crosses to the main thread with
// the generation it was fed under, so a message of a cancelled or replaced
// learn delivers nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Observable.h"
#include "platform/base/UUID.h"

namespace qv {

// What a learn captures, and from which message.
enum class LearnType : std::uint8_t {
    ccNumber,      // control change (2+ bytes): the controller number
    ccValue,       // control change (3 bytes): the controller value
    noteNumber,    // note on (2+ bytes): the note number, also at velocity 0
    noteVelocity,  // note on (3 bytes): the velocity
    channel,       // any channel voice message: the channel, 0 to 15
};

// The name sent with usage events: "cc_number", "cc_value", ...
std::string_view usageEventName(LearnType type);

inline constexpr std::string_view kMIDILearnStateDidChange = "Quorvane.midiLearnStateDidChange";

class MIDILearnCoordinator {
public:
    using Completion = std::function<void(std::uint8_t)>;

    // The process's one coordinator. Its fields belong to the main thread.
    static MIDILearnCoordinator& shared();

    // Observable state (main thread). Only the coordinator writes it.
    Observable<bool>& isLearning() { return isLearning_; }
    Observable<std::optional<LearnType>>& activeLearnType() { return activeLearnType_; }
    Observable<std::optional<std::string>>& activeLearnID() { return activeLearnID_; }
    // Notifies on every write; empty while no learn is in progress.
    ObservableFunction<void(std::uint8_t)>& completion() { return completion_; }

    // Main thread. `id` is the node's UUID text, ":" and the port id; its
    // node becomes the learn's target. Replaces a learn in progress without
    // calling its completion.
    void startLearning(LearnType type, std::string id, Completion completion);
    // Main thread. Ends the learn in progress, if any, without completing it.
    void cancelLearning();

    // Any thread (the engine's): feeds the raw bytes of one routed message.
    // Returns at once; a candidate is handed to the main thread.
    static void observeMessage(const std::uint8_t* bytes, int count);

    // The node the learn in progress targets, read under the learn-state
    // lock; none while idle or when the learn id starts with no UUID.
    static std::optional<UUID> learnTargetNodeID();

    // Any thread: whether a learn is in progress, one atomic read and no
    // lock; what engines check per event before feeding anything.
    static bool isLearningActive();

    // The UUID before the first ":" of a learn id (empty pieces dropped).
    static std::optional<UUID> targetNodeID(std::string_view id);

    MIDILearnCoordinator(const MIDILearnCoordinator&) = delete;
    MIDILearnCoordinator& operator=(const MIDILearnCoordinator&) = delete;

private:
    MIDILearnCoordinator() = default;

    struct Candidate {
        std::int64_t generation = 0;
        std::uint8_t kind = 0;  // status & 0xF0
        std::uint8_t channel = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        int count = 0;
    };
    static void deliverLearnedValue(const Candidate& candidate);

    Observable<bool> isLearning_{false};
    Observable<std::optional<LearnType>> activeLearnType_;
    Observable<std::optional<std::string>> activeLearnID_;
    ObservableFunction<void(std::uint8_t)> completion_;
};

}  // namespace qv
