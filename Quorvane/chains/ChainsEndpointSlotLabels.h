// The texts and states a chain's endpoint slots show, from the configuration
// and the current endpoint lists. Pure; no toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The configured name, or "None" when it is empty.
std::string chainsEndpointLabel(const std::string& endpointName);

// A chosen virtual port is online while one of the `activePorts` has its id; a
// hardware endpoint while `presentEndpoints` holds its id; nothing never.
bool chainsEndpointIsOnline(std::int32_t endpointUniqueID, std::optional<std::int32_t> selectedVirtualID,
                            const std::vector<std::int32_t>& presentEndpoints,
                            const std::vector<std::int32_t>& activePorts);

// No filter or 0xFFFF: "All ch"; 0: "None"; one channel: "Ch n"; else "k ch".
std::string chainsInputChannelLabel(std::optional<std::uint16_t> channelMask);
// 0: "Thru"; else "Ch n".
std::string chainsOutputChannelLabel(int routedChannel);

}  // namespace qv
