#include "QuorvaneCore/MessagePool.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace qv::message_pool {
namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kSlotSize = kHeader + kSlotPayload;
constexpr std::size_t kSlotsPerChunk = 512;
static_assert(kSlotSize % kSlotAlignment == 0);

class ThreadCache;

// Sits in front of every payload; names the cache the slot belongs to, or
// null for a slot that came from the heap.
struct SlotHeader {
    ThreadCache* home;
};

struct FreeSlot {
    FreeSlot* next;
};

SlotHeader* headerOf(void* payload) {
    return reinterpret_cast<SlotHeader*>(static_cast<std::byte*>(payload) - kHeader);
}

class ThreadCache {
public:
    // Owner thread only.
    void* take() {
        if (!local_) {
            local_ = returned_.exchange(nullptr, std::memory_order_acquire);
            for (FreeSlot* s = local_; s; s = s->next) ++localCount_;
            if (!local_) grow();
        }
        FreeSlot* slot = local_;
        local_ = slot->next;
        --localCount_;
        return slot;
    }
    // Owner thread only.
    void putLocal(void* payload) {
        auto* slot = static_cast<FreeSlot*>(payload);
        slot->next = local_;
        local_ = slot;
        ++localCount_;
    }
    // Any thread.
    void putReturned(void* payload) {
        auto* slot = static_cast<FreeSlot*>(payload);
        FreeSlot* head = returned_.load(std::memory_order_relaxed);
        do {
            slot->next = head;
        } while (!returned_.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    }
    std::size_t localCount() const { return localCount_; }

private:
    void grow() {
        auto chunk = std::make_unique_for_overwrite<std::byte[]>(kSlotSize * kSlotsPerChunk);
        for (std::size_t i = 0; i < kSlotsPerChunk; ++i) {
            std::byte* base = chunk.get() + i * kSlotSize;
            reinterpret_cast<SlotHeader*>(base)->home = this;
            putLocal(base + kHeader);
        }
        chunks_.push_back(std::move(chunk));
    }

    FreeSlot* local_ = nullptr;
    std::size_t localCount_ = 0;
    std::atomic<FreeSlot*> returned_{nullptr};
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ThreadCache>> all;
    std::vector<ThreadCache*> idle;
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
    }
};
thread_local CacheLease tLease;

ThreadCache* currentCache() {
    if (tCache) return tCache;
    if (tExited) return nullptr;  // allocating from a thread-exit destructor: use the heap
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
    [[maybe_unused]] CacheLease* lease = &tLease;  // registers the thread-exit hand-back
    return tCache;
}

}  // namespace

void* allocateSlot() {
    if (ThreadCache* cache = currentCache()) return cache->take();
    auto* base = static_cast<std::byte*>(::operator new(kSlotSize, std::align_val_t{kSlotAlignment}));
    reinterpret_cast<SlotHeader*>(base)->home = nullptr;
    return base + kHeader;
}

void deallocateSlot(void* payload) noexcept {
    SlotHeader* header = headerOf(payload);
    ThreadCache* home = header->home;
    if (!home) {
        ::operator delete(static_cast<void*>(header), std::align_val_t{kSlotAlignment});
    } else if (home == tCache) {
        home->putLocal(payload);
    } else {
        home->putReturned(payload);
    }
}

std::size_t cachedSlotCount() { return tCache ? tCache->localCount() : 0; }

}  // namespace qv::message_pool
