/*
 * Drives the router through a harness that loads JSON configurations, sends raw bytes and returns
 * what came out, each with its end-of-batch flag. The tests cover routing, normalisation, the
 * older channel map and refusal of malformed input. Several also compare the exported JSON, which
 * pins both the normal form and the key order.
 */
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/ToolTestHarness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;
using D = ChannelRouteDestination;

// GoogleTest builds a new fixture for each test, so every test starts with a fresh router and an
// empty route list.
class ChannelRouterTest : public ::testing::Test {
protected:
    SyncToolHarness<ChannelRouterProcessor> h;
};

TEST_F(ChannelRouterTest, EmptyRoutesPassEverything) {
    EXPECT_EQ(h.send({0x90, 0x40, 0x7F}), (std::vector<SyncOut>{{{0x90, 0x40, 0x7F}, true}}));
    // An empty event has no status byte, so it must take the early exit and keep its flag.
    EXPECT_EQ(h.send({}, true), (std::vector<SyncOut>{{{}, true}}));
    EXPECT_EQ(h.exported(), R"({"routes":[]})");
}

// The routes are listed out of order on purpose: source 4 names channel 2 before channel 1, yet
// the copies must leave in ascending order.
TEST_F(ChannelRouterTest, RoutesRewriteFanOutAndBlock) {
    h.configure(R"({"routes":[
        {"from":0,"destination":{"kind":"channel","channel":1}},
        {"from":4,"destination":{"kind":"channel","channel":2}},
        {"from":4,"destination":{"kind":"channel","channel":1}},
        {"from":3,"destination":{"kind":"block"}},
        {"from":5,"destination":{"kind":"block"}},
        {"from":5,"destination":{"kind":"channel","channel":5}},
        {"from":5,"destination":{"kind":"channel","channel":9}}]})");
    EXPECT_EQ(h.send({0x90, 0x40, 0x7F}), (std::vector<SyncOut>{{{0x91, 0x40, 0x7F}, true}}));
    // Channel 2 is a destination here but has no route of its own, so its messages pass unchanged.
    EXPECT_EQ(h.send({0x92, 0x40, 0x7F}), (std::vector<SyncOut>{{{0x92, 0x40, 0x7F}, true}}));
    EXPECT_EQ(h.send({0xF8}), (std::vector<SyncOut>{{{0xF8}, true}}));
    // Fan-out in ascending order; only the last copy ends the batch.
    EXPECT_EQ(h.send({0x94, 0x40, 0x7F}, true),
              (std::vector<SyncOut>{{{0x91, 0x40, 0x7F}, false}, {{0x92, 0x40, 0x7F}, true}}));
    EXPECT_EQ(h.send({0x94, 0x40, 0x7F}, false),
              (std::vector<SyncOut>{{{0x91, 0x40, 0x7F}, false}, {{0x92, 0x40, 0x7F}, false}}));
    // Block only: a placeholder, forwarded only when it ends the batch.
    EXPECT_EQ(h.send({0xB3, 7, 1}, true), (std::vector<SyncOut>{{{}, true}}));
    EXPECT_TRUE(h.send({0xB3, 7, 1}, false).empty());
    // A block beside a channel route changes nothing.
    EXPECT_EQ(h.send({0xB5, 7, 1}), (std::vector<SyncOut>{{{0xB9, 7, 1}, true}}));
    // Sizes are kept: two bytes stay two; a longer event keeps three.
    EXPECT_EQ(h.send({0xC0, 5}), (std::vector<SyncOut>{{{0xC1, 5}, true}}));
    EXPECT_EQ(h.send({0x90, 1, 2, 3}), (std::vector<SyncOut>{{{0x91, 1, 2}, true}}));
}

// Eight entries shrink to three. The second 2 to 7 is a duplicate, source 16 and destination 20
// are out of range, and 5 to 5 leads to itself. The last block carries a stray channel that the
// reader ignores, which makes it equal to the earlier block.
TEST_F(ChannelRouterTest, DecodingNormalisesAndDeduplicates) {
    h.configure(R"({"routes":[
        {"from":2,"destination":{"kind":"channel","channel":7}},
        {"from":1,"destination":{"kind":"block"}},
        {"from":1,"destination":{"kind":"channel","channel":4}},
        {"from":2,"destination":{"kind":"channel","channel":7}},
        {"from":16,"destination":{"kind":"channel","channel":3}},
        {"from":5,"destination":{"kind":"channel","channel":5}},
        {"from":1,"destination":{"kind":"channel","channel":20}},
        {"from":1,"destination":{"kind":"block","channel":3}}]})");
    EXPECT_EQ(h.tool->configuration().routes(),
              (std::vector<ChannelRoute>{{1, D::channel(4)}, {1, D::block()}, {2, D::channel(7)}}));
    EXPECT_EQ(h.exported(), R"({"routes":[{"from":1,"destination":{"kind":"channel","channel":4}},)"
                            R"({"from":1,"destination":{"kind":"block"}},)"
                            R"({"from":2,"destination":{"kind":"channel","channel":7}}]})");
}

TEST_F(ChannelRouterTest, LegacyChannelMapBecomesRoutes) {
    // Only entry 1 yields a route: 0, 2 and 3 map to themselves, and 17 is outside the channel
    // range.
    h.configure(R"({"channelMap":[0,2,2,3,17]})");
    EXPECT_EQ(h.tool->configuration().routes(), (std::vector<ChannelRoute>{{1, D::channel(2)}}));
    EXPECT_EQ(h.exported(), R"({"routes":[{"from":1,"destination":{"kind":"channel","channel":2}}]})");
    // routes wins over channelMap.
    h.configure(R"({"routes":[],"channelMap":[3]})");
    EXPECT_TRUE(h.tool->configuration().routes().empty());
    // ...so a channelMap beside routes is never read, even when malformed;
    // a null routes counts as absent.
    h.configure(R"({"routes":[],"channelMap":"junk"})");
    EXPECT_TRUE(h.tool->configuration().routes().empty());
    // Entry 0 holds 1, so falling back to the map gives the route 0 to 1.
    h.configure(R"({"routes":null,"channelMap":[1]})");
    EXPECT_EQ(h.tool->configuration().routes(), (std::vector<ChannelRoute>{{0, D::channel(1)}}));
}

// Starts from a route list that is not empty, so a refused import that cleared the configuration
// would show up. The cases include missing keys, an unknown kind, wrong JSON types and numbers too
// big for a byte. Source 256 is refused here, whereas 16 fits a byte and is merely dropped.
TEST_F(ChannelRouterTest, MalformedRoutesRefuseTheWholeConfiguration) {
    h.configure(R"({"routes":[{"from":0,"destination":{"kind":"channel","channel":1}}]})");
    const auto before = h.tool->configuration();
    for (const char* bad : {
             R"({"routes":[{"from":0,"destination":{"kind":"mute"}}]})",
             R"({"routes":[{"from":0,"destination":{"kind":"channel"}}]})",
             R"({"routes":[{"destination":{"kind":"block"}}]})",
             R"({"routes":[{"from":0}]})",
             R"({"routes":[{"from":256,"destination":{"kind":"block"}}]})",
             R"({"routes":[{"from":0,"destination":{}}]})",
             R"({"routes":{}})",
             R"({"channelMap":[0,300]})",
             R"({"channelMap":{}})",
             "[]",
         }) {
        // Each case runs on the same router, so the configuration must survive all the earlier
        // refusals as well; the failing text is printed with a mismatch.
        h.configure(bad);
        EXPECT_EQ(h.tool->configuration(), before) << bad;
    }
}

}  // namespace
}  // namespace qv
