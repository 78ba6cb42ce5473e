// MIDIDestinationInfo: see MIDIEndpointInfo.h.
#pragma once

#include "Quorvane/midi/MIDIEndpointInfo.h"
