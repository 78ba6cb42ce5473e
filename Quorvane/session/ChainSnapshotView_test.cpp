/*
 * Checks how chains are read out of small graphs made with a builder. A table pairs graphs with
 * the slots and tools they should yield, or with no chain at all; a single loop builds, snapshots,
 * resolves and compares them by kind. Two further tests cover anchors that share a tail, and the
 * order in which nodes and wires are listed.
 */
#include "Quorvane/session/ChainSnapshotView.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/session/testing/ChainGraphBuilder.h"

namespace qv {
namespace {

using testing::ChainGraphBuilder;
using T = ToolType;

// What a resolved chain should hold, by kind; none: no chain.
struct Expected {
    std::optional<T> filter;
    std::vector<T> tools;
    std::optional<T> router;
    // The two ends plus filled slots and tools: both slots around two tools give 2 + 2 + 2 = 6.
    std::size_t allNodes = 0;
};

struct Case {
    std::string name;
    // Builds the graph and returns the anchor to resolve.
    std::function<UUID(ChainGraphBuilder&)> build;
    std::optional<Expected> expected;
};

// Comparing the resulting vectors checks the order of the tools as well as their kinds.
std::vector<T> kinds(const std::vector<ModularGraphNodeSnapshot>& nodes) {
    std::vector<T> out;
    for (const auto& n : nodes) out.push_back(n.toolType);
    return out;
}

TEST(ChainSnapshotView, ResolvesChainsAndRefusesEverythingElse) {
    const std::vector<Case> cases = {
        {"in to out", [](auto& g) { return g.chain({})[0]; }, Expected{{}, {}, {}, 2}},
        {"filter slot", [](auto& g) { return g.chain({T::channelFilter})[0]; }, Expected{T::channelFilter, {}, {}, 3}},
        {"router slot", [](auto& g) { return g.chain({T::channelRouter})[0]; }, Expected{{}, {}, T::channelRouter, 3}},
        {"second filter is a tool",
         [](auto& g) {
             // The filter slot takes at most the one node right after the anchor, so the second
             // filter stays in the tool range.
             return g.chain({T::channelFilter, T::channelFilter})[0];
         },
         Expected{T::channelFilter, {T::channelFilter}, {}, 4}},
        {"filter after a tool is a tool",
         [](auto& g) {
             // The node after the anchor is the transpose, so the slot stays empty and the filter
             // keeps its place in wire order.
             return g.chain({T::transpose, T::channelFilter})[0];
         },
         Expected{{}, {T::transpose, T::channelFilter}, {}, 4}},
        {"both slots around tools",
         [](auto& g) {
             // Of the six nodes on the path, the ends and the two slots are peeled off, which
             // leaves transpose and arp as tools.
             return g.chain({T::channelFilter, T::transpose, T::arp, T::channelRouter})[0];
         },
         Expected{T::channelFilter, {T::transpose, T::arp}, T::channelRouter, 6}},
        {"fork after the anchor",
         [](auto& g) {
             auto ids = g.chain({T::transpose});
             // The transpose now has two outgoing wires. Both lead to a MIDI Out, yet the walk
             // stops at the fork and so does not end at one.
             g.wire(ids[1], g.add(T::midiOut));
             return ids[0];
         },
         std::nullopt},
        {"fork at the anchor",
         [](auto& g) {
             auto ids = g.chain({});
             // Here the path never grows beyond the anchor, so the check for at least two nodes
             // also applies.
             g.wire(ids[0], g.add(T::midiOut));
             return ids[0];
         },
         std::nullopt},
        {"no outgoing wire", [](auto& g) { return g.add(T::midiIn); }, std::nullopt},
        {"dangling wire",
         [](auto& g) {
             auto in = g.add(T::midiIn);
             // The target id is not added to the graph, so the node lookup fails and the walk
             // stops at MIDI In.
             g.wire(in, testing::fixedID(9999));
             return in;
         },
         std::nullopt},
        {"ends elsewhere than at MIDI Out",
         [](auto& g) {
             auto in = g.add(T::midiIn);
             // The walk reaches the transpose, finds no wire out of it and ends on the wrong kind.
             g.wire(in, g.add(T::transpose));
             return in;
         },
         std::nullopt},
        {"anchor is no MIDI In", [](auto& g) { return g.chain({T::transpose})[1]; }, std::nullopt},
        {"unknown anchor",
         [](auto& g) {
             g.chain({});
             return testing::fixedID(8888);
         },
         std::nullopt},
        {"value wires change nothing",
         [](auto& g) {
             auto ids = g.chain({T::transpose});
             auto lfo = g.add(T::lfo);
             g.valueWire(lfo, ids[1]);
             // The transpose now has a MIDI wire and a value wire going out. Counting both would
             // look like a fork and lose the chain.
             g.valueWire(ids[1], g.add(T::midiOut));
             return ids[0];
         },
         Expected{{}, {T::transpose}, {}, 3}},
        {"three-node cycle",
         [](auto& g) {
             auto in = g.add(T::midiIn);
             auto a = g.add(T::transpose), b = g.add(T::arp), c = g.add(T::chord);
             g.wire(in, a);
             g.wire(a, b);
             g.wire(b, c);
             // The loop closes on the first tool, not on the anchor. A check against the start
             // alone would go round for ever, which is why the walk compares with the whole path.
             g.wire(c, a);
             return in;
         },
         std::nullopt},
        {"cycle back through the anchor",
         [](auto& g) {
             auto in = g.add(T::midiIn);
             auto a = g.add(T::transpose);
             g.wire(in, a);
             g.wire(a, in);
             return in;
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainGraphBuilder g;
        // The builder must be filled before its snapshot is taken for the resolve below.
        const UUID anchor = c.build(g);
        const auto chain = resolveChain(anchor, g.snapshot());
        // A mismatch ends the whole test here, which also keeps the code below from reading a
        // chain that is not there.
        ASSERT_EQ(chain.has_value(), c.expected.has_value());
        if (!chain) continue;
        EXPECT_EQ(chain->midiInNode.id, anchor);
        EXPECT_EQ(chain->midiOutNode.toolType, T::midiOut);
        EXPECT_EQ(chain->channelFilterNode ? std::optional(chain->channelFilterNode->toolType) : std::nullopt,
                  c.expected->filter);
        EXPECT_EQ(chain->channelRouterNode ? std::optional(chain->channelRouterNode->toolType) : std::nullopt,
                  c.expected->router);
        EXPECT_EQ(kinds(chain->userToolNodes), c.expected->tools);
        EXPECT_EQ(chain->allNodes().size(), c.expected->allNodes);
    }
}

TEST(ChainSnapshotView, TwoAnchorsJoiningShareTheRestOfTheChain) {
    ChainGraphBuilder g;
    auto in1 = g.add(T::midiIn), in2 = g.add(T::midiIn);
    auto transpose = g.add(T::transpose), out = g.add(T::midiOut);
    g.wire(in1, transpose);
    g.wire(in2, transpose);
    g.wire(transpose, out);
    const auto graph = g.snapshot();
    // Two wires enter the transpose but only one leaves it. Only outgoing wires make a fork, so
    // both anchors resolve, and to the same tail.
    for (const auto& anchor : {in1, in2}) {
        const auto chain = resolveChain(anchor, graph);
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->userToolNodes.size(), 1u);
        EXPECT_EQ(chain->userToolNodes[0].id, transpose);
        EXPECT_EQ(chain->midiOutNode.id, out);
    }
}

TEST(ChainSnapshotView, AllNodesAndOutgoingWiresKeepTheirOrder) {
    ChainGraphBuilder g;
    // The ids run from MIDI In to MIDI Out: ids[1] is the filter, ids[2] the transpose and ids[3]
    // the router.
    const auto ids = g.chain({T::channelFilter, T::transpose, T::channelRouter});
    g.wire(ids[2], g.add(T::midiOut));  // a second wire out of the filter
    const auto graph = g.snapshot();
    const auto out = outgoingConnections(ids[2], graph.connections());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].targetNodeID, ids[3]);
    EXPECT_EQ(out[1].sourceNodeID, ids[2]);

    // The fork at ids[2] would make resolveChain return nothing, so the view is put together by
    // hand from the chain's five nodes, leaving out the extra MIDI Out.
    ChainSnapshotView view{graph.nodes()[0], graph.nodes()[1], {graph.nodes()[2]}, graph.nodes()[3], graph.nodes()[4]};
    std::vector<UUID> order;
    for (const auto& n : view.allNodes()) order.push_back(n.id);
    EXPECT_EQ(order, ids);
}

}  // namespace
}  // namespace qv
