/*
 * Checks the help table that ToolHelpEntry::entry() serves, against two expected tables and a set
 * of wording rules. kCounts holds the list lengths for the whole catalogue, and fullRows() holds
 * eight kinds word for word. Other tests walk allToolTypes() and check rules such as how a learn
 * label ends, so they also reach kinds whose text is not repeated here. The tests share no mutable
 * state and can run in any order. A tool added to the catalogue needs a kCounts row at the same
 * position, and a text change in one of the eight kinds must be made in fullRows() too.
 */
#include "Quorvane/nodeviews/ToolHelpEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace qv {
namespace {

// The counts column of the table: controls, header menu, value ports, MIDI learn.
struct Counts {
    ToolType type;
    // Filled by position, and the four share one type, so swapped numbers still compile. The
    // transpose row {2, 1, 1, 2} means two controls, one header menu item, one value port and two
    // learn targets, which agrees with its lists in fullRows().
    std::size_t controls, headerMenu, valuePorts, midiLearn;
};
// The order of the rows is part of the expectation: row i must be the kind that allToolTypes() has
// at i and that catalogueIndex() maps back to i. Moving a tool in the catalogue means moving its
// row here.
constexpr Counts kCounts[] = {
    {ToolType::midiIn, 2, 0, 0, 0},
    {ToolType::midiOut, 2, 2, 0, 0},
    {ToolType::messageList, 4, 0, 1, 0},
    {ToolType::chordDetector, 4, 0, 0, 0},
    {ToolType::transpose, 2, 1, 1, 2},
    {ToolType::split, 4, 2, 2, 2},
    {ToolType::monophonic, 1, 0, 0, 0},
    {ToolType::keyMapper, 3, 0, 0, 0},
    {ToolType::microTuner, 3, 0, 1, 0},
    {ToolType::durationTool, 1, 0, 1, 0},
    {ToolType::chord, 3, 0, 0, 0},
    {ToolType::scale, 3, 0, 0, 0},
    {ToolType::arp, 5, 0, 0, 1},
    {ToolType::latch, 2, 0, 0, 0},
    {ToolType::strum, 2, 0, 1, 1},
    {ToolType::looper, 15, 2, 4, 2},
    {ToolType::playheads, 14, 0, 0, 11},
    {ToolType::noteSequencer, 8, 3, 1, 3},
    {ToolType::bounceArp, 7, 3, 2, 5},
    {ToolType::velocityModifier, 4, 1, 2, 4},
    {ToolType::curveTransformer, 3, 0, 1, 1},
    {ToolType::randomizer, 4, 0, 4, 0},
    {ToolType::channelFilter, 2, 0, 0, 0},
    {ToolType::channelRouter, 1, 0, 0, 0},
    {ToolType::filter, 16, 0, 0, 0},
    {ToolType::voiceFilter, 8, 0, 0, 0},
    {ToolType::sysCommonFilter, 4, 0, 0, 0},
    {ToolType::realTimeFilter, 6, 0, 0, 0},
    {ToolType::clockDivider, 2, 2, 1, 1},
    {ToolType::controlSplit, 6, 1, 6, 7},
    {ToolType::set, 4, 0, 6, 6},
    {ToolType::toggle, 4, 1, 3, 5},
    {ToolType::ccMap, 4, 1, 5, 5},
    {ToolType::ccSequencer, 8, 3, 2, 4},
    {ToolType::smooth, 2, 0, 2, 1},
    {ToolType::lfo, 7, 2, 3, 4},
    {ToolType::threshold, 3, 0, 4, 4},
    {ToolType::eventConverter, 5, 0, 2, 0},
    {ToolType::pnMapper, 2, 0, 0, 0},
    {ToolType::timingClock, 2, 3, 1, 1},
    {ToolType::midiGenerator, 11, 0, 0, 0},
    {ToolType::delay, 3, 1, 1, 1},
    {ToolType::humanize, 2, 0, 2, 2},
    {ToolType::quantize, 3, 0, 1, 1},
    {ToolType::roundRobin, 3, 0, 1, 0},
    {ToolType::duplicate, 4, 0, 3, 2},
    {ToolType::panic, 3, 0, 2, 0},
    {ToolType::keystroke, 7, 0, 1, 5},
    {ToolType::notes, 1, 0, 0, 0},
    {ToolType::keyboard, 3, 0, 0, 0},
    {ToolType::keyboardInput, 3, 0, 0, 0},
    {ToolType::hid, 4, 0, 0, 0},
    {ToolType::mpeDistributor, 4, 0, 0, 0},
    {ToolType::mpeMerge, 5, 0, 0, 0},
    {ToolType::mpeZoneSetup, 4, 0, 0, 0},
    {ToolType::script, 5, 0, 0, 0},
    {ToolType::auv3Host, 4, 0, 0, 0},
    {ToolType::constant, 1, 0, 0, 1},
    {ToolType::manipulator, 2, 0, 4, 0},
    {ToolType::logic, 3, 0, 4, 0},
    {ToolType::dataReader, 3, 0, 0, 0},
    {ToolType::counter, 5, 0, 0, 0},
    {ToolType::nrpnAssembler, 2, 0, 0, 0},
    {ToolType::nrpnDisassembler, 0, 0, 0, 0},
    {ToolType::rpnAssembler, 2, 0, 0, 0},
    {ToolType::rpnDisassembler, 0, 0, 0, 0},
};

// The eight rows given in full, list by list.
struct FullRow {
    ToolType type;
    // Written out instead of derived from the midiLearn list, so the entry's flag is compared with
    // a stated value. The count test covers the other side, that the flag agrees with the length
    // of the list.
    bool hasMidiLearn;
    // The braces in fullRows() follow this order. Because the four lists have the same type, an
    // empty {} has to stay in its place: dropping the one for headerMenu would shift the value
    // ports into it without a compile error.
    std::vector<ToolHelpItem> controls, headerMenu, valuePorts, midiLearn;
};
const std::vector<FullRow>& fullRows() {
    // Built on the first call and kept for the rest of the run, because the vectors allocate and
    // cannot be a constexpr array like kCounts. Callers get a reference to this one copy, so
    // calling fullRows() repeatedly costs nothing.
    static const std::vector<FullRow> rows = {
        {ToolType::messageList,
         false,
         {
             {"Clear", "Removes all captured messages and resets the counter."},
             {"Scroll-to-Bottom",
              "When scrolled up, shows a badge with missed message count. Click to jump to the latest messages."},
             {"Message Filter", "Filter which message types are displayed (notes, CC, pitch bend, etc.)."},
             {"Row Selection", "Click a message row to select it and view full details in a popover."},
         },
         {},
         {
             {"Value",
              "Connect any blue value cable here to display value changes inline in the message list. Accepts multiple "
              "simultaneous connections."},
         },
         {}},
        {ToolType::transpose,
         true,
         {
             {"Semitones", "How many semitones to shift. Positive = up, negative = down. Range: -127 to +127."},
             {"Channel", "Which channel to transpose (only shown when 'Limit to channel' is on)."},
         },
         {
             {"Limit To Channel",
              "When on, only affects notes on the selected channel. Other channels pass through unchanged."},
         },
         {
             {"Semitones", "Override the semitone shift amount (range: -24 to +24)."},
         },
         {
             {"Semitones (live ride)", "A CC knob sweeps the transpose amount live, from -24 to +24 semitones."},
             {"Channel (one-shot)", "Press a key/knob on any channel to set 'From Channel' to that channel."},
         }},
        {ToolType::looper,
         true,
         {
             {"Transport",
              "Record, Overdub, Play, Stop, Clear — tap each button to transition state. A yellow dot marks controls "
              "that support MIDI Learn; right-click to bind a CC."},
             {"Record Length", "Free (auto-detect) or fixed bar count (1/2/4/8 bars)."},
             {"After Rec", "Play or Overdub — what happens automatically after recording ends."},
             {"Launch Quantize", "Snap state transitions to beat/bar boundaries (Off, Beat, Bar, 4B)."},
             {"Count-in", "Count-in bars before recording starts (None, 1, 2, 4)."},
             {"Metronome",
              "Audio click on every beat. Volume and output device configurable in the Metronome section."},
             {"Input Monitor", "Control when live input passes through: Always, Never, Rec/Ovr, Rec/Ovr/Stop."},
             {"Quantize", "Requantize playback notes to a rhythmic grid (Off, 1/4, 1/8, 1/16)."},
             {"Swing", "Shift every other quantized note for a shuffle feel (0–100%)."},
             {"Probability", "Random note skip percentage (0–100%)."},
             {"Transpose", "Live transposition in semitones (-24 to +24)."},
             {"Feedback", "Velocity decay per overdub pass (0–100%). At 100% no decay."},
             {"Undo / Redo", "Single-level undo for the last overdub pass."},
             {"×2 / ÷2", "Double or halve the loop length."},
             {"MIDI Import/Export", "Save or load loops as Standard MIDI Files."},
         },
         {
             {"Forward Clock", "When on, MIDI Clock ticks pass through to downstream tools."},
             {"Forward In", "When on, non-clock MIDI input passes through to downstream tools."},
         },
         {
             {"Transpose", "Override transpose value (-24 to +24)."},
             {"Probability", "Override note probability (0–100)."},
             {"Feedback", "Override feedback decay (0–100)."},
             {"Swing", "Override swing amount (0–100)."},
         },
         {
             {"MIDI Learn",
              "Every transport and action button supports MIDI Learn. A yellow dot marks learnable controls, but "
              "learning starts from the right-click menu. Right-click any button (REC, OVR, PLAY, STOP, CLR, Undo, "
              "Redo, ×2, ÷2), choose 'MIDI Learn', then move a CC knob or press a footswitch to bind. Default mode is "
              "Momentary (fires on CC ≥ 64). Right-click again to view or remove the binding."},
             {"Swing / Prob / Fdbk / Trans (live ride)",
              "A yellow dot marks learnable performance knobs. Right-click a knob, choose 'MIDI Learn', then move a CC "
              "knob. The CC continuously sweeps the value. Right-click again to view or remove the binding."},
         }},
        {ToolType::lfo,
         true,
         {
             {"Waveform", "Shape of the wave: Sine, Triangle, Sawtooth, Square, Random."},
             {"Sync To MIDI Clock",
              "When on, the LFO speed is set by MIDI clock divisions. When off, uses a free-running Hz rate."},
             {"Rate (Hz)", "Speed in cycles per second (when not clock-synced)."},
             {"Quarter notes / cycle", "How many quarter notes per full LFO cycle (when clock-synced)."},
             {"Depth Min / Max", "The CC value range the LFO sweeps between."},
             {"Target CC", "Which CC number the LFO outputs."},
             {"Phase Offset", "Shifts the starting point of the wave (0°–360°)."},
         },
         {
             {"Forward Clock", "When on, MIDI Clock ticks pass through to downstream tools."},
             {"Reset On Note", "When on, the LFO restarts from the beginning on each Note On."},
         },
         {
             {"Depth Min", "Override the minimum CC value the LFO sweeps to (0–127)."},
             {"Depth Max", "Override the maximum CC value the LFO sweeps to (0–127)."},
             {"Target CC", "Override which CC number the LFO outputs (0–127)."},
         },
         {
             {"Rate (live ride)", "A CC knob sweeps the LFO rate live (0.1–20 Hz, free-running mode only)."},
             {"Depth Min (live ride)", "A CC knob sweeps the lower CC bound the LFO sweeps to (0–127)."},
             {"Depth Max (live ride)", "A CC knob sweeps the upper CC bound the LFO sweeps to (0–127)."},
             {"Target CC (one-shot)", "Move any CC knob to capture its number as the LFO output CC."},
         }},
        {ToolType::script,
         false,
         {
             {"Language", "JavaScript, Lua, or AppleScript."},
             {"Code Editor", "Write your script here. Use onMidi(status, data1, data2) as the entry point."},
             {"Save Script", "Compiles and installs the script. The green dot means it's running."},
             {"Log Panel", "Shows output from log() calls and any script errors."},
             {"Available Functions",
              "send(s,d1,d2): forward message. block(): suppress message. inject(bytes): reinject from top. "
              "delay(ms,fn): schedule. log(msg): print to log panel. setLabel(str): set node label."},
         },
         {},
         {},
         {}},
        {ToolType::auv3Host,
         false,
         {
             {"Type", "Filters the available AUv3 components by category: Instrument, MIDI FX, or Audio FX."},
             {"Plugin", "Selects the discovered AUv3 component to host."},
             {"Load / Unload", "Instantiates or releases the selected AUv3 component."},
             {"Embed UI", "When on, shows the plugin's custom AU view inside the node if the plugin provides one."},
         },
         {},
         {},
         {}},
        {ToolType::manipulator,
         false,
         {
             {"Operation", "Select the math operation to apply to the inputs."},
             {"Scale/Offset/Clamp", "Additional parameters shown depending on selected operation."},
         },
         {},
         {
             {"A", "First operand for the math operation (0–127)."},
             {"B", "Second operand (0–127)."},
             {"C", "Third operand — used in clamp and blend operations (0–127)."},
             {"D", "Fourth operand (0–127)."},
         },
         {}},
        {ToolType::logic,
         false,
         {
             {"Operation", "The comparison to perform (e.g. A > Threshold, A > B)."},
             {"Threshold", "The comparison reference value for single-input operations."},
             {"True/False Value", "Output value when the condition is true or false."},
         },
         {},
         {
             {"A", "First value input for the comparison (0–127)."},
             {"B", "Second value input — used in two-operand comparisons like A > B (0–127)."},
             {"C", "Third value input (0–127)."},
             {"D", "Fourth value input (0–127)."},
         },
         {}},
    };
    return rows;
}

// Walks kCounts and the catalogue side by side with one index, so a single pass checks order,
// index lookup, summary and list lengths.
TEST(ToolHelpEntry, EveryKindInCatalogueOrderHasASummaryAndTheTablesListLengths) {
    // A fatal ASSERT, since the loop below indexes kCounts up to kToolTypeCount. With a row too
    // few, going on would read past the end of the array.
    ASSERT_EQ(std::size(kCounts), kToolTypeCount);
    const auto kinds = allToolTypes();
    int learnRows = 0;
    for (std::size_t i = 0; i < kToolTypeCount; ++i) {
        const Counts& row = kCounts[i];
        // Adds the tool's name to any failure in this pass of the loop; without it a wrong length
        // would show two numbers and no hint of the row. The trace ends with the loop body.
        SCOPED_TRACE(std::string(displayName(row.type)));
        // These two lines check both directions of the mapping: position to kind, then kind to
        // position.
        EXPECT_EQ(kinds[i], row.type);
        EXPECT_EQ(catalogueIndex(row.type), i);
        const ToolHelpEntry entry = ToolHelpEntry::entry(row.type);
        EXPECT_FALSE(entry.summary.empty());
        EXPECT_EQ(entry.controls.size(), row.controls);
        EXPECT_EQ(entry.headerMenuItems.size(), row.headerMenu);
        EXPECT_EQ(entry.valuePorts.size(), row.valuePorts);
        EXPECT_EQ(entry.midiLearn.size(), row.midiLearn);
        // The flag has to follow from the list: true for lfo with its 4 targets, false for script
        // with 0. An entry that sets one without the other fails here.
        EXPECT_EQ(entry.hasMidiLearn, row.midiLearn > 0);
        if (entry.hasMidiLearn) ++learnRows;
    }
    // The number of kCounts rows whose last column is above zero. It changes when a tool gains its
    // first learn target or loses its last one, so such an edit has to be confirmed here as well
    // as in the row.
    EXPECT_EQ(learnRows, 26);
}

// Copies a span into a vector, because std::span has no operator== and EXPECT_EQ needs one.
// Vectors compare length first and then item by item, so order counts too.
std::vector<ToolHelpItem> items(std::span<const ToolHelpItem> list) {
    return {list.begin(), list.end()};
}

TEST(ToolHelpEntry, TheRowsGivenInFullAreCopiedByteForByte) {
    // Keeps a row from being dropped unnoticed: the loop below checks whatever is in the list and
    // would pass with fewer kinds, or with none.
    ASSERT_EQ(fullRows().size(), 8u);
    for (const FullRow& row : fullRows()) {
        SCOPED_TRACE(std::string(displayName(row.type)));
        const ToolHelpEntry entry = ToolHelpEntry::entry(row.type);
        // The comparison covers labels and descriptions down to punctuation, spaces and non-ASCII
        // characters. Texts split over several source lines are joined by the compiler, so where a
        // literal is broken does not matter, but the space at the break does.
        EXPECT_EQ(items(entry.controls), row.controls);
        EXPECT_EQ(items(entry.headerMenuItems), row.headerMenu);
        EXPECT_EQ(items(entry.valuePorts), row.valuePorts);
        EXPECT_EQ(items(entry.midiLearn), row.midiLearn);
        EXPECT_EQ(entry.hasMidiLearn, row.hasMidiLearn);
    }
}

bool endsWith(std::string_view text, std::string_view tail) {
    // The size test must come first. The sizes are unsigned, so a tail longer than the text would
    // make the subtraction wrap to a huge position, and substr would throw. An empty tail matches
    // any text.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A learn label has to end in one of five fixed markers that tell how the controller acts on the
// target. The one exception is the general entry, labelled exactly "MIDI Learn", which describes
// the section as a whole.
TEST(ToolHelpEntry, MidiLearnLabelsNameHowABoundControllerDrivesThem) {
    // Matched with their parentheses and in lower case, at the very end of the label. "Channel
    // (one-shot)" passes; "Channel one-shot" or a label with a trailing space does not.
    constexpr std::array<std::string_view, 5> kSuffixes{"(live ride)", "(one-shot)", "(trigger)", "(toggle)",
                                                        "(momentary)"};
    std::vector<ToolType> generalEntries;
    for (ToolType type : allToolTypes()) {
        const ToolHelpEntry entry = ToolHelpEntry::entry(type);
        for (std::size_t i = 0; i < entry.midiLearn.size(); ++i) {
            const ToolHelpItem& item = entry.midiLearn[i];
            SCOPED_TRACE(std::string(displayName(type)) + ": " + std::string(item.label));
            EXPECT_FALSE(item.description.empty());
            // The popover card makes the same exact comparison, and only for the first item, to
            // turn it into the section's note. A general entry further down would show up there as
            // an ordinary target row, hence the check for index 0.
            if (item.label == "MIDI Learn") {
                EXPECT_EQ(i, 0u) << "the general entry comes first";
                generalEntries.push_back(type);
                // Skips the marker check, which the plain "MIDI Learn" label could not pass.
                continue;
            }
            EXPECT_TRUE(std::ranges::any_of(kSuffixes, [&](std::string_view s) { return endsWith(item.label, s); }));
        }
    }
    // The comparison depends on order: kinds were collected in catalogue order, where looper comes
    // before playheads. Giving a further tool a general entry means adding it here at its
    // catalogue position.
    EXPECT_EQ(generalEntries, (std::vector<ToolType>{ToolType::looper, ToolType::playheads}));
}

// The parenthesised tail of a text, with a final full stop allowed after it.
std::string_view parenthesisedTail(std::string_view text) {
    // One full stop at most is removed, so "Override swing amount (0–100)." and the same text
    // without the stop both give "(0–100)". A text that ends in anything else after the bracket
    // gives an empty view.
    if (endsWith(text, ".")) text.remove_suffix(1);
    if (!endsWith(text, ")")) return {};
    // Searches from the end, so with several bracketed parts the last one is taken. The result is
    // a view into the caller's text and is valid only as long as that text is.
    const auto open = text.rfind('(');
    return open == std::string_view::npos ? std::string_view{} : text.substr(open);
}

TEST(ToolHelpEntry, OverridingValueInputsEndWithTheirRange) {
    for (ToolType type : allToolTypes()) {
        // The loop binds to a member of the temporary entry, which keeps the whole entry alive
        // until the loop ends. Going through a function that returns a reference or view into the
        // entry would lose that.
        for (const ToolHelpItem& item : ToolHelpEntry::entry(type).valuePorts) {
            SCOPED_TRACE(std::string(displayName(type)) + ": " + std::string(item.label));
            EXPECT_FALSE(item.label.empty());
            EXPECT_FALSE(item.description.empty());
            // The range rule is tied to the first word, case included. A port that feeds something
            // instead of replacing a setting, such as the message list's "Connect any blue value
            // cable...", is exempt, and the label and description checks above still apply to it.
            if (!item.description.starts_with("Override")) continue;
            const std::string_view range = parenthesisedTail(item.description);
            // One digit in the tail is enough; the limits themselves are not checked. "(range: -24
            // to +24)" passes, while "(percent)" fails, and so does a description without a
            // closing bracket, because any_of on an empty view is false. The bytes of a dash
            // between the numbers are not digits and do no harm.
            EXPECT_TRUE(std::ranges::any_of(range, [](char c) { return c >= '0' && c <= '9'; }))
                << "no range in: " << item.description;
        }
    }
}

TEST(ToolHelpEntry, EveryListedItemHasALabelAndADescription) {
    for (ToolType type : allToolTypes()) {
        const ToolHelpEntry e = ToolHelpEntry::entry(type);
        // The braces make a temporary list of four spans, which works because the members have one
        // type. Copying a span copies a pointer and a length, not the items. A fifth list added to
        // the entry would have to be named here and in the character test below.
        for (auto list : {e.controls, e.headerMenuItems, e.valuePorts, e.midiLearn}) {
            for (const ToolHelpItem& item : list) {
                // Names the tool but not the list, since the label that would identify the item
                // may be the very thing that is empty.
                SCOPED_TRACE(std::string(displayName(type)));
                EXPECT_FALSE(item.label.empty());
                EXPECT_FALSE(item.description.empty());
            }
        }
    }
}

// These are the two kinds with zeros in all four kCounts columns. Stating it separately keeps
// their empty lists a deliberate expectation, so that a help card with nothing but a header and
// summary remains a valid case.
TEST(ToolHelpEntry, TheDisassemblersHoldASummaryOnly) {
    for (ToolType type : {ToolType::nrpnDisassembler, ToolType::rpnDisassembler}) {
        const ToolHelpEntry entry = ToolHelpEntry::entry(type);
        EXPECT_FALSE(entry.summary.empty());
        EXPECT_TRUE(entry.controls.empty());
        EXPECT_TRUE(entry.headerMenuItems.empty());
        EXPECT_TRUE(entry.valuePorts.empty());
        EXPECT_TRUE(entry.midiLearn.empty());
        EXPECT_FALSE(entry.hasMidiLearn);
    }
}

// Joins the help text of all tools and looks for each character somewhere in it. A character may
// therefore move from one tool to another without failing, but it has to stay in use at least
// once.
TEST(ToolHelpEntry, NonAsciiCharactersSurviveAsWritten) {
    std::string all;
    for (ToolType type : allToolTypes()) {
        const ToolHelpEntry e = ToolHelpEntry::entry(type);
        all += e.summary;
        for (auto list : {e.controls, e.headerMenuItems, e.valuePorts, e.midiLearn}) {
            // += returns the string itself, so the label and then the description are appended in
            // one statement.
            for (const ToolHelpItem& item : list) (all += item.label) += item.description;
        }
    }
    // Spelled as UTF-8 bytes, so the check does not depend on how this file is read.
    const std::array<std::string_view, 10> kChars{"\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x80\xA6", "\xE2\x86\x92",
                                                  "\xC3\x97",     "\xC3\xB7",     "\xC2\xB1",     "\xE2\x89\xA5",
                                                  "\xC2\xB0",     "\xE2\x88\x9E"};
    // The character is added to the message because npos and a position alone would not tell which
    // of the ten is missing.
    for (std::string_view c : kChars) EXPECT_NE(all.find(c), std::string::npos) << c;
    // Index 13 is the fourteenth looper control, "×2 / ÷2" in fullRows(). A control inserted
    // before it shifts the index. The literal is split before each digit 2 because a \x escape
    // takes in as many hex digits as follow: "\x972" would be read as one oversized escape.
    EXPECT_NE(ToolHelpEntry::entry(ToolType::looper)
                  .controls[13]
                  .label.find("\xC3\x97"
                              "2 / \xC3\xB7"
                              "2"),
              std::string_view::npos);
}

// Looks up the same kind twice and compares the addresses of the list data as well as the values.
// Equal pointers show that an entry refers to shared items and does not build its own, which is
// why entries can be passed around by value cheaply.
TEST(ToolHelpEntry, CopiesShareTheConstantLists) {
    const ToolHelpEntry a = ToolHelpEntry::entry(ToolType::lfo);
    const ToolHelpEntry b = ToolHelpEntry::entry(ToolType::lfo);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.controls.data(), b.controls.data());
    EXPECT_EQ(a.midiLearn.data(), b.midiLearn.data());
    // Guards against an equality that accepts everything, which would make the first comparison in
    // this test worthless.
    EXPECT_FALSE(a == ToolHelpEntry::entry(ToolType::transpose));
}

}  // namespace
}  // namespace qv
