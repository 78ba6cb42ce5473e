// Unique IDs for ALSA sequencer ports, derived from client and port names so
// that a device keeps its ID across runs and replugging.
#pragma once

#include <string_view>
#include <vector>

#include "platform/midi/MidiTypes.h"

namespace qv::midi {

// FNV-1a over the names and the endpoint kind; never 0.
UniqueID deriveAlsaUniqueID(std::string_view clientName, std::string_view portName, EndpointKind kind);

// Makes `ids` distinct in order: a later duplicate moves to the next free value
// (skipping 0), so two identical devices get stable, different IDs. Entries
// marked in `fixed` (IDs we were asked to keep) never move; others avoid them.
void resolveUniqueIDCollisions(std::vector<UniqueID>& ids, const std::vector<bool>& fixed = {});

}  // namespace qv::midi
