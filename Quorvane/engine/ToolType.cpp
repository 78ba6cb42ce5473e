/*
 * Looks up the fixed properties of each tool kind in one compile-time table and derives the
 * palette and the search from it. The rows stand in enumeration order, which a static_assert
 * checks, so info() turns a kind straight into its row, while lookups that start from text scan
 * the table. paletteSections() groups rows by category text in the order of kCategories, and
 * matchesSearch() judges one kind at a time; a caller combines the two. The tables are constant,
 * so there is no state to set up or lock.
 */
#include "Quorvane/engine/ToolType.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv {

namespace {

// The views point at string literals, so the accessors below can hand them out without copying and
// they stay valid for the whole run.
struct KindInfo {
    ToolType type;
    // Compared byte for byte by the lookups. It may differ from both the enumerator and the
    // caption: durationTool is stored as "Duration" and shown as "Gate".
    std::string_view rawID;
    // Rewording this leaves stored ids alone but changes what matchesSearch() finds.
    std::string_view displayName;
    std::string_view icon;
    // Must be spelled exactly like an entry of kCategories, or the kind appears in no palette
    // section.
    std::string_view category;
    double width;
    double height;
};

using T = ToolType;
// Row i describes the enumerator with value i. A new kind needs its enumerator, a larger
// kToolTypeCount and a row at the same position.
constexpr std::array<KindInfo, kToolTypeCount> kKinds{{
    {T::midiIn, "MidiIn", "MIDI In", "arrow.right.circle", "I/O", 204, 72},
    {T::midiOut, "MidiOut", "MIDI Out", "arrow.left.circle", "I/O", 204, 72},
    {T::messageList, "MessageList", "Monitor", "list.bullet", "Display", 495, 195},
    {T::chordDetector, "ChordDetector", "Chord Detect", "guitars", "Display", 220, 240},
    {T::transpose, "Transpose", "Transpose", "arrow.up.arrow.down", "Notes", 200, 97},
    {T::split, "Split", "Split", "scissors", "Notes", 170, 173},
    {T::monophonic, "Monophonic", "Mono", "1.circle", "Notes", 190, 68},
    {T::keyMapper, "KeyMapper", "Note Map", "pianokeys", "Notes", 220, 167},
    {T::microTuner, "MicroTuner", "Microtonal", "waveform.path", "Notes", 200, 453},
    {T::durationTool, "Duration", "Gate", "timer", "Notes", 180, 83},
    {T::chord, "Chord", "Chord Builder", "music.note.list", "Notes", 220, 95},
    {T::scale, "Scale", "Scale", "music.quarternote.3", "Notes", 200, 132},
    {T::arp, "Arp", "Arp", "arrow.up.arrow.down.circle", "Notes", 170, 207},
    {T::latch, "Latch", "Latch", "lock.fill", "Notes", 170, 132},
    {T::strum, "Strum", "Strum", "hand.point.right", "Notes", 230, 99},
    {T::looper, "Looper", "Looper", "repeat.circle", "Generate", 310, 389},
    {T::playheads, "Playheads", "Playheads", "play.circle", "Generate", 580, 344},
    {T::noteSequencer, "NoteSequencer", "Note Sequencer", "pianokeys", "Generate", 360, 444},
    {T::bounceArp, "BounceArp", "Bounce Arp", "circle.grid.cross", "Generate", 360, 392},
    {T::velocityModifier, "VelocityMod", "Velocity", "gauge.with.dots.needle.33percent", "Dynamics", 180, 190},
    {T::curveTransformer, "Curve", "Shape", "point.topleft.down.to.point.bottomright.curvepath", "Dynamics", 180, 146},
    {T::randomizer, "Randomizer", "Randomizer", "dice", "Dynamics", 210, 144},
    {T::channelFilter, "ChannelFilter", "Ch. Filter", "slider.horizontal.3", "Channel", 190, 126},
    {T::channelRouter, "ChannelRouter", "Ch. Router", "arrow.triangle.branch", "Channel", 220, 263},
    {T::filter, "Filter", "Filter", "line.3.horizontal.decrease", "Control", 200, 270},
    {T::voiceFilter, "VoiceFilter", "Voice Filter", "music.note", "Control", 200, 270},
    {T::sysCommonFilter, "SysCommonFilter", "Sys Common Filter", "f.cursive.circle", "Control", 250, 144},
    {T::realTimeFilter, "RealTimeFilter", "Real-Time Filter", "clock.badge.checkmark", "Control", 230, 198},
    {T::clockDivider, "ClockDivider", "Clock Divider", "divide.circle", "Control", 200, 153},
    {T::controlSplit, "ControlSplit", "CC Split", "tuningfork", "Control", 180, 244},
    {T::set, "Set", "Override", "pencil", "Control", 190, 198},
    {T::toggle, "Toggle", "Toggle", "switch.2", "Control", 180, 332},
    {T::ccMap, "CCMap", "CC Map", "arrow.left.arrow.right.circle", "Control", 190, 264},
    {T::ccSequencer, "CCSequencer", "CC Sequencer", "slider.vertical.3", "Generate", 320, 412},
    {T::smooth, "Smooth", "Smooth", "wave.3.right", "Control", 180, 187},
    {T::lfo, "LFO", "LFO", "waveform", "Control", 180, 349},
    {T::threshold, "Threshold", "Threshold", "slider.horizontal.below.rectangle", "Control", 200, 187},
    {T::eventConverter, "EventConverter", "Convert", "arrow.left.arrow.right", "Convert", 220, 200},
    {T::pnMapper, "PNMapper", "Patch Map", "list.number", "Convert", 220, 154},
    {T::timingClock, "TimingClock", "Clock", "clock", "Generate", 170, 88},
    {T::midiGenerator, "MidiGenerator", "MIDI Generator", "dot.radiowaves.right", "Generate", 320, 256},
    {T::delay, "Delay", "Delay", "clock.arrow.2.circlepath", "Time", 170, 78},
    {T::humanize, "Humanize", "Humanize", "person.wave.2", "Time", 200, 136},
    {T::quantize, "Quantize", "Quantize", "grid.circle", "Time", 190, 199},
    {T::roundRobin, "RoundRobin", "Round Robin", "arrow.3.trianglepath", "Utility", 210, 161},
    {T::duplicate, "Duplicate", "Duplicate", "doc.on.doc", "Utility", 190, 180},
    {T::panic, "Panic", "Panic", "exclamationmark.triangle", "Utility", 190, 100},
    {T::keystroke, "Keystroke", "Keystroke", "keyboard", "Utility", 200, 364},
    {T::notes, "Notes", "Notes", "note.text", "Utility", 220, 140},
    {T::keyboard, "Keyboard", "Keyboard", "pianokeys", "Input", 190, 172},
    {T::keyboardInput, "KeyboardInput", "Key Input", "keyboard", "Input", 190, 215},
    {T::hid, "HID", "HID", "gamecontroller", "Input", 160, 140},
    {T::mpeDistributor, "MPEDistributor", "MPE Distributor", "arrow.branch", "MPE", 230, 205},
    {T::mpeMerge, "MPEMerge", "MPE Merge", "arrow.triangle.merge", "MPE", 230, 188},
    {T::mpeZoneSetup, "MPEZoneSetup", "MPE Zone Setup", "slider.horizontal.3", "MPE", 240, 225},
    {T::script, "Script", "Script", "scroll", "Utility", 240, 118},
    {T::auv3Host, "AUv3Host", "AUv3 Host", "puzzlepiece.extension", "Utility", 360, 240},
    {T::constant, "Constant", "Constant", "number.circle", "Expressions", 190, 89},
    {T::manipulator, "Manipulator", "Manipulator", "function", "Expressions", 210, 95},
    {T::logic, "Logic", "Logic", "checkmark.circle", "Expressions", 170, 197},
    {T::dataReader, "DataReader", "Data Reader", "antenna.radiowaves.left.and.right", "Expressions", 210, 100},
    {T::counter, "Counter", "Counter", "plus.circle", "Expressions", 180, 237},
    {T::nrpnAssembler, "NRPNAssembler", "NRPN Assembler", "arrow.triangle.merge", "NRPN / RPN", 240, 94},
    {T::nrpnDisassembler, "NRPNDisassembler", "NRPN Disassembler", "arrow.triangle.branch", "NRPN / RPN", 260, 62},
    {T::rpnAssembler, "RPNAssembler", "RPN Assembler", "arrow.triangle.merge", "NRPN / RPN", 230, 94},
    {T::rpnDisassembler, "RPNDisassembler", "RPN Disassembler", "arrow.triangle.branch", "NRPN / RPN", 250, 62},
}};

// Also catches a forgotten row: the array would end in a value-initialized element whose type is
// 0, and at index 65 that 0 does not match.
constexpr bool tableMatchesEnumOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].type) != i) return false;
    return true;
}
// info() indexes without comparing types, so two swapped rows would give each kind the other's
// name, size and stored id. This stops the build instead.
static_assert(tableMatchesEnumOrder(), "catalogue rows must follow the enumeration order");

// Copies the type column into an array of its own, because a span of ToolType needs the values
// side by side and not spread over the rows.
constexpr std::array<ToolType, kToolTypeCount> makeAllTypes() {
    std::array<ToolType, kToolTypeCount> all{};
    for (std::size_t i = 0; i < kKinds.size(); ++i) all[i] = kKinds[i].type;
    return all;
}
constexpr auto kAllTypes = makeAllTypes();

// This order is the palette's and is independent of the table, where rows of one category need not
// be adjacent.
constexpr std::array<std::string_view, 14> kCategories{
    "I/O",  "Generate", "Notes", "Dynamics", "Channel", "Control",     "Convert",
    "Time", "Utility",  "Input", "Display",  "MPE",     "Expressions", "NRPN / RPN",
};

// A value outside the enumeration, such as one cast from a stray byte, falls back to row 0: a
// ToolType of 200 reads as midiIn. The accessors therefore never index past the table.
const KindInfo& info(ToolType type) {
    const auto index = static_cast<std::size_t>(type);
    return kKinds[index < kKinds.size() ? index : 0];
}

// Folds one byte at a time, so a letter encoded in several bytes is not folded as a letter.
std::string lowercased(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast to unsigned char first.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kSpace);
    // Text of nothing but whitespace has no first character to keep; substr() would throw if given
    // npos as its start.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    // For "  BALL\n", first is 2 and last is 5, so four characters remain: "BALL".
    return text.substr(first, last - first + 1);
}

}  // namespace

std::span<const ToolType> allToolTypes() {
    return kAllTypes;
}

std::string_view rawValue(ToolType type) {
    return info(type).rawID;
}

// A linear scan that returns the first hit, which is why raw ids have to be unique.
std::optional<ToolType> toolTypeFromRawValue(std::string_view text) {
    for (const auto& kind : kKinds)
        if (kind.rawID == text) return kind.type;
    return std::nullopt;
}

// The fallback hides the failure: "smooth" and "MidiIn" both give midiIn. Use
// toolTypeFromRawValue() where the difference matters.
ToolType toolTypeFromDragPayload(std::string_view text) {
    return toolTypeFromRawValue(text).value_or(ToolType::midiIn);
}

std::string_view displayName(ToolType type) {
    return info(type).displayName;
}
std::string_view iconName(ToolType type) {
    return info(type).icon;
}
std::string_view category(ToolType type) {
    return info(type).category;
}

// Finds the position through the raw id. With unique ids this equals the enumerator's value, and a
// value outside the enumeration gives 0 because rawValue() then returns the id of row 0.
std::uint8_t catalogueIndex(ToolType type) {
    const auto raw = rawValue(type);
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i].rawID == raw) return static_cast<std::uint8_t>(i);
    return 0;
}

CanvasSize defaultNodeSize(ToolType type) {
    return {info(type).width, info(type).height};
}

std::span<const std::string_view> paletteCategories() {
    return kCategories;
}

// Looks at the text only and ignores palette visibility, so it can accept a kind that
// paletteSections() leaves out.
bool matchesSearch(ToolType type, std::string_view query) {
    const std::string q = lowercased(trimmed(query));
    // A blank query means no filter, so it accepts each kind.
    if (q.empty()) return true;
    if (lowercased(displayName(type)).find(q) != std::string::npos) return true;
    if (type == ToolType::bounceArp) {
        // The test runs both ways. "all" hits because it lies inside "ball", so partly typed words
        // work; "balls" hits because it contains "ball". "bounce b" is found only through the
        // first alias, as the display name is "Bounce Arp".
        for (std::string_view alias : {"bounce ball", "ball"})
            if (alias.find(q) != std::string_view::npos || q.find(alias) != std::string::npos) return true;
    }
    return false;
}

// The result owns its category strings and kind lists, so a caller may filter or keep it freely.
std::vector<PaletteSection> paletteSections(std::optional<std::string_view> search) {
    bool bounceArpHidden = true;
    // Stricter than matchesSearch(): the text must contain the whole word "ball". "bounce" and
    // "all" match the kind there but do not unhide it here.
    if (search && lowercased(*search).find("ball") != std::string::npos) bounceArpHidden = false;
    auto visible = [&](ToolType t) {
        // These two stay out whatever the search text is, though allToolTypes() and the raw id
        // lookup still know them.
        if (t == ToolType::filter || t == ToolType::auv3Host) return false;
        return !(t == ToolType::bounceArp && bounceArpHidden);
    };
    std::vector<PaletteSection> sections;
    // The outer loop fixes the section order and the inner one the order within a section.
    // ccSequencer, whose row stands among Control kinds, is thus gathered under Generate.
    for (auto cat : kCategories) {
        PaletteSection section{std::string(cat), {}};
        for (const auto& kind : kKinds)
            if (kind.category == cat && visible(kind.type)) section.kinds.push_back(kind.type);
        // A category whose kinds are all hidden gets no section, so section indexes need not match
        // those of kCategories.
        if (!section.kinds.empty()) sections.push_back(std::move(section));
    }
    return sections;
}

}  // namespace qv
