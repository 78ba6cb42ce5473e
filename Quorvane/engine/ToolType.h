// ToolType: the closed catalogue of the 66 tool kinds a studio can hold.
//
// The raw ids are a stored format (documents, patches, undo snapshots,
// palette drags): they must never change. The order of the cases is fixed
// too: a kind's position is the one-byte code in diagnostic records, and the
// palette lists kinds in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"

namespace qv {

enum class ToolType : std::uint8_t {
    midiIn,
    midiOut,
    messageList,
    chordDetector,
    transpose,
    split,
    monophonic,
    keyMapper,
    microTuner,
    durationTool,
    chord,
    scale,
    arp,
    latch,
    strum,
    looper,
    playheads,
    noteSequencer,
    bounceArp,
    velocityModifier,
    curveTransformer,
    randomizer,
    channelFilter,
    channelRouter,
    filter,
    voiceFilter,
    sysCommonFilter,
    realTimeFilter,
    clockDivider,
    controlSplit,
    set,
    toggle,
    ccMap,
    ccSequencer,
    smooth,
    lfo,
    threshold,
    eventConverter,
    pnMapper,
    timingClock,
    midiGenerator,
    delay,
    humanize,
    quantize,
    roundRobin,
    duplicate,
    panic,
    keystroke,
    notes,
    keyboard,
    keyboardInput,
    hid,
    mpeDistributor,
    mpeMerge,
    mpeZoneSetup,
    script,
    auv3Host,
    constant,
    manipulator,
    logic,
    dataReader,
    counter,
    nrpnAssembler,
    nrpnDisassembler,
    rpnAssembler,
    rpnDisassembler,
};

inline constexpr std::size_t kToolTypeCount = 66;

// Every kind, in catalogue order.
std::span<const ToolType> allToolTypes();

std::string_view rawValue(ToolType type);
// The kind whose raw id equals the text exactly (case-sensitive, no trimming).
std::optional<ToolType> toolTypeFromRawValue(std::string_view text);
// A palette drag payload: a text that is no raw id yields midiIn.
ToolType toolTypeFromDragPayload(std::string_view text);

std::string_view displayName(ToolType type);
std::string_view iconName(ToolType type);
std::string_view category(ToolType type);
// Position 0 to 65 in the catalogue; the kind code of diagnostic records.
std::uint8_t catalogueIndex(ToolType type);
// Default canvas size of a new node of this kind.
CanvasSize defaultNodeSize(ToolType type);

// The fourteen palette categories, in palette order.
std::span<const std::string_view> paletteCategories();

// Whether a search text finds this kind (trimmed, case-insensitive substring
// of the display name; Bounce Arp also answers to "ball").
bool matchesSearch(ToolType type, std::string_view query);

struct PaletteSection {
    std::string category;
    std::vector<ToolType> kinds;
    bool operator==(const PaletteSection&) const = default;
};
// The palette: categories in palette order with their visible kinds. The
// search text only decides whether Bounce Arp is shown; callers filter by
// matchesSearch themselves.
std::vector<PaletteSection> paletteSections(std::optional<std::string_view> search = std::nullopt);

}  // namespace qv
