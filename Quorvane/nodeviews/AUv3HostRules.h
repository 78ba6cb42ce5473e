// The audio-unit host node's rules without a view: its layout table, the
// kinds and their component types, the listed units of a kind (sorted by
// name, then manufacturer, case-insensitively) and their pop-up titles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Quorvane/processors/messages/AUv3HostProcessor.h"
#include "platform/audio/AudioUnitCatalog.h"
#include "platform/ui/core/Events.h"

namespace qv::auv3host {

inline constexpr const char* kTitleInitial = "Choose an AUv3 plugin";
inline constexpr const char* kTitleNoUnits = "No AUv3 plugins available";
inline constexpr const char* kNoUnitsItem = "No compatible AUv3 plugins found";
inline constexpr const char* kEmptyStateInitial = "No plugin UI loaded";

// "Instrument", "MIDI FX", "Audio FX": index = kind.
const std::vector<std::string>& kindTitles();
// Pop-up index 1 is midiEffect, 2 audioEffect, anything else instrument.
AUv3ComponentKind kindForIndex(int index);
int indexForKind(AUv3ComponentKind kind);
// The component types queried for a kind, in query order.
std::vector<std::uint32_t> componentTypes(AUv3ComponentKind kind);

// The units of a kind from the catalogue, sorted.
std::vector<audio::AudioUnitComponent> availableComponents(const audio::AudioUnitCatalog& catalog,
                                                           AUv3ComponentKind kind);
// Name, two spaces, a bullet, two spaces, manufacturer.
std::string componentTitle(const audio::AudioUnitComponent& component);
AUv3ComponentDescriptor descriptorOf(const audio::AudioUnitComponent& component);
audio::AudioComponentDescription descriptionOf(const AUv3ComponentDescriptor& descriptor);

// The frames of the controls for bounds W x H, with y counted from the
// bottom edge as the table gives them; flipped() turns one into y-down.
struct Frames {
    ui::Rect title, status, kindPopup, componentPopup, load, unload, viewToggle, container;
    bool operator==(const Frames&) const = default;
};
Frames layoutFrames(double width, double height);
ui::Rect flipped(ui::Rect bottomUp, double height);

}  // namespace qv::auv3host
