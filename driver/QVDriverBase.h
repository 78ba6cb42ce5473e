// QVDriverBase: a driver object behind the MIDI server's version-2 driver
// interface table. The reference handed to the server is the address of the
// object's table pointer; every table entry steps back from it to the object
// and calls the virtual operation of the same name. The base operations do
// nothing and succeed.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/midi/DriverInterface.h"

// Beside the C type, where lookup finds it.
bool operator==(const QVUUIDBytes& a, const QVUUIDBytes& b);

namespace qv {

inline constexpr QVUUIDBytes kMIDIDriverTypeID = kQVMIDIDriverTypeIDBytes;
inline constexpr QVUUIDBytes kMIDIDriverInterface2ID = kQVMIDIDriverInterface2IDBytes;
inline constexpr QVUUIDBytes IUnknownUUID = kQVIUnknownIDBytes;

class QVDriverBase {
public:
    // Registers the instance with its factory; the count starts at 1.
    explicit QVDriverBase(const QVUUIDBytes& factoryID);
    virtual ~QVDriverBase();
    QVDriverBase(const QVDriverBase&) = delete;
    QVDriverBase& operator=(const QVDriverBase&) = delete;

    virtual OSStatus FindDevices(MIDIDeviceListRef devList);
    virtual OSStatus Start(MIDIDeviceListRef devList);
    virtual OSStatus Stop();
    virtual OSStatus Configure(MIDIDeviceRef device);
    virtual OSStatus Send(const MIDIPacketList* pktlist, void* destRefCon1, void* destRefCon2);
    virtual OSStatus EnableSource(MIDIEndpointRef src, bool enabled);
    virtual OSStatus Flush(MIDIEndpointRef dest, void* destRefCon1, void* destRefCon2);
    virtual OSStatus Monitor(const MIDIPacketList* pktlist, MIDIEndpointRef dest);

    MIDIDriverRef driverRef() { return &interfaceTable_.table; }
    // The object behind a reference from driverRef().
    static QVDriverBase* fromRef(const void* ref);

    ULONG addRef();
    // Destroys the object when the count reaches 0.
    ULONG release();
    ULONG refCount() const { return refCount_.load(std::memory_order_acquire); }

    static const MIDIDriverInterface kInterfaceTable;

private:
    // Standard layout, so its address is the address of `table`, and the
    // object is found without arithmetic on the enclosing class.
    struct Slot {
        MIDIDriverInterface* table;
        QVDriverBase* owner;
    };
    Slot interfaceTable_;
    const QVUUIDBytes* factoryID_;
    std::atomic<std::uint32_t> refCount_{1};
};

}  // namespace qv
