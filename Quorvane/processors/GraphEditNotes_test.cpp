// Random note streams with random edits in between (wires added and removed,
// nodes removed, switched off and on one by one or a chain at a time from
// another thread as the chains view does, reset, stop-all, a MIDI out sent
// elsewhere), with chords in one event, open batches, control changes and
// channel-mode messages among the notes, through small graphs of real tools
// (filters and maps that swallow some of it, a script that plays chords)
// on a real engine thread under the test clock. Whatever the edits, once
// every key is released and every timer has run out, each destination has
// ended every note it was sent, once, and never before it began, and no
// wire holds a note that has not ended below it. A failing case is shrunk
// to the steps that still fail and printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/MIDIPacketList.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/SoundingNotes.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"
#include "Quorvane/processors/testing/ReceiverReading.h"
#include "Quorvane/processors/testing/TakenConfig.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using testing::runOnEngine;

// --- the case --------------------------------------------------------------------------

struct NodeRecipe {
    ToolType type = ToolType::midiIn;
    // A JSON object laid over the tool's own record; empty: the defaults.
    // The tool must take it.
    std::string config;
};

enum class Op {
    noteOn,
    noteOff,
    clock,
    wait,
    addWire,
    removeWire,
    removeNode,
    enable,
    disable,
    reset,
    stopAll,
    moveOut,
    chord,    // three keys in one event; they go up one by one
    control,  // a control change: `b` channel, `c` controller
    switchAll,
    packet,     // `bytes` as one packet from input `a`'s source; it presses key `c` of channel `b`
    configure,  // `config` laid over node `a`'s record, imported on the engine thread
};

// `a`, `b`, `c`: input, channel, key for notes; milliseconds for a wait;
// node indices for the rest (the wire from `a` to `b`).
struct Step {
    Op op = Op::wait;
    int a = 0, b = 0, c = 0;
    std::vector<std::uint8_t> bytes{};
    std::string config{};
};

struct Case {
    std::vector<NodeRecipe> nodes;  // inputs first, outputs last
    std::vector<Step> steps;
    // Keys of channel 0 whose note-on must reach a destination.
    std::vector<int> mustSound{};
};

const char* toolName(ToolType t) {
    switch (t) {
        case ToolType::midiIn:
            return "MIDI In";
        case ToolType::midiOut:
            return "MIDI Out";
        case ToolType::transpose:
            return "Transpose";
        case ToolType::channelRouter:
            return "Channel Router";
        case ToolType::delay:
            return "Delay";
        case ToolType::arp:
            return "Arpeggiator";
        case ToolType::filter:
            return "Filter";
        case ToolType::ccMap:
            return "CC Map";
        case ToolType::eventConverter:
            return "Event Converter";
        case ToolType::script:
            return "Script";
        case ToolType::monophonic:
            return "Monophonic";
        case ToolType::latch:
            return "Latch";
        case ToolType::channelFilter:
            return "Channel Filter";
        default:
            return "?";
    }
}

std::string describe(const Case& c) {
    std::ostringstream s;
    for (std::size_t i = 0; i < c.nodes.size(); ++i)
        s << "  node " << i << ": " << toolName(c.nodes[i].type) << " " << c.nodes[i].config << "\n";
    for (const auto& st : c.steps) {
        s << "  ";
        switch (st.op) {
            case Op::noteOn:
                s << "note-on  in " << st.a << " ch " << st.b << " key " << st.c;
                break;
            case Op::noteOff:
                s << "note-off in " << st.a << " ch " << st.b << " key " << st.c;
                break;
            case Op::clock:
                s << "clock    in " << st.a;
                break;
            case Op::wait:
                s << "wait " << st.a << " ms";
                break;
            case Op::addWire:
                s << "add wire " << st.a << " -> " << st.b;
                break;
            case Op::removeWire:
                s << "remove wire " << st.a << " -> " << st.b;
                break;
            case Op::removeNode:
                s << "remove node " << st.a;
                break;
            case Op::enable:
                s << "enable node " << st.a;
                break;
            case Op::disable:
                s << "disable node " << st.a;
                break;
            case Op::reset:
                s << "reset node " << st.a;
                break;
            case Op::stopAll:
                s << "stop all";
                break;
            case Op::moveOut:
                s << "send node " << st.a << " to a new destination";
                break;
            case Op::chord:
                s << "chord    in " << st.a << " ch " << st.b << " keys " << st.c << ", +4, +7 in one event";
                break;
            case Op::control:
                s << "control  in " << st.a << " ch " << st.b << " controller " << st.c;
                break;
            case Op::switchAll:
                s << "switch every node " << (st.a ? "on" : "off") << " from another thread";
                break;
            case Op::packet:
                s << "packet   in " << st.a << ":" << std::hex;
                for (const auto b : st.bytes) s << " " << int(b);
                s << std::dec;
                break;
            case Op::configure:
                s << "configure node " << st.a << " " << st.config;
                break;
        }
        s << "\n";
    }
    return s.str();
}

// A script that plays each note-on as a chord in one event, and its
// note-offs one by one.
constexpr const char* kChordScript =
    "function onMessage(m) "
    "if m.type == 0x90 and m.data2 > 0 then block() "
    "send({m.status, m.data1, m.data2, m.status, m.data1 + 4, m.data2, m.data1 + 7, m.data2}) "
    "elseif m.type == 0x80 or m.type == 0x90 then block() "
    "send({0x80 + m.channel, m.data1, 0}) send({0x80 + m.channel, m.data1 + 4, 0}) "
    "send({0x80 + m.channel, m.data1 + 7, 0}) end end";

// A script that sends each note-on wrapped in bytes a receiver reads in its
// own way (cut short by a status byte, real time inside it, a system
// exclusive or a program change left open before it), and passes the rest.
constexpr const char* kHostileScript =
    "function onMessage(m) "
    "if m.type == 0x90 and m.data2 > 0 then block() local v = m.data1 % 4 "
    "if v == 0 then send({0xB0 + m.channel, 7, m.status, m.data1, m.data2}) "
    "elseif v == 1 then send({m.status, 0xF8, m.data1, m.data2}) "
    "elseif v == 2 then send({0xF0, 0x7E, 1, m.status, m.data1, m.data2}) "
    "else send({0xC0 + m.channel, m.status, m.data1, m.data2}) end end end";

std::string scriptRecord(const std::string& source) {
    return R"({"language":1,"scriptSource":")" + source + R"(","isInstalled":true})";
}

// The tools: passing notes changed, fanned out, late, or made anew; and
// those that swallow or change what is no note (all notes off included).
// Changes far from a tool's defaults, for its record.
std::string randomChanges(ToolType type, std::mt19937& rng) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (type) {
        case ToolType::transpose:
            return R"({"semitones":)" + std::to_string((pick(2) ? 1 : -1) * (5 + pick(8))) + "}";
        case ToolType::delay:
            return R"({"delayMs":)" + std::to_string(15 + pick(4) * 15) + "}";
        case ToolType::arp:
            return R"({"ticksPerStep":)" + std::to_string(pick(2) ? 3 : 6) + R"(,"gatePercent":)" +
                   std::to_string(pick(2) ? 40 : 100) + "}";
        case ToolType::monophonic:
            return R"({"mode":)" + std::to_string(1 + pick(2)) + "}";
        case ToolType::channelFilter:
            // Channel 1 or channel 2 off.
            return R"({"channelMask":)" + std::to_string(pick(2) ? 0xFFFE : 0xFFFD) + "}";
        default:
            return "";
    }
}

NodeRecipe randomTool(std::mt19937& rng) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (pick(11)) {
        case 8:
            return {ToolType::script, scriptRecord(kHostileScript)};
        case 9:
            return {ToolType::monophonic, randomChanges(ToolType::monophonic, rng)};
        case 10:
            return {ToolType::channelFilter, pick(2) ? "" : randomChanges(ToolType::channelFilter, rng)};
        case 4:
            // Notes only, or everything but notes.
            return {ToolType::filter, std::string(R"({"channelFilter":0,"voiceMessageMask":)") +
                                          (pick(2) ? "1" : "62") +
                                          R"(,"systemCommonMask":15,"allowSysEx":true,"realTimeMask":63})"};
        case 5:
            return {ToolType::ccMap, ""};  // every controller becomes the modulation wheel
        case 6:
            return {ToolType::eventConverter,
                    pick(2) ? ""
                            : R"({"inputType":0,"outputType":2,"inputCC":0,"outputCC":0,"duplicate":true,)"
                              R"("exchange":false})"};
        case 7:
            return {ToolType::script, scriptRecord(kChordScript)};
        case 0:
            return {ToolType::transpose, randomChanges(ToolType::transpose, rng)};
        case 1:
            return {ToolType::channelRouter,
                    pick(2) ? R"({"routes":[{"from":0,"destination":{"kind":"channel","channel":1}}]})"
                            : R"({"routes":[{"from":0,"destination":{"kind":"channel","channel":1}},)"
                              R"({"from":0,"destination":{"kind":"channel","channel":2}}]})"};
        case 2:
            return {ToolType::delay, randomChanges(ToolType::delay, rng)};
        default:
            return {ToolType::arp, randomChanges(ToolType::arp, rng)};
    }
}

Case randomCase(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Case c;
    const int inputs = 1 + pick(2), tools = 1 + pick(3), outputs = 1 + pick(2);
    for (int i = 0; i < inputs; ++i) c.nodes.push_back({ToolType::midiIn, ""});
    for (int i = 0; i < tools; ++i) c.nodes.push_back(randomTool(rng));
    for (int i = 0; i < outputs; ++i) c.nodes.push_back({ToolType::midiOut, ""});
    const int n = static_cast<int>(c.nodes.size());
    // Wires only run forward, from an input or tool to a later tool or output.
    const auto randomWire = [&](Op op) {
        const int from = pick(inputs + tools);
        const int to = std::max(from + 1, inputs) + pick(n - std::max(from + 1, inputs));
        return Step{op, from, to, 0};
    };
    for (int i = 0; i < inputs + tools; ++i) c.steps.push_back(randomWire(Op::addWire));
    const int count = 30 + pick(50);
    for (int i = 0; i < count; ++i) {
        const int r = pick(100);
        const int middle = inputs + pick(n - inputs);  // a tool or an output
        const int any = pick(n);
        if (r < 26)
            c.steps.push_back({Op::noteOn, pick(inputs), pick(2), 60 + pick(4)});
        else if (r < 46)
            c.steps.push_back({Op::noteOff, pick(inputs), pick(2), 60 + pick(4)});
        else if (r < 54)
            c.steps.push_back({Op::clock, pick(inputs), 0, 0});
        else if (r < 66)
            c.steps.push_back({Op::wait, 1 + pick(40), 0, 0});
        else if (r < 72)
            c.steps.push_back(randomWire(Op::addWire));
        else if (r < 79)
            c.steps.push_back(randomWire(Op::removeWire));
        else if (r < 81)
            c.steps.push_back({Op::removeNode, any, 0, 0});
        else if (r < 86)
            c.steps.push_back({Op::disable, any, 0, 0});
        else if (r < 91)
            c.steps.push_back({Op::enable, any, 0, 0});
        else if (r < 93)
            c.steps.push_back({Op::reset, middle, 0, 0});
        else if (r < 94)
            c.steps.push_back({Op::stopAll, 0, 0, 0});
        else if (r < 95)
            c.steps.push_back({Op::moveOut, n - 1 - pick(outputs), 0, 0});
        else if (r < 97)
            c.steps.push_back({Op::chord, pick(inputs), pick(2), 60 + pick(4)});
        else if (r < 99)
            c.steps.push_back({Op::control, pick(inputs), pick(2), std::array{1, 64, 120, 123, 127}[pick(5)]});
        else
            c.steps.push_back({Op::switchAll, pick(2), 0, 0});
        // Now and then a key pressed in bytes a careless reader misreads, or
        // a tool's setting changed while notes are held.
        if (pick(100) < 4) {
            const int in = pick(inputs), channel = pick(2), key = 60 + pick(4);
            const auto packets =
                testing::misreadPackets(static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key));
            c.steps.push_back({Op::packet, in, channel, key, packets[static_cast<std::size_t>(pick(7))]});
        }
        if (pick(100) < 4) {
            const int node = inputs + pick(tools);
            const std::string changes = randomChanges(c.nodes[static_cast<std::size_t>(node)].type, rng);
            if (!changes.empty()) c.steps.push_back({Op::configure, node, 0, 0, {}, changes});
        }
    }
    return c;
}

// --- running a case ----------------------------------------------------------------------

UUID idOf(int kind, int a, int b = 0) {
    UUID id;
    id.bytes[0] = static_cast<std::uint8_t>(kind);
    id.bytes[1] = static_cast<std::uint8_t>(a);
    id.bytes[2] = static_cast<std::uint8_t>(b);
    return id;
}

// What reached the destinations, in order, per destination, message by
// message, as each destination reads its stream.
struct Destinations {
    std::mutex lock;
    std::map<int, std::vector<std::array<std::uint8_t, 3>>> received;
    std::map<int, testing::ReceiverReading> readings;

    MidiOutProcessor::PacketListSender senderTo(int destination) {
        return [this, destination](const MIDIPacketList& list) {
            std::lock_guard hold(lock);
            auto& into = received[destination];
            for (const auto& p : list.packets())
                readings[destination].read(p.bytes, [&](std::uint8_t s, std::uint8_t d1, std::uint8_t d2) {
                    into.push_back({s, d1, d2});
                });
        };
    }
};

// The first fault found at a destination, or none.
std::optional<std::string> fault(Destinations& d) {
    std::lock_guard hold(d.lock);
    for (const auto& [destination, messages] : d.received) {
        std::map<std::pair<int, int>, int> sounding;
        for (const auto& m : messages) {
            const int kind = m[0] & 0xF0, channel = m[0] & 0x0F, key = m[1];
            int& n = sounding[{channel, key}];
            if (kind == 0x90 && m[2] > 0) {
                ++n;
            } else if (kind == 0x80 || kind == 0x90) {
                if (n == 0)
                    return "destination " + std::to_string(destination) + ": a note-off of channel " +
                           std::to_string(channel) + " key " + std::to_string(key) + " came before its note-on";
                --n;
            }
        }
        for (const auto& [note, n] : sounding)
            if (n > 0)
                return "destination " + std::to_string(destination) + ": channel " + std::to_string(note.first) +
                       " key " + std::to_string(note.second) + " left sounding (" + std::to_string(n) +
                       " more on than off)";
    }
    return std::nullopt;
}

class CaseRun {
public:
    explicit CaseRun(const Case& c) : case_(c) {}

    std::optional<std::string> run() {
        clock::TestClock clock;
        clock_ = &clock;
        engine_ = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log_);
        if (!engine_->start()) return "the engine did not start";
        for (std::size_t i = 0; i < case_.nodes.size(); ++i) addNode(static_cast<int>(i));
        for (const auto& step : case_.steps) perform(step);
        // Every key up, then time for every timer to run out.
        for (auto& [key, down] : held_)
            if (down) inject(key[0], noteMessage(0x80, key[1], key[2]));
        held_.clear();
        for (int i = 0; i < 40; ++i) wait(100);
        auto found = configFault_;
        if (!found) found = fault(destinations_);
        if (!found) found = wireFault();
        if (!found) found = unheard();
        // Stopping the studio ends what is left, and so would hide it.
        (void)engine_->stop();
        engine_.reset();
        clock_ = nullptr;
        if (!found) found = fault(destinations_);
        return found;
    }

private:
    // A key that had to sound and reached no destination.
    std::optional<std::string> unheard() {
        std::lock_guard hold(destinations_.lock);
        for (const int key : case_.mustSound) {
            bool heard = false;
            for (const auto& [destination, messages] : destinations_.received)
                for (const auto& m : messages) heard = heard || (m[0] == 0x90 && m[1] == key && m[2] > 0);
            if (!heard) return "key " + std::to_string(key) + " never sounded";
        }
        return std::nullopt;
    }

    // A note-on leaves its batch open at times: what follows closes it.
    static MIDIEvent noteMessage(std::uint8_t kind, int channel, int key, bool isLast = true) {
        return MIDIEvent::shortMessage(static_cast<std::uint8_t>(kind | channel), static_cast<std::uint8_t>(key),
                                       kind == 0x90 ? 100 : 0, 3, 0, isLast);
    }

    // A wire whose record still holds a note once everything is up: that
    // note sounds below it, whatever the destination's own record hides.
    std::optional<std::string> wireFault() {
        std::optional<std::string> found;
        runOnEngine(*engine_, [&] {
            const auto& graph = *engine_->graph();
            for (const auto& wire : graph.connections()) {
                const auto* notes = graph.wireNotes(wire.id);
                if (!notes || notes->empty()) continue;
                found = "the wire " + std::to_string(wire.sourceNodeID.bytes[1]) + " -> " +
                        std::to_string(wire.targetNodeID.bytes[1]) + " holds a note that never ended";
                return;
            }
        });
        return found;
    }

    void execute(const EngineCommand& command) {
        runOnEngine(*engine_, [&] { engine_->execute(command); });
    }

    void addNode(int i) {
        const auto& recipe = case_.nodes[static_cast<std::size_t>(i)];
        std::shared_ptr<ToolProcessor> p;
        switch (recipe.type) {
            case ToolType::midiIn:
                p = std::make_shared<MidiInProcessor>(&log_);
                break;
            case ToolType::midiOut:
                p = std::make_shared<MidiOutProcessor>(&log_);
                break;
            case ToolType::transpose:
                p = std::make_shared<TransposeProcessor>();
                break;
            case ToolType::channelRouter:
                p = std::make_shared<ChannelRouterProcessor>();
                break;
            case ToolType::delay:
                p = std::make_shared<DelayProcessor>();
                break;
            case ToolType::arp:
                p = std::make_shared<ArpProcessor>(nullptr, 7);
                break;
            default:
                p = DefaultProcessorFactory().makeProcessor(recipe.type);
                break;
        }
        if (!recipe.config.empty()) take(*p, recipe.config, i);
        execute(EngineCommand::AddNode{recipe.type,
                                       idOf(1, i),
                                       {},
                                       std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{p})});
        if (auto out = std::dynamic_pointer_cast<MidiOutProcessor>(p)) {
            outs_[i] = out;
            moveOut(i);
        }
    }

    // Lays `changes` over the tool's record and imports it; a refusal is the case's fault.
    void take(ToolProcessor& p, const std::string& changes, int node) {
        const auto record = testing::recordWith(p, json::Json::parse(changes));
        const auto refused = record ? testing::importTaken(p, *record) : std::optional<std::string>("no record");
        if (refused && !configFault_) configFault_ = "node " + std::to_string(node) + ": " + *refused;
    }

    void moveOut(int i) {
        const auto out = outs_[i];
        const int destination = i * 100 + generation_[i]++;
        runOnEngine(*engine_, [&] {
            out->setSender(destinations_.senderTo(destination), static_cast<std::uint64_t>(destination) + 1);
        });
    }

    // As a packet from the input's source arrives, but on the engine thread.
    void inject(int input, const MIDIEvent& e) {
        runOnEngine(*engine_, [&] {
            const auto* n = engine_->graph()->node(idOf(1, input));
            if (!n || !n->chain) return;
            const auto bytes = e.allBytes();
            static_cast<MidiInProcessor&>(*n->processor).handlePacket(bytes, 0, true, *n->chain);
        });
    }

    void wait(int ms) {
        clock_->advance(clock::secondsToHostTime(ms / 1000.0));
        // What a timer hands over may start a timer that is due already.
        for (int i = 0; i < 3; ++i) {
            ToolTimers::shared().flush();
            runOnEngine(*engine_, [] {});
        }
    }

    void perform(const Step& s) {
        switch (s.op) {
            case Op::noteOn:
            case Op::noteOff: {
                bool& down = held_[{s.a, s.b, s.c}];
                if (down == (s.op == Op::noteOn)) return;
                down = s.op == Op::noteOn;
                inject(s.a, noteMessage(down ? 0x90 : 0x80, s.b, s.c, !down || s.c % 2 == 0));
                return;
            }
            case Op::chord: {
                for (const int k : {s.c, s.c + 4, s.c + 7})
                    if (held_[{s.a, s.b, k}]) return;
                std::vector<std::uint8_t> bytes;
                for (const int k : {s.c, s.c + 4, s.c + 7}) {
                    held_[{s.a, s.b, k}] = true;
                    bytes.insert(bytes.end(),
                                 {static_cast<std::uint8_t>(0x90 | s.b), static_cast<std::uint8_t>(k), 90});
                }
                return inject(s.a, MIDIEvent::fromBytes(std::move(bytes), 0, true));
            }
            case Op::control:
                return inject(s.a, MIDIEvent::shortMessage(static_cast<std::uint8_t>(0xB0 | s.b),
                                                           static_cast<std::uint8_t>(s.c), 0, 3, 0, true));
            case Op::switchAll:
                // As the chains view does: posted from its own thread, one node after another.
                for (std::size_t i = 0; i < case_.nodes.size(); ++i) {
                    engine_->post(EngineCommand::SetNodeEnabled{idOf(1, static_cast<int>(i)), s.a != 0});
                    engine_->post(EngineCommand::ToolConfigChanged{idOf(1, static_cast<int>(i)), false});
                }
                return runOnEngine(*engine_, [&] {
                    for (const auto& command : engine_->drainCommandQueueForTesting()) engine_->execute(command);
                });
            case Op::clock:
                return inject(s.a, MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
            case Op::wait:
                return wait(s.a);
            case Op::addWire:
                return execute(EngineCommand::AddConnection{idOf(2, s.a, s.b), idOf(1, s.a), idOf(1, s.b)});
            case Op::removeWire:
                return execute(EngineCommand::RemoveConnection{idOf(2, s.a, s.b)});
            case Op::removeNode:
                return execute(EngineCommand::RemoveNode{idOf(1, s.a)});
            case Op::enable:
                return execute(EngineCommand::SetNodeEnabled{idOf(1, s.a), true});
            case Op::disable:
                return execute(EngineCommand::SetNodeEnabled{idOf(1, s.a), false});
            // The stop of a tool that does not run on its own is a reset.
            case Op::reset:
                return execute(EngineCommand::SetGeneratorRunning{idOf(1, s.a), false});
            case Op::stopAll:
                return execute(EngineCommand::StopAll{});
            case Op::moveOut:
                if (outs_.contains(s.a)) moveOut(s.a);
                return;
            case Op::packet:
                if (s.c >= 0) {
                    bool& down = held_[{s.a, s.b, s.c}];
                    if (down) return;
                    down = true;
                }
                return inject(s.a, MIDIEvent::fromBytes(s.bytes, 0, true));
            case Op::configure:
                // As an edit does: imported on the engine thread.
                return runOnEngine(*engine_, [&] {
                    const auto* n = engine_->graph()->node(idOf(1, s.a));
                    if (!n || !n->processor) return;
                    take(*n->processor, s.config, s.a);
                    engine_->execute(EngineCommand::ToolConfigChanged{idOf(1, s.a), false});
                });
        }
    }

    const Case& case_;
    DiagnosticLog log_{std::nullopt};
    clock::TestClock* clock_ = nullptr;
    std::shared_ptr<EngineThread> engine_;
    std::map<int, std::shared_ptr<MidiOutProcessor>> outs_;
    std::map<int, int> generation_;
    std::map<std::array<int, 3>, bool> held_;
    Destinations destinations_;
    std::optional<std::string> configFault_;
};

// Drops steps, one at a time, for as long as the case still fails.
Case shrink(Case c) {
    for (bool smaller = true; smaller;) {
        smaller = false;
        for (std::size_t i = c.steps.size(); i-- > 0;) {
            Case fewer = c;
            fewer.steps.erase(fewer.steps.begin() + static_cast<std::ptrdiff_t>(i));
            if (CaseRun(fewer).run()) {
                c = std::move(fewer);
                smaller = true;
            }
        }
    }
    return c;
}

TEST(GraphEditNotes, EveryNoteThatReachesADestinationEndsThereOnceWhateverTheEdits) {
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        const Case c = randomCase(seed);
        const auto failed = CaseRun(c).run();
        if (!failed) continue;
        const Case small = shrink(c);
        ADD_FAILURE() << "seed " << seed << ": " << *failed << "\nshrunk to:\n"
                      << describe(small) << "which gives: " << CaseRun(small).run().value_or("no fault");
        return;
    }
}

// A drum pad that sends only note-ons, then a cut: each key ends with a
// bounded number of note-offs from each record on the path (the wire below
// the tool, MIDI Out), and a synthesiser that stacks up to that many voices on a key, one
// per note-on, ending one per note-off, is left with none sounding.
TEST(GraphEditNotes, ANoteOnsOnlyDrumStreamEndsBoundedAtACut) {
    const std::function<void(EngineThread&)> cuts[] = {
        [](EngineThread& e) { e.execute(EngineCommand::StopAll{}); },
        [](EngineThread& e) {
            e.execute(EngineCommand::SetNodeEnabled{idOf(1, 1), false});
        },
        [](EngineThread& e) { e.execute(EngineCommand::RemoveConnection{idOf(2, 1, 2)}); },
        [](EngineThread& e) { e.execute(EngineCommand::RemoveNode{idOf(1, 0)}); },
    };
    for (std::size_t which = 0; which < std::size(cuts); ++which) {
        clock::TestClock clock;
        DiagnosticLog log{std::nullopt};
        auto engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log);
        ASSERT_TRUE(engine->start());
        auto in = std::make_shared<MidiInProcessor>(&log);
        auto transpose = std::make_shared<TransposeProcessor>();
        const std::string up = R"({"semitones":5,"fromChannelOnly":false,"fromChannel":0})";
        transpose->importConfig(ConfigData(up.begin(), up.end()));
        ASSERT_EQ(transpose->configuration().semitones, 5);
        auto out = std::make_shared<MidiOutProcessor>(&log);
        Destinations destinations;
        runOnEngine(*engine, [&] {
            int i = 0;
            for (const std::shared_ptr<ToolProcessor>& p :
                 std::initializer_list<std::shared_ptr<ToolProcessor>>{in, transpose, out}) {
                engine->execute(EngineCommand::AddNode{
                    p->toolType(),
                    idOf(1, i++),
                    {},
                    std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{p})});
            }
            engine->execute(EngineCommand::AddConnection{idOf(2, 0, 1), idOf(1, 0), idOf(1, 1)});
            engine->execute(EngineCommand::AddConnection{idOf(2, 1, 2), idOf(1, 1), idOf(1, 2)});
            out->setSender(destinations.senderTo(0), 1);
            const auto* n = engine->graph()->node(idOf(1, 0));
            std::mt19937 rng(static_cast<std::uint32_t>(which) + 1);
            for (int hit = 0; hit < 2000; ++hit) {
                const std::uint8_t hitBytes[] = {0x99, static_cast<std::uint8_t>(std::array{36, 38, 42}[rng() % 3]),
                                                 static_cast<std::uint8_t>(1 + rng() % 127)};
                in->handlePacket(hitBytes, 0, true, *n->chain);
            }
        });
        std::size_t beforeCut = 0;
        {
            std::lock_guard hold(destinations.lock);
            beforeCut = destinations.received[0].size();
        }
        runOnEngine(*engine, [&] { cuts[which](*engine); });
        (void)engine->stop();
        std::map<int, int> offs;
        std::map<int, std::uint32_t> voices;
        {
            std::lock_guard hold(destinations.lock);
            const auto& received = destinations.received[0];
            for (std::size_t i = 0; i < received.size(); ++i) {
                const auto& m = received[i];
                const int k = m[0] & 0xF0;
                if (k == 0x90 && m[2] > 0) {
                    voices[m[1]] = std::min(voices[m[1]] + 1, kCutNotesPerKey);
                } else if (k == 0x80 || k == 0x90) {
                    if (i >= beforeCut) ++offs[m[1]];
                    if (voices[m[1]] > 0) --voices[m[1]];
                }
            }
        }
        ASSERT_EQ(offs.size(), 3u) << "cut " << which;
        for (const auto& [key, n] : offs)
            EXPECT_LE(n, static_cast<int>(2 * kCutNotesPerKey)) << "cut " << which << " key " << key;
        for (const auto& [key, n] : voices) EXPECT_EQ(n, 0u) << "cut " << which << " key " << key << " sounds";
    }
}

// Chords a script sends in one piece, and presses in bytes a careless reader
// misreads, through single tools with settings they surely took: every note
// ends at the destination, and the pressed key sounds there.
TEST(GraphEditNotes, ChordsAndMisreadBytesEndAtTheDestinationAndSound) {
    const auto chain = [](std::vector<NodeRecipe> nodes, std::vector<Step> steps, std::vector<int> mustSound) {
        Case c{std::move(nodes), {}, std::move(mustSound)};
        for (int i = 0; i + 1 < static_cast<int>(c.nodes.size()); ++i) c.steps.push_back({Op::addWire, i, i + 1});
        c.steps.insert(c.steps.end(), steps.begin(), steps.end());
        return c;
    };
    const NodeRecipe in{ToolType::midiIn, ""}, out{ToolType::midiOut, ""};
    const NodeRecipe chords{ToolType::script, scriptRecord(kChordScript)};
    // Each note-on as 90 k v 91 k+4 v in one piece, its note-off as two.
    const NodeRecipe twoChannels{
        ToolType::script,
        scriptRecord("function onMessage(m) if m.channel == 0 and (m.type == 0x90 or m.type == 0x80) then block() "
                     "if m.type == 0x90 and m.data2 > 0 then send({0x90, m.data1, m.data2, 0x91, m.data1 + 4, "
                     "m.data2}) else send({0x80, m.data1, 0}) send({0x81, m.data1 + 4, 0}) end end end")};
    const Step press{Op::noteOn, 0, 0, 60}, release{Op::noteOff, 0, 0, 60};
    struct Row {
        std::string what;
        Case c;
    };
    std::vector<Row> rows{
        {"a chord into Transpose +12",
         chain({in, chords, {ToolType::transpose, R"({"semitones":12})"}, out}, {press, release}, {72, 76, 79})},
        {"a chord into Monophonic", chain({in, chords, {ToolType::monophonic, ""}, out}, {press, release}, {67})},
        {"a chord into Latch, then all notes off",
         chain({in, chords, {ToolType::latch, ""}, out}, {press, release, {Op::control, 0, 0, 123}}, {60, 64, 67})},
        {"a chord held while its channel is filtered out",
         chain({in, chords, {ToolType::channelFilter, ""}, out},
               {press, {Op::configure, 2, 0, 0, {}, R"({"channelMask":65534})"}, release}, {60, 64, 67})},
        {"two channels in one piece into a channel-1 filter",
         chain({in, twoChannels, {ToolType::channelFilter, R"({"channelMask":1})"}, out}, {press, release}, {60})},
        {"running status across packets", chain({in, out},
                                                {{Op::packet, 0, 0, 60, {0x90, 60, 100}},
                                                 {Op::packet, 0, 0, 61, {61, 100}},
                                                 {Op::noteOff, 0, 0, 60},
                                                 {Op::noteOff, 0, 0, 61}},
                                                {60, 61})},
        {"a message split over two packets",
         chain({in, out}, {{Op::packet, 0, 0, -1, {0x90, 61}}, {Op::packet, 0, 0, -1, {100}}}, {})},
    };
    for (const auto& bytes : testing::misreadPackets(0x90, 61)) {
        std::ostringstream what;
        what << std::hex;
        for (const auto b : bytes) what << int(b) << " ";
        rows.push_back({"MIDI In reads " + what.str(),
                        chain({in, out}, {{Op::packet, 0, 0, 61, bytes}, {Op::noteOff, 0, 0, 61}}, {61})});
        std::string table = "{";
        for (const auto b : bytes) table += std::to_string(int(b)) + ",";
        table.back() = '}';
        const NodeRecipe sends{ToolType::script,
                               scriptRecord("function onMessage(m) if m.type == 0x90 and m.data2 > 0 then block() "
                                            "send(" +
                                            table + ") end end")};
        rows.push_back({"a script sends " + what.str(),
                        chain({in, sends, out}, {{Op::noteOn, 0, 0, 61}, {Op::noteOff, 0, 0, 61}}, {61})});
    }
    for (const auto& row : rows)
        if (const auto failed = CaseRun(row.c).run()) ADD_FAILURE() << row.what << ":\n" << describe(row.c) << *failed;
}

}  // namespace
}  // namespace qv
