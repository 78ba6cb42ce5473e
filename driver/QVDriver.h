// QVDriver: the driver plug-in. It owns no devices and sends nothing; it
// takes the MIDI server's monitoring callback, copies each packet list into
// a record and hands it to the relay, which serves "com.quorvane.core".
// Monitoring is on exactly while a client is registered with the relay.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/QVDriverBase.h"
#include "driver/QVRelay.h"

namespace qv::runtime {
class RunLoop;
}

namespace qv {

// 31E77C1C-69C4-48C1-B7CC-FC9896771BE6
inline constexpr QVUUIDBytes kQVDriverFactoryID =
    QV_UUID_BYTES(0x31, 0xE7, 0x7C, 0x1C, 0x69, 0xC4, 0x48, 0xC1, 0xB7, 0xCC, 0xFC, 0x98, 0x96, 0x77, 0x1B, 0xE6);

class QVDriver final : public QVDriverBase, public QVRelayDelegate {
public:
    static constexpr const char* kRelayPortName = "com.quorvane.core";

    // On the thread whose run loop will serve the relay. Throws
    // QVRelay::QVRelayException when the relay cannot be made.
    QVDriver();
    ~QVDriver() override;

    OSStatus Monitor(const MIDIPacketList* pktlist, MIDIEndpointRef dest) override;
    void relayMonitoringChanged(QVRelay& relay, bool enabled) override;

    // Bytes of a packet list: the count, then 10 + length per packet.
    static std::size_t packetListSize(const MIDIPacketList* pktlist);
    // The endpoint reference (4 bytes, host order), then the list as is.
    static std::vector<std::uint8_t> makePacketRecord(const MIDIPacketList* pktlist, MIDIEndpointRef dest);

    QVRelay& relay() { return *relay_; }
    bool monitoringEnabled() const { return monitoring_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<QVRelay> relay_;
    std::shared_ptr<runtime::RunLoop> loop_;
    bool loopAttached_ = false;
    std::atomic<bool> monitoring_{false};
};

}  // namespace qv

extern "C" {
// The factory the bundle names: a driver for kMIDIDriverTypeID, else null.
__attribute__((visibility("default"))) void* QVNewDriver(void* allocator, const QVUUIDBytes* typeID);
__attribute__((visibility("default"))) void QVDriverAttachHost(const QVMIDIDriverHost* host);
}
