#include "Quorvane/midi/MIDIMessageRingBuffer.h"

#include <gtest/gtest.h>

#include <deque>

#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

std::vector<MessagePtr> makeMessages(std::size_t n) {
    std::vector<MessagePtr> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(VoiceMessage::create(i + 1, 0x90, i % 128, 100, "Keys"));
    return out;
}

TEST(MIDIMessageRingBufferTest, KeepsNewest200000AndCountsEverythingUntilDrain) {
    MIDIMessageRingBuffer buffer;
    const auto first = makeMessages(150'000);
    const auto second = makeMessages(150'000);
    buffer.append(first);
    buffer.append(second);
    EXPECT_EQ(buffer.count(), 200'000);
    EXPECT_EQ(buffer.totalReceived(), 300'000);

    const auto drained = buffer.drain();
    ASSERT_EQ(drained.size(), 200'000u);
    // The newest: the last 50,000 of the first batch, then all of the second.
    EXPECT_EQ(drained.front(), first[100'000]);
    EXPECT_EQ(drained[49'999], first.back());
    EXPECT_EQ(drained[50'000], second.front());
    EXPECT_EQ(drained.back(), second.back());
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(buffer.totalReceived(), 0);
}

TEST(MIDIMessageRingBufferTest, PushedOutMessagesAreReleased) {
    MIDIMessageRingBuffer buffer(4);
    auto messages = makeMessages(10);
    const std::weak_ptr<const Message> oldest = messages[0];
    buffer.append(messages);
    messages.clear();
    EXPECT_TRUE(oldest.expired());
    EXPECT_EQ(buffer.count(), 4);
}

// Appends of many sizes, across the point where the trimmed front is
// compacted, against a plain model that trims at the front.
TEST(MIDIMessageRingBufferTest, MatchesFrontTrimmedListAcrossCompaction) {
    constexpr std::int64_t kCapacity = 5;
    MIDIMessageRingBuffer buffer(kCapacity);
    std::deque<MessagePtr> model;
    const std::vector<std::size_t> sizes = {1, 3, 0, 4, 5, 1, 1, 7, 2, 12, 1, 1, 1, 1, 1, 6, 3};
    std::int64_t received = 0;
    for (std::size_t step = 0; step < sizes.size(); ++step) {
        SCOPED_TRACE(step);
        const auto batch = makeMessages(sizes[step]);
        buffer.append(batch);
        received += static_cast<std::int64_t>(batch.size());
        model.insert(model.end(), batch.begin(), batch.end());
        while (static_cast<std::int64_t>(model.size()) > kCapacity) model.pop_front();
        ASSERT_EQ(buffer.count(), static_cast<std::int64_t>(model.size()));
        ASSERT_EQ(buffer.totalReceived(), received);
        if (step % 4 == 3) {  // drain now and then, with and without a trimmed front
            const auto drained = buffer.drain();
            ASSERT_EQ(drained, std::vector<MessagePtr>(model.begin(), model.end()));
            model.clear();
            received = 0;
        }
    }
    EXPECT_EQ(buffer.drain(), std::vector<MessagePtr>(model.begin(), model.end()));
}

// The MIDI thread keeps appending into storage it already has: a drain
// hands the messages over and leaves the lists' storage where it was.
TEST(MIDIMessageRingBufferTest, DrainsKeepTheStorageForTheNextAppends) {
    MIDIMessageRingBuffer buffer(1000);
    const auto batch = makeMessages(100);
    std::vector<MessagePtr> out;
    for (int round = 0; round < 3; ++round) {
        buffer.append(batch);
        out.clear();
        buffer.drainInto(out);
        ASSERT_EQ(out, batch);
        EXPECT_EQ(buffer.count(), 0);
        EXPECT_EQ(buffer.totalReceived(), 0);
    }
    EXPECT_GE(buffer.reservedCapacity(), batch.size());
    // drainInto appends, oldest first.
    buffer.append(makeMessages(2));
    buffer.drainInto(out);
    EXPECT_EQ(out.size(), 102u);
    EXPECT_EQ(out.front(), batch.front());
}

}  // namespace
}  // namespace qv
