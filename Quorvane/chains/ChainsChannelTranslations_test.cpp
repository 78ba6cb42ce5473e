#include "Quorvane/chains/ChainsChannelTranslations.h"

#include <gtest/gtest.h>

#include <memory>

#include "Quorvane/processors/messages/ChannelFilterProcessor.h"

namespace qv {
namespace {

using D = ChannelRouteDestination;

std::vector<ChannelRoute> allTo(std::uint8_t channel) {
    std::vector<ChannelRoute> routes;
    for (std::uint8_t from = 0; from < 16; ++from) routes.push_back({from, D::channel(channel)});
    return ChannelRouterProcessorConfig(routes).routes();
}

TEST(ChainsChannelTranslations, InputMaskAndPickerValueMapBothWays) {
    struct Case {
        std::optional<std::uint16_t> mask;
        int value;
    };
    const Case cases[] = {
        {std::nullopt, 0}, {0xFFFF, 0}, {0x0001, 1}, {0x0010, 5}, {0x8000, 16}, {0x0011, -1},  // two channels: no cell
        {0x0000, -1},                                                                          // none: no cell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(inputChannelSelection(c.mask), c.value);
        if (c.mask && c.value >= 0) {
            EXPECT_EQ(inputChannelMask(c.value), c.mask);
        }
    }
    EXPECT_EQ(inputChannelMask(-1), std::nullopt);
    EXPECT_EQ(inputChannelMask(17), std::nullopt);
}

TEST(ChainsChannelTranslations, RoutedChannelNeedsOneCommonDestination) {
    struct Case {
        const char* name;
        std::vector<ChannelRoute> routes;
        int value;
    };
    const std::vector<Case> cases = {
        {"no routes", {}, 0},
        {"all to 9", allTo(9), 10},
        {"all to 0", allTo(0), 1},
        {"two destinations", {{0, D::channel(3)}, {1, D::channel(4)}}, 0},
        {"blocks only", {{0, D::block()}, {5, D::block()}}, 0},
        {"blocks around one destination", {{0, D::block()}, {1, D::channel(2)}, {4, D::block()}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routedChannel(c.routes), c.value);
    }
    // Routing to its own channel is dropped by the router, so "all to 9"
    // holds 15 routes and still reads as channel 10.
    EXPECT_EQ(allTo(9).size(), 15u);
}

TEST(ChainsChannelTranslations, ProcessorsAreReadThroughTheirConfiguration) {
    EXPECT_EQ(inputChannelSelection(static_cast<const ChannelFilterProcessor*>(nullptr)), 0);
    EXPECT_EQ(routedChannel(static_cast<const ChannelRouterProcessor*>(nullptr)), 0);

    auto filter = std::make_shared<ChannelFilterProcessor>();
    EXPECT_EQ(inputChannelSelection(filter.get()), 0);
    filter->modifyConfiguration([](ChannelFilterProcessorConfig& c) { c.channelMask = 0x0010; });
    EXPECT_EQ(inputChannelSelection(filter.get()), 5);

    auto router = std::make_shared<ChannelRouterProcessor>();
    EXPECT_EQ(routedChannel(router.get()), 0);
    router->modifyConfiguration([](ChannelRouterProcessorConfig& c) { c = ChannelRouterProcessorConfig(allTo(9)); });
    EXPECT_EQ(routedChannel(router.get()), 10);
}

}  // namespace
}  // namespace qv
