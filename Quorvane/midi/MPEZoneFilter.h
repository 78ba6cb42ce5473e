// MPEZoneFilter: which MPE zones' channels a monitor view lets through. A set
// of two option bits over an 8-bit raw value; documents store the bare number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace qv {

class MPEZoneFilter {
public:
    // The empty set.
    constexpr MPEZoneFilter() = default;
    // Exactly the bits of rawValue (bits above 1 are kept as given).
    constexpr explicit MPEZoneFilter(std::uint8_t rawValue) : raw_(rawValue) {}
    // The union of the listed options.
    constexpr MPEZoneFilter(std::initializer_list<MPEZoneFilter> options) {
        for (MPEZoneFilter o : options) raw_ |= o.raw_;
    }

    // Options: channels of the lower zone pass ("Lower Zone"), of the upper zone ("Upper Zone").
    static const MPEZoneFilter lowerZone, upperZone;

    constexpr std::uint8_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    // True when every bit of other is in this set.
    constexpr bool contains(MPEZoneFilter other) const { return (raw_ & other.raw_) == other.raw_; }
    constexpr bool isSubset(MPEZoneFilter other) const { return (raw_ & ~other.raw_) == 0; }
    constexpr bool isDisjoint(MPEZoneFilter other) const { return (raw_ & other.raw_) == 0; }

    constexpr MPEZoneFilter unionWith(MPEZoneFilter o) const { return MPEZoneFilter(raw_ | o.raw_); }
    constexpr MPEZoneFilter intersection(MPEZoneFilter o) const { return MPEZoneFilter(raw_ & o.raw_); }
    constexpr MPEZoneFilter symmetricDifference(MPEZoneFilter o) const { return MPEZoneFilter(raw_ ^ o.raw_); }
    constexpr MPEZoneFilter subtracting(MPEZoneFilter o) const { return MPEZoneFilter(raw_ & ~o.raw_); }
    // Adds the bits of o; true when at least one of them was missing.
    constexpr bool insert(MPEZoneFilter o) {
        const bool added = !contains(o);
        raw_ |= o.raw_;
        return added;
    }
    // Removes the bits of o; true when at least one of them was present.
    constexpr bool remove(MPEZoneFilter o) {
        const bool had = !isDisjoint(o);
        raw_ &= ~o.raw_;
        return had;
    }
    constexpr void update(MPEZoneFilter o) { raw_ |= o.raw_; }

    // The bare raw number as JSON text, e.g. "3".
    std::string encode() const;
    // A JSON integer from 0 to 255; anything else is an error.
    static Result<MPEZoneFilter> decode(std::string_view json);

    friend constexpr MPEZoneFilter operator|(MPEZoneFilter a, MPEZoneFilter b) { return a.unionWith(b); }
    friend constexpr MPEZoneFilter operator&(MPEZoneFilter a, MPEZoneFilter b) { return a.intersection(b); }
    friend constexpr MPEZoneFilter operator^(MPEZoneFilter a, MPEZoneFilter b) { return a.symmetricDifference(b); }
    friend constexpr bool operator==(MPEZoneFilter, MPEZoneFilter) = default;

private:
    std::uint8_t raw_ = 0;
};

inline constexpr MPEZoneFilter MPEZoneFilter::lowerZone = MPEZoneFilter(std::uint8_t{1});
inline constexpr MPEZoneFilter MPEZoneFilter::upperZone = MPEZoneFilter(std::uint8_t{2});

}  // namespace qv
