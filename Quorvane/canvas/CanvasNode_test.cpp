/*
 * Pins down three value rules of the canvas: what a freshly made node starts with, when two port
 * names are equal, and that a captured message is known by its object. The tests build their own
 * values and need neither a canvas nor an engine.
 */
#include "Quorvane/canvas/CanvasNode.h"

#include <gtest/gtest.h>

#include "Quorvane/canvas/CanvasCapturedMessage.h"
#include "Quorvane/canvas/CanvasPortKind.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

TEST(CanvasNode, ANewNodeIsEnabledUnselectedAndShowsEveryMessage) {
    const UUID id = UUID::random();
    auto node = CanvasNode::make(id, ToolType::messageList, "Monitor", {10, 20}, {495, 195}, true, true, false,
                                 {ValuePort{"value", "Value", {0, 127}}}, nullptr);
    EXPECT_EQ(node->id(), id);
    EXPECT_TRUE(node->isEnabled());
    EXPECT_FALSE(node->isSelected());
    ASSERT_NE(node->messageFilter(), nullptr);
    // All 20 low bits set: no message kind starts out hidden. The channel mask below likewise has
    // all 16 bits set, one for each MIDI channel.
    EXPECT_EQ(node->messageFilter()->filterMask().rawValue(), 0xFFFFFu);
    EXPECT_EQ(node->messageFilter()->channelMask(), 0xFFFF);
    EXPECT_EQ(node->messageFilter()->mpeZoneFilter().rawValue(), 3);
    EXPECT_EQ(node->position(), (CanvasPoint{10, 20}));
    EXPECT_EQ(node->valueInputPorts().size(), 1u);
}

TEST(CanvasPortKind, EqualOnlyForTheSameCaseWithEqualPayloads) {
    const UUID a = UUID::random(), b = UUID::random();
    using K = CanvasPortKind;
    EXPECT_EQ(K(K::ValueInput{a, "rate"}), K(K::ValueInput{a, "rate"}));
    EXPECT_NE(K(K::ValueInput{a, "rate"}), K(K::ValueInput{a, "Rate"}));  // letter case counts
    EXPECT_NE(K(K::ValueInput{a, "rate"}), K(K::ValueInput{b, "rate"}));
    // Both hold the same node id, so only the variant's case can tell them apart.
    EXPECT_NE(K(K::Input{a}), K(K::Output{a}));
    EXPECT_NE(K(K::ValueOutput{a}), K(K::Output{a}));
    EXPECT_EQ(K(K::Output{a}), K(K::Output{a}));
    EXPECT_EQ(K(K::ValueInput{b, "x"}).nodeID(), b);
}

TEST(CanvasCapturedMessage, IdentityIsTheMessageObject) {
    auto m1 = VoiceMessage::create(100, 0x90, 60, 100);
    auto m2 = VoiceMessage::create(100, 0x90, 60, 100);
    EXPECT_NE(CanvasCapturedMessage(m1), CanvasCapturedMessage(m2));  // equal contents, distinct objects
    EXPECT_EQ(CanvasCapturedMessage(m1), CanvasCapturedMessage(m1));
    // The id is the address of the message, so it identifies an entry only while that message is
    // alive.
    EXPECT_EQ(CanvasCapturedMessage(m1).id(), m1.get());
}

}  // namespace
}  // namespace qv
