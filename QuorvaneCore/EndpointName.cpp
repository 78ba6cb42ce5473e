#include "QuorvaneCore/EndpointName.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qv {
namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct Interned {
    std::mutex mutex;
    // Keys view the node's own text; nodes are stable, so handles may point to them.
    std::unordered_map<std::string_view, std::unique_ptr<detail::InternedName>, TextHash, std::equal_to<>> names;
};

Interned& interned() {
    // Never destroyed: messages held in static storage may drop their name
    // during static destruction.
    alignas(Interned) static unsigned char storage[sizeof(Interned)];
    static Interned* table = std::construct_at(reinterpret_cast<Interned*>(storage));
    return *table;
}

// Spin locks for AtomicEndpointName, picked by the slot's address. They are
// held for a pointer swap or a count increment only.
std::array<std::atomic<bool>, 64> slotLocks{};

class SlotLock {
public:
    explicit SlotLock(const void* slot)
        : lock_(slotLocks[(reinterpret_cast<std::uintptr_t>(slot) / alignof(void*)) % slotLocks.size()]) {
        while (lock_.exchange(true, std::memory_order_acquire))
            while (lock_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    ~SlotLock() { lock_.store(false, std::memory_order_release); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

private:
    std::atomic<bool>& lock_;
};

}  // namespace

EndpointName::EndpointName(std::string_view text) {
    Interned& table = interned();
    std::lock_guard lock(table.mutex);
    if (const auto found = table.names.find(text); found != table.names.end()) {
        node_ = found->second.get();
        node_->references.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto node = std::make_unique<detail::InternedName>();
    node->references.store(1, std::memory_order_relaxed);
    node->text = std::string(text);
    node_ = node.get();
    table.names.emplace(std::string_view(node_->text), std::move(node));
}

EndpointName::EndpointName(const std::optional<std::string>& text) {
    if (text) *this = EndpointName(std::string_view(*text));
}

void EndpointName::release(detail::InternedName* node) noexcept {
    // Above one, another handle keeps the name: no lock. The last one drops
    // the count under the table's lock, where interning raises it, so a name
    // is never found and freed at once.
    std::size_t count = node->references.load(std::memory_order_relaxed);
    while (count > 1)
        if (node->references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed))
            return;
    Interned& table = interned();
    std::unique_ptr<detail::InternedName> freed;  // freed after the lock is let go
    std::lock_guard lock(table.mutex);
    if (node->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const auto found = table.names.find(std::string_view(node->text));
    freed = std::move(found->second);
    table.names.erase(found);
}

EndpointName AtomicEndpointName::load() const noexcept {
    EndpointName name;
    SlotLock lock(this);
    name.node_ = node_.load(std::memory_order_relaxed);
    EndpointName::retain(name.node_);
    return name;
}

void AtomicEndpointName::store(EndpointName name) noexcept {
    {
        SlotLock lock(this);
        name.node_ = node_.exchange(name.node_, std::memory_order_relaxed);
    }
    // name now holds the old node and drops it here, outside the slot lock.
}

std::size_t internedEndpointNameCount() {
    Interned& table = interned();
    std::lock_guard lock(table.mutex);
    return table.names.size();
}

}  // namespace qv
