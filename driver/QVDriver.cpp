/*
 * Carries packet lists from the MIDI server to the relay: Monitor copies each one into a record on
 * the server's thread and pushes it to the process-wide packet queue, which is started with
 * QVRelay::relayPacketRecord as its handler. Control runs the other way, as the relay calls
 * relayMonitoringChanged and the driver forwards the switch to the host. The queue is given a bare
 * pointer to the relay, so it must be stopped before the relay is destroyed.
 */
#include "driver/QVDriver.h"

#include <cstring>
#include <new>

#include "driver/QVHostServices.h"
#include "driver/QVPacketQueue.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

// The base constructor has already registered the instance; if the relay throws, the base
// destructor takes it back and QVNewDriver returns null.
QVDriver::QVDriver()
    : QVDriverBase(kQVDriverFactoryID),
      relay_(std::make_unique<QVRelay>(kRelayPortName, static_cast<QVRelayDelegate*>(this))),
      loop_(runtime::RunLoop::current()) {
    // A failed start leaves Monitor dropping every list; the driver still loads.
    (void)QVPacketQueue::shared().start(&QVRelay::relayPacketRecord, relay_.get());
    loopAttached_ = QVHostServices::attachRunLoop(loop_);
}

QVDriver::~QVDriver() {
    QVPacketQueue::shared().stop();
    relay_.reset();
    // Nobody is left to receive what the server would go on copying.
    if (monitoring_.exchange(false)) (void)QVHostServices::enableMonitoring(driverRef(), false);
    if (loopAttached_) QVHostServices::detachRunLoop(loop_);
}

std::size_t QVDriver::packetListSize(const MIDIPacketList* pktlist) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pktlist);
    std::uint32_t count;
    std::memcpy(&count, bytes, sizeof count);
    std::size_t size = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t length;
        // The length lies 8 bytes into a packet, and packets are not padded: after a 3-byte packet
        // the next starts at 4 + 13 = 17 and its length at 25, hence memcpy instead of a cast.
        std::memcpy(&length, bytes + size + 8, sizeof length);
        size += 10 + length;
    }
    return size;
}

std::vector<std::uint8_t> QVDriver::makePacketRecord(const MIDIPacketList* pktlist, MIDIEndpointRef dest) {
    const std::size_t size = packetListSize(pktlist);
    std::vector<std::uint8_t> record(size + 4);
    std::memcpy(record.data(), &dest, 4);
    std::memcpy(record.data() + 4, pktlist, size);
    return record;
}

OSStatus QVDriver::Monitor(const MIDIPacketList* pktlist, MIDIEndpointRef dest) {
    if (!pktlist) return QV_NO_ERR;
    try {
        QVPacketQueue::shared().push(makePacketRecord(pktlist, dest));
    } catch (const std::bad_alloc&) {
        // Dropped: the server's sending thread is no place to fail.
    }
    return QV_NO_ERR;
}

void QVDriver::relayMonitoringChanged(QVRelay&, bool enabled) {
    monitoring_.store(enabled, std::memory_order_release);
    (void)QVHostServices::enableMonitoring(driverRef(), enabled);
}

}  // namespace qv

extern "C" void* QVNewDriver(void*, const QVUUIDBytes* typeID) {
    if (!typeID || !(*typeID == qv::kMIDIDriverTypeID)) return nullptr;
    // No exception may cross the C boundary, so a failed construction becomes null.
    try {
        auto driver = std::make_unique<qv::QVDriver>();
        // From here the reference count owns the object.
        return driver.release()->driverRef();
    } catch (...) {
        return nullptr;
    }
}

// Call this before QVNewDriver: the constructor already asks the host to count the instance and
// attach the loop.
extern "C" void QVDriverAttachHost(const QVMIDIDriverHost* host) { qv::QVHostServices::attach(host); }
