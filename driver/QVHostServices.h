// The MIDI server's services as the driver sees them: a thin layer over the
// host table handed to QVDriverAttachHost. Without a host every call is a
// harmless no-op or a failure, so the driver still runs on its own (tests).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/midi/DriverInterface.h"

namespace qv::runtime {
class RunLoop;
}

namespace qv {

class QVHostServices {
public:
    // Null detaches. The table must stay alive until it is detached.
    static void attach(const QVMIDIDriverHost* host);

    static OSStatus enableMonitoring(MIDIDriverRef driver, bool enabled);
    static std::optional<std::int32_t> uniqueID(MIDIObjectRef object);
    static void addInstanceForFactory(const QVUUIDBytes& factoryID);
    static void removeInstanceForFactory(const QVUUIDBytes& factoryID);
    // Asks the host to pump `loop` on the calling thread. False when there is
    // no host to do it; whoever owns the thread then runs the loop.
    static bool attachRunLoop(const std::shared_ptr<runtime::RunLoop>& loop);
    static void detachRunLoop(const std::shared_ptr<runtime::RunLoop>& loop);
};

}  // namespace qv
