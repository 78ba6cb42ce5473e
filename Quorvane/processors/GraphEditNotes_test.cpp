// Random note streams with random edits in between (wires added and removed,
// nodes removed, switched off and on, reset, stop-all, a MIDI out sent
// elsewhere), through small graphs of real tools on a real engine thread
// under the test clock. Whatever the edits, once every key is released and
// every timer has run out, each destination has ended every note it was
// sent, once, and never before it began. A failing case is shrunk to the
// steps that still fail and printed.
#include <gtest/gtest.h>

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
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using testing::runOnEngine;

// --- the case --------------------------------------------------------------------------

struct NodeRecipe {
    ToolType type = ToolType::midiIn;
    std::string config;  // JSON; empty: the defaults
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
    moveOut
};

// `a`, `b`, `c`: input, channel, key for notes; milliseconds for a wait;
// node indices for the rest (the wire from `a` to `b`).
struct Step {
    Op op = Op::wait;
    int a = 0, b = 0, c = 0;
};

struct Case {
    std::vector<NodeRecipe> nodes;  // inputs first, outputs last
    std::vector<Step> steps;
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
        }
        s << "\n";
    }
    return s.str();
}

// The tools: passing notes changed, fanned out, late, or made anew.
NodeRecipe randomTool(std::mt19937& rng) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (pick(4)) {
        case 0:
            return {ToolType::transpose, R"({"semitones":)" + std::to_string(pick(25) - 12) + "}"};
        case 1:
            return {ToolType::channelRouter,
                    pick(2) ? R"({"routes":[{"from":0,"destination":{"kind":"channel","channel":1}}]})"
                            : R"({"routes":[{"from":0,"destination":{"kind":"channel","channel":1}},)"
                              R"({"from":0,"destination":{"kind":"channel","channel":2}}]})"};
        case 2:
            return {ToolType::delay, R"({"delayMs":)" + std::to_string(pick(4) * 15) + "}"};
        default:
            return {ToolType::arp, R"({"ticksPerStep":)" + std::to_string(pick(2) ? 3 : 6) + R"(,"gatePercent":)" +
                                       std::to_string(pick(2) ? 50 : 100) + "}"};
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
        else if (r < 95)
            c.steps.push_back({Op::reset, middle, 0, 0});
        else if (r < 96)
            c.steps.push_back({Op::stopAll, 0, 0, 0});
        else
            c.steps.push_back({Op::moveOut, n - 1 - pick(outputs), 0, 0});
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

// What reached the destinations, in order, per destination.
struct Destinations {
    std::mutex lock;
    std::map<int, std::vector<std::array<std::uint8_t, 3>>> received;

    MidiOutProcessor::PacketListSender senderTo(int destination) {
        return [this, destination](const MIDIPacketList& list) {
            std::lock_guard hold(lock);
            auto& into = received[destination];
            for (const auto& p : list.packets())
                if (p.bytes.size() == 3) into.push_back({p.bytes[0], p.bytes[1], p.bytes[2]});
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
        auto found = fault(destinations_);
        // Stopping the studio ends what is left, and so would hide it.
        (void)engine_->stop();
        engine_.reset();
        clock_ = nullptr;
        if (!found) found = fault(destinations_);
        return found;
    }

private:
    static MIDIEvent noteMessage(std::uint8_t kind, int channel, int key) {
        return MIDIEvent::shortMessage(static_cast<std::uint8_t>(kind | channel), static_cast<std::uint8_t>(key),
                                       kind == 0x90 ? 100 : 0, 3, 0, true);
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
            default:
                p = std::make_shared<ArpProcessor>(nullptr, 7);
                break;
        }
        if (!recipe.config.empty()) p->importConfig(ConfigData(recipe.config.begin(), recipe.config.end()));
        execute(EngineCommand::AddNode{recipe.type,
                                       idOf(1, i),
                                       {},
                                       std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{p})});
        if (auto out = std::dynamic_pointer_cast<MidiOutProcessor>(p)) {
            outs_[i] = out;
            moveOut(i);
        }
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
                inject(s.a, noteMessage(down ? 0x90 : 0x80, s.b, s.c));
                return;
            }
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

}  // namespace
}  // namespace qv
