#include "QuorvaneCore/MessagePool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

struct Big {
    char bytes[message_pool::kSlotPayload + 1];
};

TEST(MessagePool, SlotsAreAlignedDistinctAndReusedOnTheirThread) {
    std::set<void*> seen;
    std::vector<void*> slots;
    for (int i = 0; i < 1500; ++i) {  // more than one chunk
        void* p = message_pool::allocateSlot();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % message_pool::kSlotAlignment, 0u);
        EXPECT_TRUE(seen.insert(p).second);
        slots.push_back(p);
    }
    const std::size_t cached = message_pool::cachedSlotCount();
    for (void* p : slots) message_pool::deallocateSlot(p);
    EXPECT_EQ(message_pool::cachedSlotCount(), cached + slots.size());
}

TEST(MessagePool, SlotsFreedOnAnotherThreadComeBackToTheirOwner) {
    // A fresh thread gets a cache of its own; it frees nothing itself, the main thread does.
    std::vector<MessagePtr> made;
    std::set<const void*> addresses;
    std::size_t reused = 0;
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) made.push_back(makePooled<VoiceMessage>(5, 0x90, 60, 1, "P"));
        for (const auto& m : made) addresses.insert(m.get());
    });
    producer.join();
    made.clear();  // returned from this thread to the producer's cache
    std::thread again([&] {
        // The ended producer's cache is handed on; its returned slots are taken back before the heap is used.
        std::vector<MessagePtr> more;
        for (int i = 0; i < 2000; ++i) more.push_back(makePooled<VoiceMessage>(5, 0x90, 60, 1, "P"));
        for (const auto& m : more) reused += addresses.count(m.get());
    });
    again.join();
    EXPECT_GT(reused, 0u);
}

TEST(MessagePool, ObjectsTooBigForASlotUseTheHeap) {
    PooledAllocator<Big> big;
    Big* b = big.allocate(1);
    big.deallocate(b, 1);
    auto value = makePooled<std::string>(std::string(1000, 'x'));
    EXPECT_EQ(value->size(), 1000u);
}

}  // namespace
}  // namespace qv
