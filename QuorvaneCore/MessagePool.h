// MessagePool: fixed-size slots for small shared messages, so that parsing a
// packet on a MIDI thread rarely reaches the general-purpose heap.
//
// Each thread that allocates gets a cache of 48- and 128-byte slots carved
// from 64 KiB chunks; a voice, real-time or system common message with its
// control block fills one 48-byte slot. A slot freed on its own thread goes
// back to the cache; one freed elsewhere (messages usually die on the main
// thread) is pushed onto the cache's lock-free return list, which the owner
// takes back whole when its own lists run dry. Caches of ended threads are
// handed to new threads. Chunks are kept for the life of the process, so
// memory follows the peak number of live messages.
//
// Slots freed on their own thread first enter a bounded queue and are handed
// out again oldest first. Messages mostly die in the order they were made (a
// history ring drops its oldest), so reusing slots in the order they were
// freed keeps that order in memory too: a ring that frees its oldest message
// then walks memory forwards, which the hardware prefetches, instead of
// jumping about (a last-in-first-out list would reverse every packet's run).
// The queue is small, so the slots it hands out are still warm; what does not
// fit goes onto a last-in-first-out list behind it.
//
// Sanitizer builds (address or thread) give every message its own heap
// block instead (kPoolsMessages is false), so that a use after free of a
// message is still reported; the slot functions themselves stay available
// and tested there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace qv {
namespace message_pool {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPoolsMessages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kPoolsMessages = false;
#else
inline constexpr bool kPoolsMessages = true;
#endif
#else
inline constexpr bool kPoolsMessages = true;
#endif

// Slot sizes, smallest first; an object (with its shared control block) uses
// the first class it fits.
inline constexpr std::size_t kSlotSizes[] = {48, 128};
inline constexpr std::size_t kSizeClassCount = 2;
inline constexpr std::size_t kSlotAlignment = 16;

// The size class for bytes, or kSizeClassCount when no slot is big enough.
constexpr std::size_t sizeClassFor(std::size_t bytes) {
    for (std::size_t c = 0; c < kSizeClassCount; ++c) {
        if (bytes <= kSlotSizes[c]) return c;
    }
    return kSizeClassCount;
}

namespace detail {
struct FreeSlot {
    FreeSlot* next;
};
// Slots freed on the owner thread, reused oldest first (see above).
inline constexpr std::uint32_t kQueueCapacity = 4096;  // a power of two
struct FreeQueue {
    std::uint32_t head = 0;  // next to hand out; indexes wrap
    std::uint32_t tail = 0;  // next free entry
    void* entries[kQueueCapacity];
};
// The calling thread's own free lists, one queue and one list per size class
// (null until the thread first allocates).
struct LocalFreeLists {
    FreeQueue queues[kSizeClassCount];
    FreeSlot* heads[kSizeClassCount] = {};
};
extern constinit thread_local LocalFreeLists* tLocalFreeLists;
void* allocateSlotSlow(std::size_t sizeClass);
void deallocateSlotSlow(void* slot, std::size_t sizeClass) noexcept;

// Slots are carved from chunks aligned to their size; each chunk starts with
// the free lists of the thread cache it belongs to, so a slot finds its home
// by masking its address.
inline constexpr std::size_t kChunkSize = 64 * 1024;
inline LocalFreeLists* homeListsOf(void* slot) {
    const auto base = reinterpret_cast<std::uintptr_t>(slot) & ~(std::uintptr_t{kChunkSize} - 1);
    return *reinterpret_cast<LocalFreeLists* const*>(base);
}
}  // namespace detail

// A slot of the given class, aligned to kSlotAlignment; fails only when memory is exhausted.
// The common case (a free slot on the thread's own list) is inline: it runs for every parsed message.
inline void* allocateSlot(std::size_t sizeClass) {
    if (detail::LocalFreeLists* lists = detail::tLocalFreeLists) [[likely]] {
        detail::FreeQueue& queue = lists->queues[sizeClass];
        if (queue.head != queue.tail) [[likely]] {
            return queue.entries[queue.head++ % detail::kQueueCapacity];
        }
        if (detail::FreeSlot* slot = lists->heads[sizeClass]) {
            lists->heads[sizeClass] = slot->next;
            // The next allocation will write this line: fetch it while the caller builds the message.
            if (slot->next) __builtin_prefetch(slot->next, 1);
            return slot;
        }
    }
    return detail::allocateSlotSlow(sizeClass);
}
// Returns a slot from allocateSlot() with the same class; any thread.
// The common case (freed on the thread that made it) is inline as well.
inline void deallocateSlot(void* slot, std::size_t sizeClass) noexcept {
    detail::LocalFreeLists* home = detail::homeListsOf(slot);
    if (home == detail::tLocalFreeLists) [[likely]] {
        detail::FreeQueue& queue = home->queues[sizeClass];
        if (queue.tail - queue.head < detail::kQueueCapacity) [[likely]] {
            queue.entries[queue.tail++ % detail::kQueueCapacity] = slot;
            return;
        }
        auto* free = static_cast<detail::FreeSlot*>(slot);
        free->next = home->heads[sizeClass];
        home->heads[sizeClass] = free;
        return;
    }
    detail::deallocateSlotSlow(slot, sizeClass);
}

}  // namespace message_pool

// An allocator for std::allocate_shared that uses pool slots for objects that
// fit one, and the ordinary heap otherwise.
template <typename T>
struct PooledAllocator {
    using value_type = T;
    PooledAllocator() = default;
    template <typename U>
    PooledAllocator(const PooledAllocator<U>&) {}  // NOLINT: rebinding is implicit

    static constexpr std::size_t kSizeClass = message_pool::sizeClassFor(sizeof(T));
    static constexpr bool kFitsSlot = message_pool::kPoolsMessages && kSizeClass < message_pool::kSizeClassCount &&
                                      alignof(T) <= message_pool::kSlotAlignment;

    T* allocate(std::size_t n) {
        if constexpr (kFitsSlot) {
            if (n == 1) return static_cast<T*>(message_pool::allocateSlot(kSizeClass));
        }
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if constexpr (kFitsSlot) {
            if (n == 1) return message_pool::deallocateSlot(p, kSizeClass);
        }
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    friend bool operator==(const PooledAllocator&, const PooledAllocator<U>&) {
        return true;
    }
};

// A shared, immutable T whose object and control block live in one pool slot
// (one plain heap block in sanitizer builds, where the sanitizer must see every free).
template <typename T, typename... Args>
std::shared_ptr<const T> makePooled(Args&&... args) {
    if constexpr (message_pool::kPoolsMessages) {
        return std::allocate_shared<T>(PooledAllocator<T>{}, std::forward<Args>(args)...);
    } else {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }
}

}  // namespace qv
