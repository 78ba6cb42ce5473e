/*
 * Holds the fixed catalogue of ready-made tool chains and the lookups over it. Each template
 * carries display texts, a category and a list of tools; a tool pairs a ToolType with a step that,
 * given a processor and its node's id, writes settings into that processor. Small helpers build
 * the tools, catalogue assembles them into templates, and builtIn builds that list once and shares
 * it with groupedByCategory. Building the catalogue touches no processor: the settings wait inside
 * the steps until one is run.
 */
#include "Quorvane/session/PresetTemplate.h"

#include "Quorvane/midi/MIDILearnBinding.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"
#include "Quorvane/processors/messages/CCMapProcessor.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/notes/DuplicateProcessor.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/messages/EventConverterProcessor.h"
#include "Quorvane/processors/notes/HumanizeProcessor.h"
#include "Quorvane/processors/sequencers/LFOProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/messages/PanicProcessor.h"
#include "Quorvane/processors/notes/QuantizeProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/messages/SetProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/StrumProcessor.h"
#include "Quorvane/processors/messages/ThresholdProcessor.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"

namespace qv {

namespace {

using Category = PresetTemplate::Category;
using Tool = PresetTemplate::Tool;

// A step that assigns fields when the processor is of the tool's class.
template <typename Processor, typename Assign>
Tool set(ToolType type, Assign assign) {
    // The step keeps its own copy of assign, since it runs after this call has returned. If the
    // cast fails, nothing is changed and nothing is reported, so a ToolType paired with the wrong
    // Processor class still compiles and leaves the node's settings untouched. Fields that assign
    // does not mention keep the value the configuration already had.
    return {type, [assign](ToolProcessor& processor, const UUID&) {
                if (auto* typed = dynamic_cast<Processor*>(&processor))
                    typed->modifyConfiguration([&](typename Processor::ConfigType& config) { assign(config); });
            }};
}

// A tool whose settings read defaults.
Tool plain(ToolType type) {
    // A step that does nothing, so code that runs a template's steps can treat this tool like the
    // others.
    return {type, [](ToolProcessor&, const UUID&) {}};
}

// Replaces the whole configuration with one built from the list, so unlike the helpers that assign
// single fields it also discards whatever else the configuration held.
Tool routes(std::vector<ChannelRoute> list) {
    return set<ChannelRouterProcessor>(ToolType::channelRouter, [list](ChannelRouterProcessorConfig& config) {
        config = ChannelRouterProcessorConfig(list);
    });
}
// Both channels count from 0 while the templates' texts count from 1: route(0, 9) sends channel 1
// to channel 10.
ChannelRoute route(std::uint8_t from, std::uint8_t to) { return {from, ChannelRouteDestination::channel(to)}; }

// The sign gives the direction: 12 is an octave up, -12 an octave down.
Tool transpose(std::int64_t semitones) {
    return set<TransposeProcessor>(ToolType::transpose,
                                   [semitones](TransposeProcessorConfig& c) { c.semitones = semitones; });
}

// Shared by the looper and MIDI clock templates, so a new tempo here changes both. The 120 in the
// clock template's name and subtitle is separate text and has to be changed with it.
Tool timingClock120() {
    return set<TimingClockProcessor>(ToolType::timingClock, [](TimingClockProcessorConfig& c) {
        c.bpm = 120;
        c.sendStart = true;
        c.sendStop = true;
    });
}

// The scale of 100 percent and the full output range of 0 to 127 are fixed here, so a template
// chooses just the two controller numbers. They may be equal, as with 11 and 11 in the expression
// pedal template.
Tool ccMap(std::int64_t source, std::uint8_t dest) {
    return set<CCMapProcessor>(ToolType::ccMap, [source, dest](CCMapProcessorConfig& c) {
        c.sourceCC = source;
        c.destCC = dest;
        c.scalePercent = 100;
        c.outputMin = 0;
        c.outputMax = 127;
    });
}

// The scale is always assigned; the other three are optional, and std::nullopt leaves that field
// as the configuration already has it.
Tool velocityRange(std::int64_t scale, std::optional<std::int64_t> clipMode, std::optional<std::int64_t> low,
                   std::optional<std::int64_t> high) {
    return set<VelocityProcessor>(ToolType::velocityModifier, [=](VelocityProcessorConfig& c) {
        c.scalePercent = scale;
        // Tests whether a value was given, not whether it is nonzero: the velocity compressor's 0
        // is assigned, while the channel strip's std::nullopt is skipped. The same goes for the
        // two bounds below.
        if (clipMode) c.clipMode = *clipMode;
        if (low) c.minValue = *low;
        if (high) c.maxValue = *high;
    });
}

// The type is an index: the templates pass 1 for their logarithmic curve and 2 for the exponential
// one.
Tool curve(std::int64_t type, double intensity) {
    return set<CurveTransformerProcessor>(ToolType::curveTransformer, [=](CurveTransformerProcessorConfig& c) {
        c.curveType = type;
        c.intensity = intensity;
        c.applyTo = 0;
    });
}

// Steps are semitones, so the octave doubler passes 12. Without a delay the field keeps its
// configured value rather than being set to 0; of the templates that use this, the note echo alone
// gives one, 250.
Tool duplicate(std::int64_t channel, std::int64_t steps, std::int64_t scale, std::optional<std::int64_t> delayMs) {
    return set<DuplicateProcessor>(ToolType::duplicate, [=](DuplicateProcessorConfig& c) {
        c.outputChannel = channel;
        c.transposeSteps = steps;
        c.velocityScale = scale;
        if (delayMs) c.delayMs = *delayMs;
    });
}

// The templates pass 0 for last note priority and 1 for lowest note priority.
Tool mono(std::int64_t mode) {
    return set<MonophonicProcessor>(ToolType::monophonic, [mode](MonophonicProcessorConfig& c) { c.mode = mode; });
}

// The pattern is an index, 0 for the upward template and 4 for the random one.
Tool arp(std::int64_t pattern, std::int64_t octaves, bool latch) {
    return set<ArpProcessor>(ToolType::arp, [=](ArpProcessorConfig& c) {
        c.pattern = pattern;
        c.octaveRange = octaves;
        c.latch = latch;
    });
}

// The root is fixed at 0, which is C, so a template for another key needs a further parameter.
// Type 0 serves the C major template and 1 the natural minor one.
Tool scale(std::int64_t type) {
    return set<ScaleProcessor>(ToolType::scale, [type](ScaleProcessorConfig& c) {
        c.rootKey = 0;
        c.scaleType = type;
        c.direction = 0;
    });
}

// The rate is in cycles per second: 0.25 makes one sweep last 4 seconds, 4.0 makes it a quarter of
// a second. The low and high depths are controller values and so belong within 0 to 127.
Tool lfo(std::int64_t waveform, double rate, std::int64_t low, std::int64_t high, std::uint8_t cc) {
    return set<LFOProcessor>(ToolType::lfo, [=](LFOProcessorConfig& c) {
        c.waveform = waveform;
        c.rateHz = rate;
        c.depthMin = low;
        c.depthMax = high;
        c.targetCC = cc;
    });
}

// The preset is an index, 0 for the major template and 1 for the minor one.
Tool chord(std::int64_t preset) {
    return set<ChordProcessor>(ToolType::chord, [preset](ChordProcessorConfig& c) {
        c.preset = preset;
        c.suppressRoot = false;
    });
}

// The output type is fixed, as both templates that use this turn their input into a control
// change; just the input kind and the controller number vary. Input 4 serves the pitch bend
// template and 3 the channel pressure one.
Tool convert(std::int64_t input, std::uint8_t cc) {
    return set<EventConverterProcessor>(ToolType::eventConverter, [=](EventConverterProcessorConfig& c) {
        c.inputType = input;
        c.outputType = 2;
        c.outputCC = cc;
        c.duplicate = false;
    });
}

// The Looper template launches at once, plays after recording, and binds the
// sustain pedal to the record trigger, replacing an earlier binding of that
// port and keeping the node's others.
Tool looperOnSustainPedal() {
    // Written out instead of using set because it needs the node's id as well as the processor:
    // the pedal binding is stored under that id, so the step must be given the id the node will
    // keep.
    return {ToolType::looper, [](ToolProcessor& processor, const UUID& nodeID) {
                auto* looper = dynamic_cast<LooperProcessor*>(&processor);
                // Leaves before the binding is written, so a node of another class does not end up
                // with a record binding.
                if (!looper) return;
                looper->modifyConfiguration([](LooperProcessorConfig& config) {
                    config.launchQuantize = 0;
                    config.postRecordAction = 0;
                });
                // This is a copy of the bindings of all nodes. Changing it has no effect until
                // setStore below puts it back, and a binding added elsewhere between the two calls
                // would be overwritten.
                auto store = CCBinding::store();
                // Indexing creates the node's entry when it has none yet. The key and the name
                // inside the binding are both "record" and have to stay the same.
                store[nodeID]["record"] = CCBinding{64, "record", 0.0, 1.0, CCBinding::TriggerMode::momentary};
                CCBinding::setStore(std::move(store));
            }};
}

// Takes its arguments by value and moves them on, so literals and temporary tool lists are not
// copied again. The braces fill the template by position, so this order has to follow the order of
// its fields.
PresetTemplate make(std::string id, std::string name, std::string subtitle, std::string icon, Category category,
                    std::vector<Tool> tools) {
    return {std::move(id), std::move(name), std::move(subtitle), std::move(icon), category, std::move(tools)};
}

// Builds the templates in the order in which they are listed, which groupedByCategory keeps within
// each category. Names and subtitles repeat many of the numbers as plain text, such as 80-120 or
// 200ms, and nothing keeps the two in step, so change them together.
std::vector<PresetTemplate> catalogue() {
    std::vector<PresetTemplate> t;
    const auto K = Category::keyboard;
    t.push_back(make("split-c4", "Split at C4", "Left hand ch 1, right hand ch 2", "rectangle.split.2x1", K,
                     {set<SplitProcessor>(ToolType::split, [](SplitProcessorConfig& c) {
                         c.isHigh = true;
                         // MIDI key 60 is middle C, called C4 in the template's name.
                         c.splitKey = 60;
                         c.outputChannel = 1;
                     })}));
    t.push_back(make("layer-two-synths", "Layer Two Synths", "Duplicate all notes to channel 2", "square.2.layers.3d",
                     K, {duplicate(2, 0, 100, std::nullopt)}));
    t.push_back(make("transpose-octave-up", "Transpose +1 Octave", "Shift all notes up 12 semitones", "arrow.up", K,
                     {transpose(12)}));
    t.push_back(make("transpose-octave-down", "Transpose -1 Octave", "Shift all notes down 12 semitones",
                     "arrow.down", K, {transpose(-12)}));
    t.push_back(make("sustain-latch", "Sustain Latch", "Hold notes without holding keys", "pin.fill", K,
                     {set<LatchProcessor>(ToolType::latch, [](LatchProcessorConfig& c) {
                         c.toggleMode = true;
                         c.exclusiveMode = false;
                     })}));
    t.push_back(make("mono-last-note", "Mono (Last Note)", "Single voice, last note priority", "1.circle", K, {mono(0)}));
    t.push_back(make("mono-lowest-note", "Mono (Lowest Note)", "Single voice, bass note priority",
                     "arrow.down.to.line", K, {mono(1)}));
    t.push_back(make("arp-up", "Arpeggiator (Up)", "Arpeggiate held notes upward", "arrow.up.right", K,
                     {arp(0, 1, false)}));
    t.push_back(make("strum-chords", "Strum Chords", "Add strum delay to simultaneous notes", "guitars", K,
                     {set<StrumProcessor>(ToolType::strum, [](StrumProcessorConfig& c) {
                         c.direction = 0;
                         c.spreadMs = 40;
                     })}));
    t.push_back(make("scale-lock-c-minor", "Scale Lock (C Minor)", "Force all notes into C natural minor",
                     "music.note.list", K, {scale(1)}));

    const auto P = Category::producer;
    t.push_back(make("cc1-to-cc74", "Mod Wheel -> Filter", "Remap CC1 (Mod) to CC74 (Brightness)",
                     "arrow.triangle.swap", P, {ccMap(1, 74)}));
    // The bounds 80 and 120 do the narrowing here, as a scale of 100 percent leaves the velocity
    // itself alone.
    t.push_back(make("velocity-compressor", "Velocity Compressor", "Tighten dynamics to 80-120 range",
                     "arrow.down.forward.and.arrow.up.backward", P, {velocityRange(100, 0, 80, 120)}));
    t.push_back(make("velocity-expander", "Velocity Expander", "Widen dynamics with exponential curve",
                     "arrow.up.backward.and.arrow.down.forward", P, {curve(2, 0.7)}));
    t.push_back(make("humanize", "Humanize", "Add timing and velocity randomness", "figure.walk", P,
                     {set<HumanizeProcessor>(ToolType::humanize, [](HumanizeProcessorConfig& c) {
                         c.velocitySpread = 12;
                         c.timingSpread = 15;
                     })}));
    // Steps of 0 keep the pitch; the velocity scale of 60 makes the repeat softer, and 250 sets it
    // apart in time.
    t.push_back(make("note-echo", "Note Echo", "Repeat notes with softer velocity", "repeat", P,
                     {duplicate(0, 0, 60, 250)}));
    t.push_back(make("octave-double", "Octave Doubler", "Layer an octave above every note",
                     "square.2.layers.3d.top.filled", P, {duplicate(0, 12, 85, std::nullopt)}));
    t.push_back(make("fixed-gate", "Fixed Gate Length", "All notes same duration (200ms)", "ruler", P,
                     {set<DurationProcessor>(ToolType::durationTool,
                                             [](DurationProcessorConfig& c) { c.durationMs = 200; })}));
    t.push_back(make("note-delay-100", "Note Delay (100ms)", "Delay all MIDI events by 100ms",
                     "clock.arrow.circlepath", P,
                     {set<DelayProcessor>(ToolType::delay, [](DelayProcessorConfig& c) { c.delayMs = 100; })}));
    t.push_back(make("quantize-16th", "Quantize to 16th", "Snap timing to nearest 16th note", "grid", P,
                     {set<QuantizeProcessor>(ToolType::quantize, [](QuantizeProcessorConfig& c) {
                         // An index into the grid choices, not a note length: 2 is the one used
                         // for sixteenths.
                         c.gridIndex = 2;
                         c.strength = 100;
                     })}));

    const auto D = Category::drums;
    t.push_back(make("finger-drum-fix", "Finger Drumming Fix", "Compress velocity so light taps trigger",
                     "hand.tap.fill", D, {velocityRange(100, 0, 60, 127)}));
    // Lists a route for the first channel alone, unlike the template further down that lists all
    // sixteen.
    t.push_back(make("drums-to-ch10", "Route Drums to Ch 10", "Standard GM drum channel routing",
                     "arrow.right.circle", D, {routes({route(0, 9)})}));
    t.push_back(make("drum-vel-log", "Drum Velocity (Log)", "Logarithmic curve for natural feel",
                     "chart.line.uptrend.xyaxis", D, {curve(1, 0.5)}));
    t.push_back(make("round-robin-4ch", "Round Robin (4 Ch)", "Distribute notes across 4 channels",
                     "arrow.triangle.2.circlepath", D,
                     {set<RoundRobinProcessor>(ToolType::roundRobin, [](RoundRobinProcessorConfig& c) {
                         c.poolSize = 4;
                         c.startChannel = 1;
                         c.allocationMode = 0;
                     })}));
    // Latch is on here, unlike in the upward arpeggiator.
    t.push_back(make("arp-random-drums", "Random Drum Pattern", "Arpeggiate held pads in random order", "dice", D,
                     {arp(4, 0, true)}));

    const auto S = Category::soundDesign;
    t.push_back(make("cc-smoothing", "CC Smoothing", "Remove jitter from cheap controllers", "waveform.path", S,
                     {plain(ToolType::smooth)}));
    t.push_back(make("lfo-filter-sweep", "LFO Filter Sweep", "Slow sine LFO on CC74 (Brightness)", "waveform", S,
                     {lfo(0, 0.25, 20, 110, 74)}));
    t.push_back(make("lfo-tremolo", "LFO Tremolo", "Triangle LFO on CC7 (Volume)", "waveform.path.ecg.rectangle", S,
                     {lfo(1, 4.0, 60, 127, 7)}));
    t.push_back(make("scale-quantize-cmaj", "Scale Lock (C Major)", "Force all notes into C major scale",
                     "music.note.list", S, {scale(0)}));
    t.push_back(make("chord-major", "Auto Chord (Major)", "Add major triad harmony to every note",
                     "music.quarternote.3", S, {chord(0)}));
    t.push_back(make("chord-minor", "Auto Chord (Minor)", "Add minor triad harmony to every note",
                     "music.quarternote.3", S, {chord(1)}));
    t.push_back(make("pitch-bend-to-cc", "Pitch Bend -> CC", "Convert pitch wheel to CC74",
                     "arrow.triangle.turn.up.right.diamond", S, {convert(4, 74)}));
    t.push_back(make("aftertouch-to-cc", "Aftertouch -> CC1", "Convert channel pressure to Mod Wheel",
                     "hand.point.down", S, {convert(3, 1)}));

    const auto L = Category::live;
    // Two tools, the clock listed ahead of the looper. Running the second one's step also changes
    // the shared binding store, so applying this template reaches beyond the settings of its own
    // nodes.
    t.push_back(make("looper-sustain-pedal", "Looper", "Record, play, and overdub with clock", "repeat.circle", L,
                     {timingClock120(), looperOnSustainPedal()}));
    // Gives just the scale of 90 percent; clip mode and bounds stay as the configuration has them.
    t.push_back(make("channel-strip", "Channel Strip", "Velocity curve + channel remap in one chain",
                     "slider.vertical.3", L,
                     {velocityRange(90, std::nullopt, std::nullopt, std::nullopt), routes({route(0, 1)})}));
    // The map keeps the controller number at 11, and the second tool runs with its default
    // settings.
    t.push_back(make("expression-pedal-curve", "Expression Pedal Curve", "Reshape CC11 with a smooth curve",
                     "dial.low", L, {ccMap(11, 11), plain(ToolType::smooth)}));
    t.push_back(make("cc-threshold-switch", "CC Threshold Switch", "Only pass CC values above 64",
                     "gauge.with.dots.needle.33percent", L,
                     {set<ThresholdProcessor>(ToolType::threshold, [](ThresholdProcessorConfig& c) {
                         c.mode = 0;
                         // The one bound set here; any other limit in the configuration keeps its
                         // value.
                         c.lowThreshold = 64;
                         c.remapOutput = false;
                     })}));
    // A scale of 130 percent means a factor of 1.3, so a velocity of 50 becomes 65. From 98 up the
    // product passes 127, hence the upper bound. The clip mode is not given and stays as
    // configured.
    t.push_back(make("velocity-boost", "Velocity Boost", "Scale up soft playing by 130%", "arrow.up.circle", L,
                     {velocityRange(130, std::nullopt, 0, 127)}));
    t.push_back(make("midi-clock-120", "MIDI Clock (120 BPM)", "Generate MIDI clock at 120 BPM", "metronome", L,
                     {timingClock120()}));
    t.push_back(make("transpose-capo", "Capo (+2 Semitones)", "Transpose up a whole step", "plus.circle", L,
                     {transpose(2)}));

    const auto U = Category::utility;
    // The tool list is empty, so code that applies a template must not count on a first tool being
    // there.
    t.push_back(make("pass-through", "Pass-Through", "Simple A -> B routing, no processing", "arrow.right", U, {}));
    // The channel filter takes a bit mask, not a channel number: 1 sets the lowest bit alone,
    // which stands for channel 1.
    t.push_back(make("channel-filter-ch1", "Channel Filter (Ch 1 only)", "Block everything except channel 1",
                     "line.3.horizontal.decrease.circle", U,
                     {set<ChannelFilterProcessor>(ToolType::channelFilter,
                                                  [](ChannelFilterProcessorConfig& c) { c.channelMask = 1; })}));
    t.push_back(make("strip-sysex", "Strip SysEx", "Block System Exclusive messages", "xmark.bin", U,
                     {set<VoiceFilterProcessor>(ToolType::voiceFilter,
                                                [](VoiceFilterProcessorConfig& c) { c.allowSysEx = false; })}));
    t.push_back(make("strip-realtime", "Strip Real-Time", "Block clock, start, stop, active sense",
                     "clock.badge.xmark", U, {plain(ToolType::realTimeFilter)}));
    std::vector<ChannelRoute> allToOne;
    // Channels count from 0 to 15. Channel 0 is included although it maps to itself, so each of
    // the sixteen has a route of its own in the list.
    for (std::uint8_t n = 0; n < 16; ++n) allToOne.push_back(route(n, 0));
    t.push_back(make("all-to-ch1", "Force All to Ch 1", "Route every channel to channel 1", "arrow.right.to.line", U,
                     {routes(allToOne)}));
    t.push_back(make("set-velocity-100", "Fixed Velocity (100)", "Override all note velocities to 100",
                     "equal.circle", U, {set<SetProcessor>(ToolType::set, [](SetProcessorConfig& c) {
                         // The flag goes with the value below: the number alone would not say that
                         // the note-on velocity is to be overridden.
                         c.overrideOnVelocity = true;
                         c.onVelocityValue = 100;
                     })}));
    // Controller numbers run from 0 to 127, so no incoming control change can match a trigger of
    // -1.
    t.push_back(make("panic-button", "Panic Button", "All Notes Off on all channels", "exclamationmark.octagon.fill",
                     U, {set<PanicProcessor>(ToolType::panic, [](PanicProcessorConfig& c) { c.triggerCC = -1; })}));
    t.push_back(make("note-activity", "Note Activity", "Pass-through with message log", "list.bullet.rectangle", U,
                     {plain(ToolType::messageList)}));
    return t;
}

}  // namespace

const std::vector<PresetTemplate>& PresetTemplate::builtIn() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Initialisation of a local static happens once, even when several threads make the
    // first call together.
    static const std::vector<PresetTemplate> templates = catalogue();
    return templates;
}

// Goes through the whole list once per category, so groups come in the order of
// kPresetTemplateCategories and members in catalogue order. A category missing from that array
// would drop its templates from the result without notice. The groups hold copies, so a caller may
// change them without affecting builtIn.
std::vector<std::pair<PresetTemplate::Category, std::vector<PresetTemplate>>> PresetTemplate::groupedByCategory() {
    std::vector<std::pair<Category, std::vector<PresetTemplate>>> groups;
    for (auto category : kPresetTemplateCategories) {
        std::vector<PresetTemplate> members;
        for (const auto& t : builtIn())
            if (t.category == category) members.push_back(t);
        // Leaves out a category that has no templates, so a caller never gets an empty group.
        if (!members.empty()) groups.emplace_back(category, std::move(members));
    }
    return groups;
}

// The text serves for display and as the key that presetTemplateCategoryFromRawValue matches, so
// rewording one also changes what that lookup accepts. It need not resemble the enumerator:
// producer gives "Production". The views point at string literals and stay valid for good.
std::string_view rawValue(PresetTemplate::Category category) {
    switch (category) {
        case Category::keyboard: return "Keyboard & Performance";
        case Category::producer: return "Production";
        case Category::drums: return "Drums & Beats";
        case Category::soundDesign: return "Sound Design";
        case Category::live: return "Live & Gigging";
        case Category::utility: return "Utility";
    }
    // Reached just for a value that is none of the named categories. With no default case in the
    // switch, a compiler can warn when a new category has not been handled.
    return "";
}

// The reverse of rawValue, found by comparing with its results, so there is no second table to
// maintain. The match is exact, including case: "Utility" is found, "utility" gives std::nullopt.
std::optional<PresetTemplate::Category> presetTemplateCategoryFromRawValue(std::string_view text) {
    for (auto category : kPresetTemplateCategories)
        if (rawValue(category) == text) return category;
    return std::nullopt;
}

// Components are fractions from 0 to 1, the last one 1 for each category. A new category needs a
// case here and in rawValue as well as a place in kPresetTemplateCategories.
PresetTemplate::Color color(PresetTemplate::Category category) {
    switch (category) {
        case Category::keyboard: return {0.35, 0.55, 0.95, 1};
        case Category::producer: return {0.85, 0.45, 0.20, 1};
        case Category::drums: return {0.90, 0.30, 0.35, 1};
        case Category::soundDesign: return {0.60, 0.35, 0.90, 1};
        case Category::live: return {0.30, 0.75, 0.45, 1};
        case Category::utility: return {0.55, 0.55, 0.60, 1};
    }
    return {};
}

}  // namespace qv
