/*
 * Implements the base message: its pooled creation, the defaults that subclasses override, and
 * optional route information. That information lives in one table keyed by message address and
 * guarded by a mutex, not in the message itself. Setting it also updates a flag in the message.
 */
#include "QuorvaneCore/Message.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "QuorvaneCore/MessagePool.h"

namespace qv {
namespace {

// Route information of the messages that have any, by message.
struct RouteInfoTable {
    std::mutex mutex;
    std::unordered_map<const Message*, std::shared_ptr<const std::any>> entries;
};

RouteInfoTable& routeInfoTable() {
    // Never destroyed: messages in static storage may die during static destruction.
    static RouteInfoTable* table = new RouteInfoTable;
    return *table;
}

}  // namespace

void Message::setRouteInfo(std::shared_ptr<const std::any> info) const {
    // Declared before the lock, so it is destroyed after the unlock. Releasing the last reference
    // can run a destructor that comes back to this table, and the mutex is not recursive.
    std::shared_ptr<const std::any> old;  // released outside the lock
    RouteInfoTable& table = routeInfoTable();
    std::lock_guard lock(table.mutex);
    if (info) {
        // Finds the existing entry or adds an empty one, so setting and replacing share one path.
        auto [at, inserted] = table.entries.try_emplace(this);
        old = std::exchange(at->second, std::move(info));
        hasRouteInfo_.store(true, std::memory_order_release);
    } else if (auto at = table.entries.find(this); at != table.entries.end()) {
        old = std::move(at->second);
        table.entries.erase(at);
        hasRouteInfo_.store(false, std::memory_order_release);
    }
}

std::shared_ptr<const std::any> Message::loadRouteInfo() const {
    RouteInfoTable& table = routeInfoTable();
    std::lock_guard lock(table.mutex);
    auto at = table.entries.find(this);
    // Returns a shared pointer, so the caller's information stays valid if the entry is replaced
    // or erased afterwards.
    return at != table.entries.end() ? at->second : nullptr;
}

void Message::dropRouteInfo() const noexcept {
    std::shared_ptr<const std::any> old;
    RouteInfoTable& table = routeInfoTable();
    std::lock_guard lock(table.mutex);
    if (auto at = table.entries.find(this); at != table.entries.end()) {
        old = std::move(at->second);
        // An entry left behind would be found by a later message created at the same address.
        table.entries.erase(at);
    }
}

MessagePtr Message::create(clock::HostTime timeStamp, std::uint8_t statusByte, EndpointName name) {
    return makePooled<Message>(timeStamp, statusByte, std::move(name));
}

MessageTypeMask Message::typeMask() const {
    return MessageTypeMask::invalid;
}

std::size_t Message::otherDataLength() const {
    return 0;
}

std::optional<ByteSpan> Message::otherData() const {
    return std::nullopt;
}

}  // namespace qv
