// The chain channel picker's value and what the chain's slots store: the
// input slot's channel filter mask and the output slot's channel router
// routes. Picker values: 0 is the zero cell ("All" / "Thru"), 1 to 16 a
// channel, anything else highlights no cell. Pure; no toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

namespace qv {

class ChannelFilterProcessor;

// No filter or every channel (0xFFFF): 0; a single bit k: k + 1; any other
// mask, none included: -1.
int inputChannelSelection(std::optional<std::uint16_t> channelMask);
// Reads the filter's mask under its configuration lock; null: no filter.
int inputChannelSelection(const ChannelFilterProcessor* filter);

// 0: every channel (0xFFFF); n in 1...16: only bit n - 1. No mask for a
// value that no cell offers.
std::optional<std::uint16_t> inputChannelMask(int selection);

// The channel every routed channel goes to, plus 1; 0 when no route leads to
// a channel (none, or blocks only) or the destinations differ.
int routedChannel(const std::vector<ChannelRoute>& routes);
// Reads the router's routes under its configuration lock; null: 0.
int routedChannel(const ChannelRouterProcessor* router);

}  // namespace qv
