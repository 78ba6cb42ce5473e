#include "QuorvaneCore/MessagePool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace qv::message_pool {
namespace {

// Chunks are aligned to their size, so a slot finds its chunk (and the cache
// it belongs to) by masking its address; slots carry no header.
using detail::kChunkSize;
constexpr std::size_t kChunkHeader = 128;  // keeps every slot of both classes aligned

class ThreadCache;

// homeLists comes first: the inline free path reads it (detail::homeListsOf).
struct ChunkHeader {
    detail::LocalFreeLists* homeLists;
    ThreadCache* home;
};

using detail::FreeSlot;

struct ChunkDeleter {
    void operator()(std::byte* chunk) const { ::operator delete (chunk, std::align_val_t{kChunkSize}); }
};
using Chunk = std::unique_ptr<std::byte, ChunkDeleter>;

ThreadCache* homeOf(void* slot) {
    const auto base = reinterpret_cast<std::uintptr_t>(slot) & ~(std::uintptr_t{kChunkSize} - 1);
    return reinterpret_cast<ChunkHeader*>(base)->home;
}

class ThreadCache {
public:
    // Owner thread only (or under the registry lock for the shared cache).
    void* take(std::size_t sizeClass) {
        detail::FreeQueue& queue = local_.queues[sizeClass];
        if (queue.head != queue.tail) return queue.entries[queue.head++ % detail::kQueueCapacity];
        FreeSlot*& local = local_.heads[sizeClass];
        if (!local) refill(sizeClass);
        FreeSlot* slot = local;
        local = slot->next;
        return slot;
    }
    // Owner thread only.
    void putLocal(void* p, std::size_t sizeClass) {
        FreeSlot*& local = local_.heads[sizeClass];
        auto* slot = static_cast<FreeSlot*>(p);
        slot->next = local;
        local = slot;
    }
    // Any thread.
    void putReturned(void* p, std::size_t sizeClass) {
        std::atomic<FreeSlot*>& returned = returned_[sizeClass];
        auto* slot = static_cast<FreeSlot*>(p);
        FreeSlot* head = returned.load(std::memory_order_relaxed);
        do {
            slot->next = head;
        } while (!returned.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    }
    // The owner's lists, read inline by allocateSlot.
    detail::LocalFreeLists* localLists() { return &local_; }

private:
    // Takes back what other threads freed, or carves a new chunk.
    void refill(std::size_t sizeClass) {
        local_.heads[sizeClass] = returned_[sizeClass].exchange(nullptr, std::memory_order_acquire);
        if (!local_.heads[sizeClass]) grow(sizeClass);
    }

    void grow(std::size_t sizeClass) {
        Chunk chunk(static_cast<std::byte*>(::operator new (kChunkSize, std::align_val_t{kChunkSize})));
        auto* header = reinterpret_cast<ChunkHeader*>(chunk.get());
        header->homeLists = &local_;
        header->home = this;
        const std::size_t slotSize = kSlotSizes[sizeClass];
        // Link back to front so that slots are handed out in address order.
        for (std::size_t at = kChunkSize - slotSize; at >= kChunkHeader; at -= slotSize) {
            putLocal(chunk.get() + at, sizeClass);
        }
        chunks_.push_back(std::move(chunk));
    }

    detail::LocalFreeLists local_;
    std::array<std::atomic<FreeSlot*>, kSizeClassCount> returned_{};
    std::vector<Chunk> chunks_;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ThreadCache>> all;
    std::vector<ThreadCache*> idle;
    ThreadCache shared;  // for allocations made while a thread is ending; used under mutex
};

Registry& registry() {
    // Never destroyed: messages in static storage may be freed during static destruction.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* r = std::construct_at(reinterpret_cast<Registry*>(storage));
    return *r;
}

thread_local ThreadCache* tCache = nullptr;
thread_local bool tExited = false;

// Hands the thread's cache to the idle list when the thread ends.
struct CacheLease {
    ~CacheLease() {
        tExited = true;
        if (!tCache) return;
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.idle.push_back(tCache);
        tCache = nullptr;
        detail::tLocalFreeLists = nullptr;
    }
};
thread_local CacheLease tLease;

[[gnu::noinline]] ThreadCache* adoptCache() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (!r.idle.empty()) {
            tCache = r.idle.back();
            r.idle.pop_back();
        } else {
            r.all.push_back(std::make_unique<ThreadCache>());
            tCache = r.all.back().get();
        }
    }
    detail::tLocalFreeLists = tCache->localLists();
    [[maybe_unused]] CacheLease* lease = &tLease;  // registers the thread-exit hand-back
    return tCache;
}

}  // namespace

namespace detail {

constinit thread_local LocalFreeLists* tLocalFreeLists = nullptr;

void* allocateSlotSlow(std::size_t sizeClass) {
    if (ThreadCache* cache = tCache) return cache->take(sizeClass);  // its list ran dry
    if (!tExited) return adoptCache()->take(sizeClass);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.shared.take(sizeClass);
}

}  // namespace detail

void detail::deallocateSlotSlow(void* slot, std::size_t sizeClass) noexcept {
    ThreadCache* home = homeOf(slot);
    if (home == tCache) {
        home->putLocal(slot, sizeClass);
    } else {
        home->putReturned(slot, sizeClass);
    }
}

}  // namespace qv::message_pool
