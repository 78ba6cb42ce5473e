// MessagePool: fixed-size slots for small shared messages, so that parsing a
// packet on a MIDI thread rarely reaches the general-purpose heap.
//
// Each thread that allocates gets a cache of 128-byte slots carved from 64 KiB
// chunks. A slot freed on its own thread goes straight back to the cache; one
// freed elsewhere (messages usually die on the main thread) is pushed onto the
// cache's lock-free return list, which the owner takes back whole when its
// own list runs dry. Caches of ended threads are handed to new threads. Chunks
// are kept for the life of the process, so memory follows the peak number of
// live messages.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace qv {
namespace message_pool {

// Bytes of one slot available to an object (the shared control block included).
inline constexpr std::size_t kSlotPayload = 112;
inline constexpr std::size_t kSlotAlignment = 16;

// A payload of kSlotPayload bytes aligned to kSlotAlignment; never fails short of memory exhaustion.
void* allocateSlot();
// Returns a payload from allocateSlot(); any thread.
void deallocateSlot(void* payload) noexcept;
// Free slots the calling thread's cache holds on its own list (for tests).
std::size_t cachedSlotCount();

}  // namespace message_pool

// An allocator for std::allocate_shared that uses pool slots for objects that
// fit one, and the ordinary heap otherwise.
template <typename T>
struct PooledAllocator {
    using value_type = T;
    PooledAllocator() = default;
    template <typename U>
    PooledAllocator(const PooledAllocator<U>&) {}  // NOLINT: rebinding is implicit

    static constexpr bool kFitsSlot =
        sizeof(T) <= message_pool::kSlotPayload && alignof(T) <= message_pool::kSlotAlignment;

    T* allocate(std::size_t n) {
        if constexpr (kFitsSlot) {
            if (n == 1) return static_cast<T*>(message_pool::allocateSlot());
        }
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if constexpr (kFitsSlot) {
            if (n == 1) return message_pool::deallocateSlot(p);
        }
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    friend bool operator==(const PooledAllocator&, const PooledAllocator<U>&) {
        return true;
    }
};

// A shared, immutable T whose object and control block live in one pool slot.
template <typename T, typename... Args>
std::shared_ptr<const T> makePooled(Args&&... args) {
    return std::allocate_shared<T>(PooledAllocator<T>{}, std::forward<Args>(args)...);
}

}  // namespace qv
