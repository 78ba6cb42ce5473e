/*
 * Checks the graph text from both directions. Most tests assemble a small graph with GraphBuilder,
 * whose text() serializes it, and compare the result with an exact string. The last test starts
 * from text: studioGraph compiles it, passes each node's configuration through its processor, and
 * the serializer must then give the same text back. Comparisons are character for character, so
 * spacing, parameter order and omitted defaults are all part of what is fixed here.
 */
#include "Quorvane/assistant/ModularDSLSerializer.h"

#include <gtest/gtest.h>

#include "Quorvane/assistant/AnswerToStudio.h"
#include "Quorvane/assistant/DSLCompiler.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace qv {
namespace {

// A small graph written by hand: nodes by kind with JSON configurations.
struct GraphBuilder {
    std::vector<ModularGraphNodeSnapshot> nodes;
    std::vector<ModularGraphConnectionSnapshot> wires;
    std::vector<ModularGraphValueConnectionSnapshot> valueWires;

    // Returns the node's index, not a reference, because a later push_back may reallocate the
    // vector; wire and valueWire take these indices.
    std::size_t add(ToolType type, std::string_view config = "", std::string name = "") {
        ModularGraphNodeSnapshot node;
        node.id = UUID::random();
        node.toolType = type;
        // An empty name becomes the type's default name, which the serializer leaves out, so rows
        // without a name expect no name parameter.
        node.name = name.empty() ? std::string(defaultNodeName(type)) : std::move(name);
        // An empty config leaves configData unset, the absent case, whereas text such as "not
        // json" is stored as bytes and exercises the unreadable case.
        if (!config.empty()) node.configData = std::vector<std::uint8_t>(config.begin(), config.end());
        nodes.push_back(std::move(node));
        return nodes.size() - 1;
    }
    // Both nodes must have been added already, since their ids are read here by unchecked index.
    void wire(std::size_t from, std::size_t to) { wires.push_back({UUID::random(), nodes[from].id, nodes[to].id}); }
    void valueWire(std::size_t from, std::size_t to, std::string port) {
        valueWires.push_back({UUID::random(), nodes[from].id, nodes[to].id, std::move(port)});
    }
    // The snapshot is built from the builder's members without moving them, so a test can call
    // this, add more nodes and wires, and call it again.
    std::string text() const {
        return ModularDSLSerializer(ModularGraphSnapshot(nodes, wires, valueWires)).serialize();
    }
};

TEST(ModularDSLSerializer, WalksChainsForksAndCycles) {
    GraphBuilder chain;
    const auto in = chain.add(ToolType::midiIn);
    const auto arp = chain.add(ToolType::arp, R"({"pattern":0,"ticksPerStep":12})");
    const auto out = chain.add(ToolType::midiOut, R"({"noteOffVelocity":false})");
    chain.wire(in, arp);
    chain.wire(arp, out);
    EXPECT_EQ(chain.text(), "in -> arp(up, 1/8) -> out");

    const auto reader = chain.add(ToolType::dataReader, R"({"filter":4,"specificCC":1})");
    // This second wire out of the input makes a fork: both branches go inside one bracket, in the
    // order their wires were added.
    chain.wire(in, reader);
    EXPECT_EQ(chain.text(), "in -> [arp(up, 1/8) -> out, dataReader($CC(1))]");

    // A second input merging into the output stops before it.
    const auto in2 = chain.add(ToolType::midiIn);
    // The output already stands in the first line, so the second input's line holds only "in"
    // instead of writing the output twice.
    chain.wire(in2, out);
    EXPECT_EQ(chain.text(), "in -> [arp(up, 1/8) -> out, dataReader($CC(1))]\nin");

    GraphBuilder cycle;
    const auto a = cycle.add(ToolType::delay, R"({"delayMs":5})");
    const auto b = cycle.add(ToolType::smooth);
    cycle.wire(a, b);
    // Closing the loop gives both nodes an incoming wire, so there is no root to start a chain
    // from, yet both must still appear. The smooth node has no configuration and shows its default
    // of 50.
    cycle.wire(b, a);
    EXPECT_EQ(cycle.text(), "delay(5)\nsmooth(50)");
    EXPECT_EQ(GraphBuilder().text(), "");
}

TEST(ModularDSLSerializer, ValueProducersAreLeftOutAndSourcesNamed) {
    GraphBuilder g;
    const auto in = g.add(ToolType::midiIn);
    const auto manipulator = g.add(ToolType::manipulator);
    const auto transpose = g.add(ToolType::transpose);
    const auto velocity = g.add(ToolType::velocityModifier);
    // Covers two number readings: 1.9 is cut to 1, and 1e300 does not fit a 64-bit integer, so the
    // maximum falls back to 127.
    const auto counter = g.add(ToolType::counter, R"({"minValue":1.9,"maxValue":1e300})");
    g.wire(in, manipulator);
    // The manipulator sits in the middle of the event path. Leaving it out breaks the chain, so
    // transpose begins a line of its own instead of following "in".
    g.wire(manipulator, transpose);
    g.wire(transpose, velocity);
    g.valueWire(manipulator, transpose, "semitones");
    // The counter is written twice: inline as the source of the scale, and on its own line,
    // because a value wire does not place it in an event chain.
    g.valueWire(counter, velocity, "scalePercent");
    EXPECT_EQ(g.text(), "in\ntranspose($live, range:-24..24) -> velocityMod(scale:$counter(1,127))\n$counter(1,127)");
}

TEST(ModularDSLSerializer, NamesAreEscapedAndDefaultNamesLeftOut) {
    GraphBuilder g;
    g.add(ToolType::midiIn, "", "Keys \"A\\B\"");
    g.add(ToolType::arp, "", "Lead");
    // This name equals the default for the type, so it is dropped just as if none had been given,
    // while "Lead" above is kept.
    g.add(ToolType::arp, "", "Arp");
    EXPECT_EQ(g.text(), "in(name:\"Keys \\\"A\\\\B\\\"\")\narp(up, 1/8, name:\"Lead\")\narp(up, 1/8)");
}

TEST(ModularDSLSerializer, ToolForms) {
    // Each row holds a type, its configuration and the expected form. Masks count channels from
    // bit 0: 5 is bits 0 and 2, giving channels 1 and 3. A stored startChannel of 3 prints as
    // ch:4. Integers may come as strings ("7" gives +7) and fractions are cut toward zero (-3.9
    // gives -3). Unknown choices take the default, as preset 45 gives Major. A rootKey of 14 wraps
    // to 2, which is D, but -1 gives C, not B. The largest 64-bit outputChannel prints unchanged,
    // where adding one would overflow.
    const std::vector<std::tuple<ToolType, std::string, std::string>> cases = {
        {ToolType::channelFilter, R"({"channelMask":5})", "channelFilter(1,3)"},
        {ToolType::channelFilter, R"({"channelMask":65535})", "channelFilter(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"},
        {ToolType::filter, R"({"valVoiceMessages":5})", "filter(allow:notes,cc)"},
        {ToolType::filter, R"({"voiceMessageMask":63,"valVoiceMessages":5})", "filter"},
        {ToolType::threshold, R"({"mode":1,"lowThreshold":20,"highThreshold":90})", "threshold(below:90)"},
        {ToolType::roundRobin, R"({"poolSize":4,"startChannel":3})", "roundrobin(4, ch:4)"},
        {ToolType::lfo, R"({"targetCC":74,"waveform":3,"rateHz":0.25})", "lfo(CC74, saw, rate:0.25Hz)"},
        {ToolType::lfo, R"({"rateHz":2})", "lfo(CC1, sine, rate:2.0Hz)"},
        {ToolType::lfo, R"({"syncToMidiClock":"YES"})", "lfo(CC1, sine, sync:true)"},
        {ToolType::midiOut, R"({"selectedVirtualOutputID":null,"noteOffVelocity":1})",
         "out(virtualOutput:true, noteOffVel:true)"},
        {ToolType::transpose, R"({"semitones":"7"})", "transpose(+7)"},
        {ToolType::transpose, R"({"semitones":-3.9})", "transpose(-3)"},
        {ToolType::transpose, R"({"semitones":1e300})", "transpose(0)"},
        {ToolType::transpose, "not json", "transpose(0)"},
        {ToolType::split, R"({"splitKey":127,"isHigh":false,"outputChannel":9223372036854775807})",
         "split(G9, low, ch:9223372036854775807)"},
        {ToolType::scale, R"({"rootKey":-1,"scaleType":8})", "scale(C, diminished)"},
        {ToolType::scale, R"({"rootKey":14})", "scale(D, major)"},
        {ToolType::chord, R"({"preset":45})", "chord(Major)"},
        {ToolType::curveTransformer, "", "curve(linear, 0.5)"},
        {ToolType::curveTransformer, R"({"curveType":2,"intensity":0.1})", "curve(exp, 0.1)"},
        {ToolType::strum, "", "strum(up, 30ms)"},
        {ToolType::duplicate, R"({"velocityScale":80,"transposeSteps":-2})", "duplicate(ch:1, transpose:-2, vel:80%)"},
        {ToolType::velocityModifier, R"({"scalePercent":80,"maxValue":100})", "velocityMod(scale:80, max:100)"},
        {ToolType::humanize, R"({"velocitySpread":10,"timingSpread":30})", "humanize(time:30)"},
        {ToolType::quantize, R"({"gridIndex":4})", "quantize(triplet)"},
        {ToolType::ccMap, R"({"sourceCC":7,"destCC":8,"scalePercent":50})", "ccmap(7->8, scale:50)"},
        {ToolType::noteSequencer, R"({"division":9})", "noteseq(ch:1, 1/16)"},
        {ToolType::ccSequencer, R"({"ccNumber":20,"channel":2,"division":0})", "ccseq(CC20, ch:3, 1/4)"},
        {ToolType::timingClock, R"({"bpm":128.7})", "clock(128)"},
        {ToolType::monophonic, R"({"mode":7})", "mono(last)"},
        {ToolType::arp, R"({"pattern":5,"ticksPerStep":3})", "arp(asplayed, 1/32)"},
        {ToolType::latch, R"({"exclusiveMode":true})", "latch(exclusive:true)"},
        {ToolType::counter, R"({"minValue":"nan","maxValue":"3"})", "$counter(0,3)"},
        {ToolType::dataReader, R"({"filter":1,"field":0})", "dataReader($note)"},
        {ToolType::dataReader, R"({"filter":1,"field":1})", "dataReader($vel)"},
        {ToolType::keyMapper, "", "KeyMapper"},
        {ToolType::set, "", "Set"},
    };
    for (const auto& [type, config, form] : cases) {
        GraphBuilder g;
        g.add(type, config);
        // The configuration is printed on failure because several rows share a type; EXPECT lets
        // the remaining rows run.
        EXPECT_EQ(g.text(), form) << config;
    }
    // The octave is the note divided by 12, less one: 60 / 12 - 1 = 4. A negative note is held at
    // 0, which is C-1.
    EXPECT_EQ(ModularDSLSerializer::noteName(60), "C4");
    EXPECT_EQ(ModularDSLSerializer::noteName(-5), "C-1");
}

// The graph of a compiled studio as the tools hold it: each node's
// configuration imported by its processor and exported again.
ModularGraphSnapshot studioGraph(std::string_view text) {
    DSLCompiler compiler;
    const auto compiled = compiler.compile(text);
    EXPECT_TRUE(compiled.ok()) << text;
    const auto document = documentFromCompiled(compiled.value(), "Round trip");
    EXPECT_TRUE(document.ok());
    const auto& studio = document->modulars.at(0);
    DefaultProcessorFactory factory;
    std::vector<ModularGraphNodeSnapshot> nodes;
    for (const auto& saved : studio.nodes) {
        ModularGraphNodeSnapshot node;
        node.id = saved.id;
        node.toolType = *toolTypeFromRawValue(saved.toolType);
        node.name = saved.name;
        // The configuration goes through a real processor, so the graph carries what the tool
        // itself exports, not what the compiler wrote. The export happens even when nothing was
        // saved, which gives the processor's own starting values.
        auto processor = factory.makeProcessor(node.toolType);
        if (saved.configData) processor->importConfig(*saved.configData);
        node.configData = processor->exportConfig();
        nodes.push_back(std::move(node));
    }
    std::vector<ModularGraphConnectionSnapshot> wires;
    // Nodes keep their saved ids above, so these endpoints still match them.
    for (const auto& c : studio.connections) wires.push_back({c.id, c.sourceNodeID, c.targetNodeID});
    // No value wires are passed on, so text given to this helper should not rely on value sources.
    return ModularGraphSnapshot(std::move(nodes), std::move(wires), {});
}

TEST(ModularDSLSerializer, FormsThatReadBackSurviveARoundTrip) {
    // The text must already be in the exact form the serializer writes, since the first result is
    // compared with it directly. An alias such as "monophonic" would compile but come back as
    // "mono".
    const std::string text =
        "in -> arp(down, 1/16) -> chord(Minor) -> scale(D, minor) -> mono(lowest) -> duration(300) -> "
        "latch(exclusive:true) -> ccmap(7->8, scale:50) -> smooth(80) -> delay(120) -> humanize(vel:5, time:7) -> "
        "duplicate(ch:2, transpose:12, vel:90%) -> roundrobin(3, ch:2) -> threshold(below:90) -> quantize(1/16) -> "
        "channelFilter(1,3) -> channelFilter(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16) -> filter(allow:cc) -> "
        "transpose(+5) -> out(noteOffVel:true)";
    const auto first = ModularDSLSerializer(studioGraph(text)).serialize();
    EXPECT_EQ(first, text);
    const auto again = studioGraph(first);
    EXPECT_EQ(ModularDSLSerializer(again).serialize(), first);
    // Index 16 counts from "in" at 0 and lands on the second channelFilter, so a node inserted
    // before it shifts the number. All sixteen channels set bits 0 to 15, which is 65535.
    const auto allChannels = ModularDSLSerializer::decodeConfig(again.nodes().at(16).configData);
    EXPECT_EQ(allChannels.at("channelMask"), ConfigValue(65535));
}

}  // namespace
}  // namespace qv
