#include "QuorvaneCore/MessagePool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

struct Big {
    char bytes[129];
};

TEST(MessagePool, SlotsAreAlignedDistinctAndReusedOnTheirThread) {
    for (std::size_t sizeClass = 0; sizeClass < message_pool::kSizeClassCount; ++sizeClass) {
        std::set<std::uintptr_t> seen;
        std::vector<void*> slots;
        for (int i = 0; i < 2500; ++i) {  // more than one chunk
            void* p = message_pool::allocateSlot(sizeClass);
            const auto at = reinterpret_cast<std::uintptr_t>(p);
            EXPECT_EQ(at % message_pool::kSlotAlignment, 0u);
            // No slot overlaps another.
            auto next = seen.lower_bound(at);
            if (next != seen.end()) {
                EXPECT_GE(*next, at + message_pool::kSlotSizes[sizeClass]);
            }
            if (next != seen.begin()) {
                EXPECT_LE(*std::prev(next) + message_pool::kSlotSizes[sizeClass], at);
            }
            seen.insert(at);
            std::memset(p, 0xAB, message_pool::kSlotSizes[sizeClass]);
            slots.push_back(p);
        }
        for (void* p : slots) message_pool::deallocateSlot(p, sizeClass);
        // Freed on their own thread, the same slots come back before any new chunk is carved.
        std::set<std::uintptr_t> again;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            again.insert(reinterpret_cast<std::uintptr_t>(message_pool::allocateSlot(sizeClass)));
        }
        EXPECT_EQ(again, seen);
        for (std::uintptr_t p : again) message_pool::deallocateSlot(reinterpret_cast<void*>(p), sizeClass);
    }
}

TEST(MessagePool, SmallMessagesFitTheSmallestSlot) {
    // A voice, real-time or system common message with its control block fills one 48-byte slot.
    // (The control block adds a vtable pointer and two counts.)
    const std::size_t controlBlock = sizeof(void*) + 2 * sizeof(int);
    EXPECT_LE(sizeof(VoiceMessage) + controlBlock, message_pool::kSlotSizes[0]);
    EXPECT_LE(sizeof(SystemRealTimeMessage) + controlBlock, message_pool::kSlotSizes[0]);
    EXPECT_LE(sizeof(SystemCommonMessage) + controlBlock, message_pool::kSlotSizes[0]);
}

TEST(MessagePool, SlotsFreedOnAnotherThreadComeBackToTheirOwner) {
    // A fresh thread gets a cache of its own; it frees nothing itself, the main thread does.
    std::vector<void*> made;
    std::set<const void*> addresses;
    std::size_t reused = 0;
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) made.push_back(message_pool::allocateSlot(0));
        addresses.insert(made.begin(), made.end());
    });
    producer.join();
    for (void* p : made) message_pool::deallocateSlot(p, 0);  // returned from this thread to the producer's cache
    std::thread again([&] {
        // The ended producer's cache is handed on; its returned slots are taken back before the heap is used.
        std::vector<void*> more;
        for (int i = 0; i < 2000; ++i) more.push_back(message_pool::allocateSlot(0));
        for (void* p : more) reused += addresses.count(p);
        for (void* p : more) message_pool::deallocateSlot(p, 0);
    });
    again.join();
    EXPECT_GT(reused, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds keep messages out of the pool, so a message read after its
// last owner let go is still reported.
TEST(MessagePoolDeathTest, AddressSanitizerSeesAMessageUsedAfterItWasFreed) {
    static_assert(!message_pool::kPoolsMessages);
    EXPECT_DEATH(
        {
            auto message = VoiceMessage::create(5, 0x90, 60, 1, "P");
            const VoiceMessage* raw = message.get();
            message.reset();
            volatile int channel = raw->channel();
            (void)channel;
        },
        "heap-use-after-free");
}
#endif

TEST(MessagePool, ObjectsTooBigForASlotUseTheHeap) {
    PooledAllocator<Big> big;
    Big* b = big.allocate(1);
    big.deallocate(b, 1);
    auto value = makePooled<std::string>(std::string(1000, 'x'));
    EXPECT_EQ(value->size(), 1000u);
}

}  // namespace
}  // namespace qv
