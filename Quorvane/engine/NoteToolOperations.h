// What the engine's command executor calls on the note and chord tools. The
// tools implement these interfaces; the executor finds them by cast, so a
// tool joins by inheriting, with no change to the engine.
#pragma once

#include <memory>

namespace qv {

class ProcessorChain;

class MPEZoneSetupOperations {
public:
    virtual ~MPEZoneSetupOperations() = default;
    // The tool's output chain, none before the first rebuild.
    virtual std::shared_ptr<ProcessorChain> outputChain() const = 0;
    // Emits the zone's MPE configuration, pitch-bend ranges and the null
    // parameter; nothing while disabled or without a chain.
    virtual void sendZoneConfig() = 0;
};

class ChordDetectorOperations {
public:
    virtual ~ChordDetectorOperations() = default;
    // Forgets held notes, the last chord and the display state; publishes nothing.
    virtual void clear() = 0;
};

}  // namespace qv
