/*
 * Turns endpoint names, ids and channel numbers into the short texts and the online state of a
 * chain's two ends.
 */
#include "Quorvane/chains/ChainsEndpointSlotLabels.h"

#include <algorithm>
#include <bit>

namespace qv {

std::string chainsEndpointLabel(const std::string& endpointName) {
    return endpointName.empty() ? "None" : endpointName;
}

bool chainsEndpointIsOnline(std::int32_t endpointUniqueID, std::optional<std::int32_t> selectedVirtualID,
                            const std::vector<std::int32_t>& presentEndpoints,
                            const std::vector<std::int32_t>& activePorts) {
    // A virtual choice decides alone: the hardware id is not looked at, even if that device is
    // present.
    if (selectedVirtualID)
        return std::find(activePorts.begin(), activePorts.end(), *selectedVirtualID) != activePorts.end();
    // 0 means no hardware endpoint.
    if (endpointUniqueID == 0) return false;
    return std::find(presentEndpoints.begin(), presentEndpoints.end(), endpointUniqueID) != presentEndpoints.end();
}

std::string chainsInputChannelLabel(std::optional<std::uint16_t> channelMask) {
    if (!channelMask || *channelMask == 0xFFFF) return "All ch";
    if (*channelMask == 0) return "None";
    const int bits = std::popcount(*channelMask);
    // Bit 0 is channel 1: mask 0x0008 has its bit at 3, giving "Ch 4", while 0x0005 gives "2 ch".
    if (bits == 1) return "Ch " + std::to_string(std::countr_zero(*channelMask) + 1);
    return std::to_string(bits) + " ch";
}

std::string chainsOutputChannelLabel(int routedChannel) {
    return routedChannel == 0 ? "Thru" : "Ch " + std::to_string(routedChannel);
}

}  // namespace qv
