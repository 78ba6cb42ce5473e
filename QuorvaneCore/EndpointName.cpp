#include "QuorvaneCore/EndpointName.h"

#include <memory>
#include <mutex>
#include <unordered_set>

namespace qv {
namespace {

struct Interned {
    std::mutex mutex;
    std::unordered_set<std::string> names;  // nodes are stable, so pointers to them are too
};

Interned& interned() {
    // Never destroyed: messages held in static storage may read their name
    // during static destruction.
    alignas(Interned) static unsigned char storage[sizeof(Interned)];
    static Interned* table = std::construct_at(reinterpret_cast<Interned*>(storage));
    return *table;
}

}  // namespace

EndpointName::EndpointName(std::string_view text) {
    Interned& table = interned();
    std::lock_guard lock(table.mutex);
    text_ = &*table.names.emplace(text).first;
}

EndpointName::EndpointName(const std::optional<std::string>& text) {
    if (text) *this = EndpointName(std::string_view(*text));
}

}  // namespace qv
