// The relay's request handling: the input is a run of requests (message id,
// length, payload) as clients send them, and packet records as the driver
// hands them over (id 0xFF). Registrations name client ports that do not
// exist, so they are refused after their parsing, as from a confused peer.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/QVHostServices.h"
#include "driver/QVRelay.h"
#include "fuzz/FuzzInput.h"
#include "platform/midi/DriverInterface.h"

using namespace qv;

namespace {

// Endpoint 1000 + n has unique ID n; the subtraction wraps, as endpoint
// references near the ends of the range must not stop the program.
OSStatus uniqueIDOf(void*, MIDIObjectRef object, int32_t* out) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(object) - 1000u);
    return 0;
}

struct NoDelegate final : QVRelayDelegate {
    void relayMonitoringChanged(QVRelay&, bool) override {}
};

// A relay of its own for each input: the ids it issues are kept for its life.
std::unique_ptr<QVRelay> makeRelay() {
    static NoDelegate delegate;
    static QVMIDIDriverHost host{};
    static const bool ready = [] {
        char pattern[] = "/tmp/qv-fuzz-relay-XXXXXX";
        if (::mkdtemp(pattern)) ::setenv("XDG_RUNTIME_DIR", pattern, 1);
        host.version = kQVMIDIDriverHostVersion;
        host.getUniqueID = &uniqueIDOf;
        QVHostServices::attach(&host);
        return true;
    }();
    (void)ready;
    return std::make_unique<QVRelay>("com.quorvane.fuzz", &delegate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto relay = makeRelay();
    QVRelay& r = *relay;
    fuzz::Input in(data, size);
    while (!in.empty()) {
        const std::uint8_t id = in.byte();
        const auto payload = in.take(in.byte());
        if (id == 0xFF) {
            std::vector<std::uint8_t> record(payload.begin(), payload.end());
            QVRelay::relayPacketRecord(record, &r);
        } else {
            (void)r.handleMessage(static_cast<std::int8_t>(id), payload);
        }
    }
    return 0;
}
