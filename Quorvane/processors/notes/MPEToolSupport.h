// The MPE zone layout and configuration sequence shared by the distributor
// and the zone setup, and the layout the merge reads.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qv {

class ProcessorChain;

// Master and member channels (0-based) of a stored zone. Zone type 0 is the
// lower zone, any other value the upper. Member counts are used within 0..15,
// so member channels never leave the channel range.
struct MPEZoneLayout {
    int master = 0;
    int firstMember = 1;
    int memberCount = 0;  // 0..15
    int lastMember() const { return firstMember + memberCount - 1; }
    bool isMember(int channel) const { return channel >= firstMember && channel <= lastMember(); }

    static MPEZoneLayout of(std::int64_t zoneType, std::int64_t memberCount) {
        MPEZoneLayout l;
        l.memberCount = static_cast<int>(std::clamp<std::int64_t>(memberCount, 0, 15));
        l.master = zoneType == 0 ? 0 : 15;
        l.firstMember = zoneType == 0 ? 1 : 15 - l.memberCount;
        return l;
    }
};

// Which sender builds the configuration sequence: they differ in time stamp,
// batch marks and the null RPN after each member.
enum class MPEConfigurationForm { distributor, zoneSetup };

// Emits the RPN 6 zone announcement, each member's pitch-bend sensitivity and
// the closing null RPN through the chain. The bend range is limited to a data byte.
void emitMPEConfiguration(ProcessorChain& chain, const MPEZoneLayout& layout, std::int64_t bendRange,
                          MPEConfigurationForm form, std::uint64_t timeStamp);

}  // namespace qv
