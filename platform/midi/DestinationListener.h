// DestinationListener: hears what other programs send to a destination, for a
// back end that can see it itself (the ALSA sequencer, through the senders
// subscribed to the destination). The built-in server has no such road: there
// the driver relay carries that traffic.
#pragma once

#include "platform/midi/MidiTypes.h"

namespace qv::midi {

class DestinationListener {
public:
    virtual ~DestinationListener() = default;
    // Starts hearing what reaches `destination`; `receive` runs on a MIDI
    // thread, serially. Returns the listener's reference.
    virtual Result<ObjectRef> listenToDestination(EndpointRef destination, ReceiveCallback receive) = 0;
    // After it returns, no callback of the listener runs or will start.
    virtual Status stopListening(ObjectRef listener) = 0;
};

}  // namespace qv::midi
