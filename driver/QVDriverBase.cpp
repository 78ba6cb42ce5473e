/*
 * Joins the C function table the MIDI server calls to a C++ driver object. Each call arrives with
 * a reference, fromRef finds the owner stored beside the table pointer, and the entry forwards to
 * that object's method. An atomic count, raised by AddRef and by a granted QueryInterface, decides
 * the object's life, while construction and destruction keep the host's instance count for the
 * factory in step.
 */
#include "driver/QVDriverBase.h"

#include <cstring>
#include <memory>

#include "driver/QVHostServices.h"

bool operator==(const QVUUIDBytes& a, const QVUUIDBytes& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

namespace qv {

namespace {

// Both accepted IDs yield the same reference, since one table serves both, and the caller owes a
// Release for it. A refusal clears *ppv; a null ppv is refused without being written.
HRESULT queryInterfaceEntry(void* self, QVUUIDBytes iid, void** ppv) {
    if (!ppv) return QV_E_NOINTERFACE;
    if (iid == kMIDIDriverInterface2ID || iid == IUnknownUUID) {
        auto** ref = static_cast<MIDIDriverRef>(self);
        (*ref)->AddRef(self);
        *ppv = self;
        return QV_S_OK;
    }
    *ppv = nullptr;
    return QV_E_NOINTERFACE;
}

ULONG addRefEntry(void* self) { return QVDriverBase::fromRef(self)->addRef(); }
ULONG releaseEntry(void* self) { return QVDriverBase::fromRef(self)->release(); }
OSStatus findDevicesEntry(MIDIDriverRef self, MIDIDeviceListRef devList) {
    return QVDriverBase::fromRef(self)->FindDevices(devList);
}
OSStatus startEntry(MIDIDriverRef self, MIDIDeviceListRef devList) {
    return QVDriverBase::fromRef(self)->Start(devList);
}
OSStatus stopEntry(MIDIDriverRef self) { return QVDriverBase::fromRef(self)->Stop(); }
OSStatus configureEntry(MIDIDriverRef self, MIDIDeviceRef device) {
    return QVDriverBase::fromRef(self)->Configure(device);
}
OSStatus sendEntry(MIDIDriverRef self, const MIDIPacketList* pktlist, void* refCon1, void* refCon2) {
    return QVDriverBase::fromRef(self)->Send(pktlist, refCon1, refCon2);
}
OSStatus enableSourceEntry(MIDIDriverRef self, MIDIEndpointRef src, bool enabled) {
    return QVDriverBase::fromRef(self)->EnableSource(src, enabled);
}
OSStatus flushEntry(MIDIDriverRef self, MIDIEndpointRef dest, void* refCon1, void* refCon2) {
    return QVDriverBase::fromRef(self)->Flush(dest, refCon1, refCon2);
}
// The table passes (destination, list); the operation takes (list, destination).
OSStatus monitorEntry(MIDIDriverRef self, MIDIEndpointRef dest, const MIDIPacketList* pktlist) {
    return QVDriverBase::fromRef(self)->Monitor(pktlist, dest);
}

}  // namespace

// Filled by position, so the order must match the fields of MIDIDriverInterface; the leading null
// is its reserved slot.
const MIDIDriverInterface QVDriverBase::kInterfaceTable = {
    nullptr,        queryInterfaceEntry, addRefEntry,  releaseEntry,      findDevicesEntry, startEntry,
    stopEntry,      configureEntry,      sendEntry,    enableSourceEntry, flushEntry,       monitorEntry,
};

// Only the address of factoryID is kept, so the ID must outlive the object. QVDriver passes a
// constant with static storage.
QVDriverBase::QVDriverBase(const QVUUIDBytes& factoryID)
    // The table is never written through this pointer; the interface type
    // just has no const in it.
    : interfaceTable_{const_cast<MIDIDriverInterface*>(&kInterfaceTable), this}, factoryID_(&factoryID) {
    QVHostServices::addInstanceForFactory(*factoryID_);
}

// Also runs when a derived constructor throws, which keeps the instance count balanced.
QVDriverBase::~QVDriverBase() { QVHostServices::removeInstanceForFactory(*factoryID_); }

QVDriverBase* QVDriverBase::fromRef(const void* ref) { return static_cast<const Slot*>(ref)->owner; }

// Relaxed order is enough, because the caller already holds a reference that keeps the object
// alive.
ULONG QVDriverBase::addRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG QVDriverBase::release() {
    // An extra Release on a dead count must not wrap it around.
    std::uint32_t current = refCount_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the zero test is repeated on the fresh value. When two
    // threads release at a count of 2, one gets 1 and the other 0, and only the latter destroys
    // the object.
    do {
        if (current == 0) return 0;
    } while (!refCount_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel));
    const ULONG count = current - 1;
    // The count owns the object: the Release that reaches 0 destroys it.
    if (count == 0) std::unique_ptr<QVDriverBase> doomed(this);
    // A local copy, because the object may be gone by now.
    return count;
}

// These defaults ignore their arguments, so null is accepted; QVDriver overrides Monitor alone.
OSStatus QVDriverBase::FindDevices(MIDIDeviceListRef) { return QV_NO_ERR; }
OSStatus QVDriverBase::Start(MIDIDeviceListRef) { return QV_NO_ERR; }
OSStatus QVDriverBase::Stop() { return QV_NO_ERR; }
OSStatus QVDriverBase::Configure(MIDIDeviceRef) { return QV_NO_ERR; }
OSStatus QVDriverBase::Send(const MIDIPacketList*, void*, void*) { return QV_NO_ERR; }
OSStatus QVDriverBase::EnableSource(MIDIEndpointRef, bool) { return QV_NO_ERR; }
OSStatus QVDriverBase::Flush(MIDIEndpointRef, void*, void*) { return QV_NO_ERR; }
OSStatus QVDriverBase::Monitor(const MIDIPacketList*, MIDIEndpointRef) { return QV_NO_ERR; }

}  // namespace qv
