// MessageTypeMask: the set of message kinds that filters test against. Every
// message reports exactly one kind bit; groups are unions of those bits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qv {

class MessageTypeMask {
public:
    // The empty set.
    constexpr MessageTypeMask() = default;
    // The set with exactly the bits of rawValue (bits above 19 are kept as given).
    constexpr explicit MessageTypeMask(std::uint32_t rawValue) : raw_(rawValue) {}
    // The union of the listed members.
    static constexpr MessageTypeMask of(std::initializer_list<MessageTypeMask> members) {
        MessageTypeMask m;
        for (MessageTypeMask x : members) m.raw_ |= x.raw_;
        return m;
    }

    // Member kinds, one bit each.
    static const MessageTypeMask noteOn, noteOff, aftertouch, control, program, channelPressure, pitchWheel;
    static const MessageTypeMask timeCode, songPositionPointer, songSelect, tuneRequest;
    static const MessageTypeMask clock, start, stop, continueMsg, activeSense, reset;
    static const MessageTypeMask systemExclusive, invalid, valueUpdate;
    // Groups.
    static const MessageTypeMask allVoice, allSystemCommon, allRealTime, all;

    // The raw bit set.
    constexpr std::uint32_t rawValue() const { return raw_; }
    // True when no bit is set.
    constexpr bool isEmpty() const { return raw_ == 0; }
    // True when every bit of other is in this set.
    constexpr bool contains(MessageTypeMask other) const { return (raw_ & other.raw_) == other.raw_; }
    // True when this set is a subset of other.
    constexpr bool isSubset(MessageTypeMask other) const { return (raw_ & ~other.raw_) == 0; }
    // True when the two sets share no bit.
    constexpr bool isDisjoint(MessageTypeMask other) const { return (raw_ & other.raw_) == 0; }

    // Set algebra: union, intersection, symmetric difference.
    constexpr MessageTypeMask unionWith(MessageTypeMask o) const { return MessageTypeMask(raw_ | o.raw_); }
    constexpr MessageTypeMask intersection(MessageTypeMask o) const { return MessageTypeMask(raw_ & o.raw_); }
    constexpr MessageTypeMask symmetricDifference(MessageTypeMask o) const { return MessageTypeMask(raw_ ^ o.raw_); }
    // Adds the bits of other; true when at least one of them was missing.
    constexpr bool insert(MessageTypeMask o) {
        const bool added = !contains(o);
        raw_ |= o.raw_;
        return added;
    }
    // Removes the bits of other; true when at least one of them was present.
    constexpr bool remove(MessageTypeMask o) {
        const bool had = !isDisjoint(o);
        raw_ &= ~o.raw_;
        return had;
    }
    // Adds the bits of other (same as insert, without the answer).
    constexpr void update(MessageTypeMask o) { raw_ |= o.raw_; }

    // The member's name for a single-kind mask ("cc" for control, "sysex" for
    // system exclusive); "unknown" for every other value, the empty mask included.
    std::string_view accessibilityID() const;

    friend constexpr MessageTypeMask operator|(MessageTypeMask a, MessageTypeMask b) { return a.unionWith(b); }
    friend constexpr MessageTypeMask operator&(MessageTypeMask a, MessageTypeMask b) { return a.intersection(b); }
    friend constexpr MessageTypeMask operator^(MessageTypeMask a, MessageTypeMask b) {
        return a.symmetricDifference(b);
    }
    constexpr MessageTypeMask& operator|=(MessageTypeMask o) { raw_ |= o.raw_; return *this; }
    constexpr MessageTypeMask& operator&=(MessageTypeMask o) { raw_ &= o.raw_; return *this; }
    friend constexpr bool operator==(MessageTypeMask, MessageTypeMask) = default;

private:
    std::uint32_t raw_ = 0;
};

inline constexpr MessageTypeMask MessageTypeMask::noteOn{0x1};
inline constexpr MessageTypeMask MessageTypeMask::noteOff{0x2};
inline constexpr MessageTypeMask MessageTypeMask::aftertouch{0x4};
inline constexpr MessageTypeMask MessageTypeMask::control{0x8};
inline constexpr MessageTypeMask MessageTypeMask::program{0x10};
inline constexpr MessageTypeMask MessageTypeMask::channelPressure{0x20};
inline constexpr MessageTypeMask MessageTypeMask::pitchWheel{0x40};
inline constexpr MessageTypeMask MessageTypeMask::timeCode{0x80};
inline constexpr MessageTypeMask MessageTypeMask::songPositionPointer{0x100};
inline constexpr MessageTypeMask MessageTypeMask::songSelect{0x200};
inline constexpr MessageTypeMask MessageTypeMask::tuneRequest{0x400};
inline constexpr MessageTypeMask MessageTypeMask::clock{0x800};
inline constexpr MessageTypeMask MessageTypeMask::start{0x1000};
inline constexpr MessageTypeMask MessageTypeMask::stop{0x2000};
inline constexpr MessageTypeMask MessageTypeMask::continueMsg{0x4000};
inline constexpr MessageTypeMask MessageTypeMask::activeSense{0x8000};
inline constexpr MessageTypeMask MessageTypeMask::reset{0x10000};
inline constexpr MessageTypeMask MessageTypeMask::systemExclusive{0x20000};
inline constexpr MessageTypeMask MessageTypeMask::invalid{0x40000};
inline constexpr MessageTypeMask MessageTypeMask::valueUpdate{0x80000};
inline constexpr MessageTypeMask MessageTypeMask::allVoice{0x7F};
inline constexpr MessageTypeMask MessageTypeMask::allSystemCommon{0x780};
inline constexpr MessageTypeMask MessageTypeMask::allRealTime{0x1F800};
inline constexpr MessageTypeMask MessageTypeMask::all{0xFFFFF};

}  // namespace qv
