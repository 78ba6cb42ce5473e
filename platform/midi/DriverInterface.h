// The driver plug-in interface of the built-in MIDI server: what a driver
// bundle exports and what the server hands it. Plain C so that a driver and
// its host agree on the layout without sharing any C++ code; both sides are
// built from this one header.
//
// A bundle "<name>.plugin" holds manifest.json ({"identifier", "version",
// "module"}) and the module. The module exports:
//   - QVNewDriver (QVDriverFactoryFunction): the factory. Given the driver
//     type it returns a reference whose first word points to an interface
//     table starting with the base entries (QueryInterface, AddRef, Release);
//     any other type gives null.
//   - QVDriverAttachHost (QVDriverAttachHostFunction): called by the host
//     before the factory with the services below, and with null once the
//     driver is released.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef int32_t HRESULT;
typedef uint32_t ULONG;

// A UUID by value, as its 16 bytes in textual order.
typedef struct QVUUIDBytes {
    uint8_t bytes[16];
} QVUUIDBytes;

#define QV_UUID_BYTES(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15) \
    { { b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15 } }

#define QV_S_OK ((HRESULT)0)
#define QV_E_NOINTERFACE ((HRESULT)0x80000004)
#define QV_NO_ERR ((OSStatus)0)

// Plug-in type served by driver factories: ECDE9574-0FE4-11D4-BB1A-0050E4CEA526.
#define kQVMIDIDriverTypeIDBytes \
    QV_UUID_BYTES(0xEC, 0xDE, 0x95, 0x74, 0x0F, 0xE4, 0x11, 0xD4, 0xBB, 0x1A, 0x00, 0x50, 0xE4, 0xCE, 0xA5, 0x26)
// Version-2 driver interface: 43C98C3C-306C-11D5-AF73-003065A8301E.
#define kQVMIDIDriverInterface2IDBytes \
    QV_UUID_BYTES(0x43, 0xC9, 0x8C, 0x3C, 0x30, 0x6C, 0x11, 0xD5, 0xAF, 0x73, 0x00, 0x30, 0x65, 0xA8, 0x30, 0x1E)
// The base interface every plug-in object grants: 00000000-0000-0000-C000-000000000046.
#define kQVIUnknownIDBytes \
    QV_UUID_BYTES(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

typedef uint32_t MIDIObjectRef;
typedef MIDIObjectRef MIDIEndpointRef;
typedef MIDIObjectRef MIDIDeviceRef;
typedef uint64_t MIDITimeStamp;

// Devices a driver reports to the server. Opaque to drivers that own none.
typedef struct MIDIDeviceList* MIDIDeviceListRef;

// Packed, host byte order: a 32-bit count, then per packet a 64-bit time
// stamp, a 16-bit length and the bytes, end to end without alignment. Only
// ever handled through a pointer to its first byte.
typedef struct MIDIPacketList MIDIPacketList;

typedef struct MIDIDriverInterface MIDIDriverInterface;
// Points at the driver object's pointer to its interface table.
typedef MIDIDriverInterface** MIDIDriverRef;

// Version-2 table: twelve entries in this order.
struct MIDIDriverInterface {
    void* _reserved;
    HRESULT (*QueryInterface)(void* thisPointer, QVUUIDBytes iid, void** ppv);
    ULONG (*AddRef)(void* thisPointer);
    ULONG (*Release)(void* thisPointer);
    OSStatus (*FindDevices)(MIDIDriverRef self, MIDIDeviceListRef devList);
    OSStatus (*Start)(MIDIDriverRef self, MIDIDeviceListRef devList);
    OSStatus (*Stop)(MIDIDriverRef self);
    OSStatus (*Configure)(MIDIDriverRef self, MIDIDeviceRef device);
    OSStatus (*Send)(MIDIDriverRef self, const MIDIPacketList* pktlist, void* destRefCon1, void* destRefCon2);
    OSStatus (*EnableSource)(MIDIDriverRef self, MIDIEndpointRef src, bool enabled);
    OSStatus (*Flush)(MIDIDriverRef self, MIDIEndpointRef dest, void* destRefCon1, void* destRefCon2);
    OSStatus (*Monitor)(MIDIDriverRef self, MIDIEndpointRef dest, const MIDIPacketList* pktlist);
};

// What the server offers a driver in its process. Every call may come from
// any thread of the driver.
typedef struct QVMIDIDriverHost {
    uint32_t version;  // 1
    void* context;
    // Monitoring on: the server calls Monitor for every packet list sent to
    // any destination, on the sender's thread. Off ends those calls.
    OSStatus (*enableMonitoring)(void* context, MIDIDriverRef driver, bool enabled);
    // The unique ID property of a MIDI object.
    OSStatus (*getUniqueID)(void* context, MIDIObjectRef object, int32_t* outValue);
    // Instance bookkeeping of a factory, so the server knows what is live.
    void (*addInstanceForFactory)(void* context, QVUUIDBytes factoryID);
    void (*removeInstanceForFactory)(void* context, QVUUIDBytes factoryID);
    // The driver's thread has a run loop of its own (the driver's module has
    // its own copy of the run-loop code): the host pumps it by calling
    // perform(arg) on that thread whenever wakeFd is readable.
    OSStatus (*attachRunLoop)(void* context, int wakeFd, void (*perform)(void* arg), void* arg);
    void (*detachRunLoop)(void* context, int wakeFd);
} QVMIDIDriverHost;

#define kQVMIDIDriverHostVersion 1u

typedef void* (*QVDriverFactoryFunction)(void* allocator, const QVUUIDBytes* typeID);
typedef void (*QVDriverAttachHostFunction)(const QVMIDIDriverHost* host);

#define kQVDriverFactorySymbol "QVNewDriver"
#define kQVDriverAttachHostSymbol "QVDriverAttachHost"

#ifdef __cplusplus
}
#endif
