#include "Quorvane/chains/ChainsChannelTranslations.h"

#include <bit>

#include "Quorvane/processors/messages/ChannelFilterProcessor.h"

namespace qv {

int inputChannelSelection(std::optional<std::uint16_t> channelMask) {
    if (!channelMask || *channelMask == 0xFFFF) return 0;
    if (std::popcount(*channelMask) != 1) return -1;
    return std::countr_zero(*channelMask) + 1;
}

int inputChannelSelection(const ChannelFilterProcessor* filter) {
    if (!filter) return 0;
    return inputChannelSelection(filter->configuration().channelMask);
}

std::optional<std::uint16_t> inputChannelMask(int selection) {
    if (selection == 0) return 0xFFFF;
    if (selection < 1 || selection > 16) return std::nullopt;
    return static_cast<std::uint16_t>(1u << (selection - 1));
}

int routedChannel(const std::vector<ChannelRoute>& routes) {
    std::optional<std::uint8_t> first;
    for (const auto& route : routes) {
        const auto* channel = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value);
        if (!channel) continue;
        if (!first)
            first = channel->index;
        else if (*first != channel->index)
            return 0;
    }
    return first ? *first + 1 : 0;
}

int routedChannel(const ChannelRouterProcessor* router) {
    if (!router) return 0;
    return routedChannel(router->configuration().routes());
}

}  // namespace qv
