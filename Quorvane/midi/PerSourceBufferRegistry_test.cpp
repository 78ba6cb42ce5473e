/*
 * Checks both endpoint registries on a single thread: the order in which buffers are drained, what
 * removal discards, and how parsers are replaced and removed. Results are compared as pointers, so
 * the very objects put in must come out.
 */
#include "Quorvane/midi/PerSourceBufferRegistry.h"

#include <gtest/gtest.h>

#include "Quorvane/midi/MessageParser.h"
#include "Quorvane/midi/ParserRegistry.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

MessagePtr note(std::uint8_t key) {
    return VoiceMessage::create(1, 0x90, key, 100, "A");
}

TEST(PerSourceBufferRegistryTest, DrainAllConcatenatesByEndpointAndEmptiesEveryBuffer) {
    PerSourceBufferRegistry registry;
    const auto a = note(1), b = note(2), c = note(3);
    registry.buffer(20)->append({c});
    registry.buffer(10)->append({a, b});
    registry.ensureBuffer(30);  // empty: contributes nothing
    EXPECT_EQ(registry.buffer(10)->highWaterMark(), 200'000);

    // Endpoint 10 comes before 20 although it was filled later, so its two messages lead the
    // batch.
    EXPECT_EQ(registry.drainAll(), (std::vector<MessagePtr>{a, b, c}));
    EXPECT_TRUE(registry.drainAll().empty());
    // Draining also sets the received count back to 0, after two messages had been appended.
    EXPECT_EQ(registry.buffer(10)->totalReceived(), 0);
}

TEST(PerSourceBufferRegistryTest, RemovedBuffersLoseTheirUndrainedMessages) {
    PerSourceBufferRegistry registry;
    const auto kept = registry.buffer(1);
    registry.buffer(1)->append({note(1)});
    registry.buffer(2)->append({note(2)});
    registry.removeBuffer(1);
    EXPECT_EQ(registry.drainAll().size(), 1u);
    // Holding on to the old buffer keeps its address in use, so a new buffer cannot pass for it by
    // chance.
    EXPECT_NE(registry.buffer(1), kept);  // a fresh one
    registry.buffer(2)->append({note(3)});
    registry.removeAllBuffers();
    EXPECT_TRUE(registry.drainAll().empty());
}

TEST(ParserRegistryTest, StoresReplacesAndRemovesParsers) {
    ParserRegistry registry;
    auto first = std::make_shared<MessageParser>("A");
    auto second = std::make_shared<MessageParser>("B");
    EXPECT_EQ(registry.parser(5), nullptr);
    registry.setParser(first, 5);
    registry.setParser(second, 5);
    EXPECT_EQ(registry.parser(5), second);
    // The parser replaced under 5 is still usable under 6, and removing 5 must leave it there.
    registry.setParser(first, 6);
    registry.removeParser(5);
    EXPECT_EQ(registry.parser(5), nullptr);
    EXPECT_EQ(registry.parser(6), first);
    registry.removeAllParsers();
    EXPECT_EQ(registry.parser(6), nullptr);
}

}  // namespace
}  // namespace qv
