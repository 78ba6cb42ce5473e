/*
 * Forwards the driver's requests to the host's function table, found through one process-wide
 * pointer. Each request loads the pointer once, checks the table and the entry it needs, and
 * passes the table's context back; if either is absent it reports failure or does nothing. The
 * table is not copied, so it must stay valid until attach replaces it.
 */
#include "driver/QVHostServices.h"

#include <atomic>

#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

std::atomic<const QVMIDIDriverHost*> gHost{nullptr};

const QVMIDIDriverHost* host() { return gHost.load(std::memory_order_acquire); }

// The host hands back the bare pointer that attachRunLoop registered.
void performLoop(void* arg) { static_cast<runtime::RunLoop*>(arg)->performDue(); }

}  // namespace

void QVHostServices::attach(const QVMIDIDriverHost* table) {
    // A table of another layout would be read wrongly: refuse it.
    if (table && table->version != kQVMIDIDriverHostVersion) table = nullptr;
    // Pairs with the acquire in host(), so a thread that sees the pointer also sees the table's
    // contents. Null detaches the host.
    gHost.store(table, std::memory_order_release);
}

OSStatus QVHostServices::enableMonitoring(MIDIDriverRef driver, bool enabled) {
    const auto* h = host();
    if (!h || !h->enableMonitoring) return -1;
    return h->enableMonitoring(h->context, driver, enabled);
}

std::optional<std::int32_t> QVHostServices::uniqueID(MIDIObjectRef object) {
    const auto* h = host();
    if (!h || !h->getUniqueID) return std::nullopt;
    std::int32_t value = 0;
    if (h->getUniqueID(h->context, object, &value) != QV_NO_ERR) return std::nullopt;
    return value;
}

void QVHostServices::addInstanceForFactory(const QVUUIDBytes& factoryID) {
    if (const auto* h = host(); h && h->addInstanceForFactory) h->addInstanceForFactory(h->context, factoryID);
}

void QVHostServices::removeInstanceForFactory(const QVUUIDBytes& factoryID) {
    if (const auto* h = host(); h && h->removeInstanceForFactory) h->removeInstanceForFactory(h->context, factoryID);
}

// The host gets a bare pointer, so the caller must keep the loop alive until detachRunLoop, which
// names it by the same wakeFd.
bool QVHostServices::attachRunLoop(const std::shared_ptr<runtime::RunLoop>& loop) {
    const auto* h = host();
    if (!h || !h->attachRunLoop || !loop) return false;
    return h->attachRunLoop(h->context, loop->wakeFd(), &performLoop, loop.get()) == QV_NO_ERR;
}

void QVHostServices::detachRunLoop(const std::shared_ptr<runtime::RunLoop>& loop) {
    if (const auto* h = host(); h && h->detachRunLoop && loop) h->detachRunLoop(h->context, loop->wakeFd());
}

}  // namespace qv
