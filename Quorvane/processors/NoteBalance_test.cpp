// Property: whatever is edited while music plays, every note a tool sends
// ends. Random note streams with random edits in between (configuration
// imports, value ports, triggers, enable and disable, reset, clocks and
// time, control and channel-mode messages, events of several messages) go
// through each tool that passes or makes notes; once every input note is
// released, the transport stopped and every timer run out, each channel and
// note at the output must have ended as often as it started. Where the input
// plays one key at a time, which never asks for a second note-on of a
// sounding note or a note-off of a silent one, the output must not send
// either. A failing case is shrunk and printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/SoundingNotes.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/messages/EventConverterProcessor.h"
#include "Quorvane/processors/messages/FilterProcessor.h"
#include "Quorvane/processors/messages/NotesProcessor.h"
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/notes/DuplicateProcessor.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/notes/HumanizeProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MicroTunerProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/notes/QuantizeProcessor.h"
#include "Quorvane/processors/notes/RandomizerProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/StrumProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"
#include "Quorvane/processors/testing/ReceiverReading.h"
#include "Quorvane/processors/testing/TakenConfig.h"
#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

constexpr std::uint64_t kBalanceMs = 1'000'000;

// One step of a case. Input notes come from a few keys on two channels, so
// presses of one key, and keys sharing an output, meet often.
struct BalanceStep {
    enum Kind {
        noteOn,
        noteOff,
        import,
        value,
        trigger,
        enable,
        disable,
        reset,
        clock,
        start,
        stop,
        wait,
        control,  // a control change, channel-mode messages among them
        bundle,   // two control changes in one event
        piece,    // bytes that enter a studio in one piece (a chord, a misread press), read as they enter
    } kind;
    std::uint8_t channel = 0, note = 0, velocity = 0;
    std::string text;  // import: the configuration; value, trigger: the port
    std::optional<double> number;
    int ms = 0;
    std::vector<std::uint8_t> bytes{};  // piece
};
using BalanceCase = std::vector<BalanceStep>;

std::string describe(const BalanceStep& s) {
    std::ostringstream o;
    switch (s.kind) {
        case BalanceStep::noteOn:
            o << "on ch" << int(s.channel) << " " << int(s.note) << " v" << int(s.velocity);
            break;
        case BalanceStep::noteOff:
            o << "off ch" << int(s.channel) << " " << int(s.note);
            break;
        case BalanceStep::import:
            o << "import " << s.text;
            break;
        case BalanceStep::value:
            o << "value " << s.text << " = " << (s.number ? std::to_string(*s.number) : std::string("none"));
            break;
        case BalanceStep::trigger:
            o << "trigger " << s.text;
            break;
        case BalanceStep::enable:
            o << "enable";
            break;
        case BalanceStep::disable:
            o << "disable";
            break;
        case BalanceStep::reset:
            o << "reset";
            break;
        case BalanceStep::clock:
            o << "clock x" << s.ms;
            break;
        case BalanceStep::start:
            o << "start";
            break;
        case BalanceStep::stop:
            o << "stop";
            break;
        case BalanceStep::wait:
            o << "wait " << s.ms << " ms";
            break;
        case BalanceStep::control:
            o << "control ch" << int(s.channel) << " " << int(s.note) << " = " << int(s.velocity);
            break;
        case BalanceStep::bundle:
            o << "controls ch" << int(s.channel) << " " << int(s.note) << ", 7 in one event";
            break;
        case BalanceStep::piece:
            o << "in one piece:" << std::hex;
            for (const auto b : s.bytes) o << " " << int(b);
            o << std::dec;
            break;
    }
    return o.str();
}

// The tool under test behind one interface, in a harness on virtual time.
class BalanceRunner {
public:
    virtual ~BalanceRunner() = default;
    virtual ToolProcessor& tool() = 0;
    virtual void send(const MIDIEvent& e) = 0;
    virtual void pump() = 0;
    virtual std::vector<testing::Out> take() = 0;
};

template <typename Tool>
class BalanceRunnerOf final : public BalanceRunner {
public:
    template <typename... Args>
    explicit BalanceRunnerOf(Args&&... args) : h(std::forward<Args>(args)...) {}
    ToolProcessor& tool() override { return *h.processor; }
    void send(const MIDIEvent& e) override { h.send(e); }
    void pump() override { h.pump(); }
    std::vector<testing::Out> take() override { return h.take(); }
    testing::ToolHarness<Tool> h;
};

struct BalanceKind {
    const char* name;
    std::function<std::unique_ptr<BalanceRunner>(ToolTimers&)> make;
    // Judged strictly where the input plays one key at a time. Not yet: the
    // tools that pass the note-off of a note they held back or dropped once
    // their setting lets it through, and those that move presses of one key
    // in time past each other (a redundant note-off, a retriggered note;
    // nothing left sounding).
    bool strict = true;
};

BalanceKind lenient(BalanceKind kind) {
    kind.strict = false;
    return kind;
}

template <typename Tool>
BalanceKind kindOf(const char* name) {
    return {name,
            [](ToolTimers&) -> std::unique_ptr<BalanceRunner> { return std::make_unique<BalanceRunnerOf<Tool>>(); }};
}
template <typename Tool>
BalanceKind timedKindOf(const char* name) {
    return {name, [](ToolTimers& timers) -> std::unique_ptr<BalanceRunner> {
                return std::make_unique<BalanceRunnerOf<Tool>>(&timers);
            }};
}

// The tools that pass or change notes. The latch holds notes after their
// keys are released, until all notes off (sent at the end) releases them.
const std::vector<BalanceKind>& balanceKinds() {
    static const std::vector<BalanceKind> kinds{
        kindOf<LatchProcessor>("Latch"),
        kindOf<TransposeProcessor>("Transpose"),
        kindOf<SplitProcessor>("Split"),
        kindOf<KeyMapperProcessor>("Key Mapper"),
        kindOf<ScaleProcessor>("Scale"),
        kindOf<ChordProcessor>("Chord"),
        {"Randomizer",
         [](ToolTimers&) -> std::unique_ptr<BalanceRunner> {
             return std::make_unique<BalanceRunnerOf<RandomizerProcessor>>(RandomSource(7));
         }},
        kindOf<RoundRobinProcessor>("Round Robin"),
        kindOf<MPEMergeProcessor>("MPE Merge"),
        kindOf<MPEDistributorProcessor>("MPE Distributor"),
        kindOf<MonophonicProcessor>("Monophonic"),
        kindOf<VelocityProcessor>("Velocity"),
        kindOf<QuantizeProcessor>("Quantize"),
        lenient(timedKindOf<DelayProcessor>("Delay")),
        lenient(timedKindOf<DuplicateProcessor>("Duplicate")),
        lenient(timedKindOf<DurationProcessor>("Duration")),
        lenient(timedKindOf<StrumProcessor>("Strum")),
        lenient({"Humanize",
                 [](ToolTimers& timers) -> std::unique_ptr<BalanceRunner> {
                     return std::make_unique<BalanceRunnerOf<HumanizeProcessor>>(&timers, RandomSource(11));
                 }}),
        lenient(kindOf<ChannelFilterProcessor>("Channel Filter")),
        kindOf<ChannelRouterProcessor>("Channel Router"),
        lenient(kindOf<FilterProcessor>("Filter")),
        lenient(kindOf<VoiceFilterProcessor>("Voice Filter")),
        lenient(kindOf<EventConverterProcessor>("Event Converter")),
        kindOf<NotesProcessor>("Notes"),
        kindOf<MicroTunerProcessor>("Micro Tuner"),
        kindOf<ChordDetectorProcessor>("Chord Detector"),
        lenient(timedKindOf<ArpProcessor>("Arpeggiator")),
        lenient(kindOf<BounceArpProcessor>("Bounce Arpeggiator")),
        lenient(kindOf<NoteSequencerProcessor>("Note Sequencer")),
        lenient(timedKindOf<PlayheadsProcessor>("Playheads")),
    };
    return kinds;
}

// A valid-looking variation of a configuration: numbers take values around
// the interesting ones, flags flip. What the tool refuses it refuses whole.
void mutate(json::Json& j, std::mt19937& rng) {
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    if (j.is_object() || j.is_array()) {
        for (auto& child : j) mutate(child, rng);
        return;
    }
    if (j.is_boolean()) {
        if (chance(40)) j = !j.get<bool>();
        return;
    }
    if (!j.is_number() || !chance(40)) return;
    static const std::array<std::int64_t, 16> picks{0, 1, 2, 3, 4, 5, 7, 8, 12, -1, -12, 16, 24, 48, 100, 127};
    if (j.is_number_float()) {
        j = chance(50) ? static_cast<double>(picks[rng() % picks.size()])
                       : j.get<double>() * (0.5 + (rng() % 100) / 50.0);
        return;
    }
    const std::int64_t was = j.get<std::int64_t>();
    const std::int64_t next = chance(60) ? picks[rng() % picks.size()] : was + static_cast<std::int64_t>(rng() % 5) - 2;
    if (j.is_number_unsigned() && next < 0) return;
    j = next;
}

// `oneKey`: the input plays one key at a time, released before the next.
BalanceCase generate(ToolProcessor& fresh, std::uint32_t seed, int length, bool oneKey) {
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    std::optional<json::Json> defaults;
    const auto defaultRecord = fresh.exportConfig();
    if (defaultRecord)
        if (auto decoded = decodeConfigJson(*defaultRecord)) defaults = *decoded;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> held;
    BalanceCase steps;
    // A configuration away from the defaults that the tool takes whole.
    const auto takenImport = [&]() -> std::optional<BalanceStep> {
        if (!defaults) return std::nullopt;
        json::Json changed = *defaults;
        mutate(changed, rng);
        auto bytes = encodeConfigJson(changed);
        if (changed == *defaults || !bytes) return std::nullopt;
        const bool taken = !testing::importTaken(fresh, *bytes);
        fresh.importConfig(*defaultRecord);
        if (!taken) return std::nullopt;
        BalanceStep s{};
        s.kind = BalanceStep::import;
        s.text.assign(bytes->begin(), bytes->end());
        return s;
    };
    while (static_cast<int>(steps.size()) < length) {
        if (chance(6)) {
            // A chord in one piece (running status inside), or a press in
            // bytes a careless reader misreads; now and then a setting
            // changes while it is held.
            const bool chord = !oneKey && chance(60);
            if (!chord && oneKey && !held.empty()) continue;
            BalanceStep s{};
            s.kind = BalanceStep::piece;
            const auto status = static_cast<std::uint8_t>(0x90 | (rng() % 3 == 0 ? 1 : 0));
            const auto key = static_cast<std::uint8_t>(57 + rng() % 8);
            if (chord) {
                s.bytes = {status, key, 90, static_cast<std::uint8_t>(key + 4), 90, static_cast<std::uint8_t>(key + 7),
                           90};
                for (const int k : {0, 4, 7}) held.emplace_back(status & 0x0F, static_cast<std::uint8_t>(key + k));
            } else {
                const auto packets = testing::misreadPackets(status, key);
                s.bytes = packets[rng() % packets.size()];
                held.emplace_back(status & 0x0F, key);
            }
            steps.push_back(std::move(s));
            if (chance(50))
                if (auto import = takenImport()) steps.push_back(std::move(*import));
            continue;
        }
        const int roll = static_cast<int>(rng() % 100);
        BalanceStep s{};
        if (roll < 30) {
            if (oneKey && !held.empty()) continue;
            s.kind = BalanceStep::noteOn;
            if (!held.empty() && chance(20)) {
                std::tie(s.channel, s.note) = held[rng() % held.size()];  // the same key again
            } else {
                s.channel = static_cast<std::uint8_t>(rng() % 3 == 0 ? 1 : 0);
                s.note = static_cast<std::uint8_t>(57 + rng() % 8);
            }
            s.velocity = static_cast<std::uint8_t>(1 + rng() % 127);
            held.emplace_back(s.channel, s.note);
        } else if (roll < 55) {
            if (held.empty()) continue;
            const auto at = rng() % held.size();
            s.kind = BalanceStep::noteOff;
            std::tie(s.channel, s.note) = held[at];
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (roll < 67) {
            auto import = takenImport();
            if (!import) continue;
            s = std::move(*import);
        } else if (roll < 74) {
            const auto ports = fresh.valuePorts();
            if (ports.empty()) continue;
            const auto& port = ports[rng() % ports.size()];
            s.kind = BalanceStep::value;
            s.text = port.id;
            if (!chance(15)) {
                const double span = port.range.upperBound - port.range.lowerBound;
                s.number = std::round(port.range.lowerBound + span * static_cast<double>(rng() % 1001) / 1000.0);
            }
        } else if (roll < 77) {
            const auto ports = fresh.triggerPorts();
            if (ports.empty()) continue;
            s.kind = BalanceStep::trigger;
            s.text = ports[rng() % ports.size()].id;
        } else if (roll < 81) {
            s.kind = chance(50) ? BalanceStep::disable : BalanceStep::enable;
        } else if (roll < 82) {
            s.kind = BalanceStep::reset;
        } else if (roll < 90) {
            s.kind = BalanceStep::clock;
            s.ms = static_cast<int>(1 + rng() % 12);
        } else if (roll < 92) {
            s.kind = chance(70) ? BalanceStep::start : BalanceStep::stop;
        } else if (roll < 96) {
            static constexpr std::array<std::uint8_t, 7> kControllers{1, 64, 120, 121, 123, 124, 127};
            s.kind = chance(75) ? BalanceStep::control : BalanceStep::bundle;
            s.channel = static_cast<std::uint8_t>(rng() % 3 == 0 ? 1 : 0);
            s.note = kControllers[rng() % kControllers.size()];
            s.velocity = static_cast<std::uint8_t>(rng() % 128);
        } else {
            s.kind = BalanceStep::wait;
            s.ms = static_cast<int>(1 + rng() % 400);
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// Runs a case and returns what is wrong at the output, empty when nothing.
// `strict`: a second note-on of a sounding note, or a note-off of a silent
// one, is wrong too (but for note-offs after a reset or a switch, after
// which the engine ends the notes and stops the note-offs that follow).
std::string run(const BalanceKind& kind, const BalanceCase& steps, bool strict = false) {
    testing::VirtualTimers vt;
    auto runner = kind.make(vt.timers);
    std::array<int, 16 * 128> sounding{};
    std::array<int, 16 * 128> heldIn{};
    bool wasReset = false;
    std::ostringstream wrong;
    testing::ReceiverReading reading;
    auto collect = [&] {
        for (const auto& o : runner->take())
            reading.read(o.bytes, [&](std::uint8_t status, std::uint8_t note, std::uint8_t velocity) {
                const int high = status & 0xF0;
                if (high != 0x80 && high != 0x90) return;
                auto& count = sounding[noteKey(status, note)];
                if (high == 0x90 && velocity > 0) {
                    if (strict && count > 0 && wrong.tellp() == 0)
                        wrong << " a second note-on of ch" << (status & 0x0F) << " note " << int(note);
                    ++count;
                } else if (count > 0) {
                    --count;
                } else if (strict && !wasReset && high == 0x80 && wrong.tellp() == 0) {
                    // (A note-on a tool reshapes to velocity 0 still goes out
                    // as one, and ends nothing: harmless.)
                    wrong << " a note-off of ch" << (status & 0x0F) << " note " << int(note) << ", not sounding";
                }
            });
    };
    auto advance = [&](int ms) {
        vt.advance(static_cast<std::uint64_t>(ms) * kBalanceMs, 10 * kBalanceMs);
        runner->pump();
        collect();
    };
    auto clock = [&] {
        advance(10);
        runner->send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
        collect();
    };
    for (const auto& s : steps) {
        auto& tool = runner->tool();
        switch (s.kind) {
            case BalanceStep::noteOn:
                // A key pressed again while down asks for a second note-on;
                // two keys down are no longer one key at a time.
                if (std::any_of(heldIn.begin(), heldIn.end(), [](int n) { return n > 0; })) strict = false;
                ++heldIn[s.channel * 128u + s.note];
                runner->send(testing::msg(static_cast<std::uint8_t>(0x90 | s.channel), s.note, s.velocity));
                break;
            case BalanceStep::noteOff:
                // A key released that is not down asks for a note-off of a silent note.
                if (heldIn[s.channel * 128u + s.note] == 0) strict = false;
                if (heldIn[s.channel * 128u + s.note] > 0) --heldIn[s.channel * 128u + s.note];
                runner->send(testing::msg(static_cast<std::uint8_t>(0x80 | s.channel), s.note, 0));
                break;
            case BalanceStep::import:
                // Drawn so that the tool takes it: a refusal is a fault.
                if (const auto refused = testing::importTaken(tool, ConfigData(s.text.begin(), s.text.end())))
                    if (wrong.tellp() == 0) wrong << " " << *refused;
                break;
            case BalanceStep::value:
                tool.setValue(s.number, s.text);
                break;
            case BalanceStep::trigger:
                tool.trigger(s.text);
                break;
            // The engine ends what left a tool when it switches it, and then
            // stops the note-offs that follow: a tool may pass them.
            case BalanceStep::enable:
            case BalanceStep::disable:
                runner->pump();
                collect();
                tool.setEnabled(s.kind == BalanceStep::enable);
                runner->pump();
                collect();
                sounding.fill(0);
                wasReset = true;
                break;
            case BalanceStep::reset:
                // The engine ends what sounded when it resets a tool; here the
                // record of it stands in for that.
                runner->pump();
                collect();
                tool.reset();
                sounding.fill(0);
                wasReset = true;
                break;
            case BalanceStep::control:
                runner->send(testing::msg(static_cast<std::uint8_t>(0xB0 | s.channel), s.note, s.velocity));
                break;
            case BalanceStep::bundle:
                runner->send(MIDIEvent::fromBytes(
                    std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 | s.channel), s.note, s.velocity, 7, 100},
                    0, true));
                break;
            case BalanceStep::clock:
                for (int i = 0; i < s.ms; ++i) clock();
                break;
            case BalanceStep::start:
                runner->send(MIDIEvent::shortMessage(0xFA, 0, 0, 1, 0, true));
                break;
            case BalanceStep::stop:
                runner->send(MIDIEvent::shortMessage(0xFC, 0, 0, 1, 0, true));
                break;
            case BalanceStep::wait:
                advance(s.ms);
                break;
            case BalanceStep::piece:
                // Read where it enters, as every studio entry reads it: the
                // tool gets one message per event.
                readMIDIEvents(s.bytes, 0, true, [&](MIDIEvent&& e) {
                    const auto role = noteRole(e);
                    auto& down = heldIn[noteKey(e)];
                    if (role == NoteRole::noteOn) {
                        if (std::any_of(heldIn.begin(), heldIn.end(), [](int n) { return n > 0; })) strict = false;
                        ++down;
                    } else if (role == NoteRole::noteOff) {
                        if (down == 0) strict = false;
                        if (down > 0) --down;
                    }
                    runner->send(e);
                });
                break;
        }
        runner->pump();
        collect();
    }
    // Every key released, then clocks and time enough for every wait and
    // step, then the transport stopped and the last timers run out.
    for (std::size_t key = 0; key < heldIn.size(); ++key)
        for (; heldIn[key] > 0; --heldIn[key])
            runner->send(
                testing::msg(static_cast<std::uint8_t>(0x80 | (key / 128)), static_cast<std::uint8_t>(key % 128), 0));
    runner->pump();
    collect();
    for (int i = 0; i < 200; ++i) clock();
    runner->send(MIDIEvent::shortMessage(0xFC, 0, 0, 1, 0, true));
    if (auto* sequencer = dynamic_cast<PlayheadsProcessor*>(&runner->tool())) sequencer->stopTransport();
    advance(6'000);
    // What a latch still holds ends at all notes off.
    if (dynamic_cast<LatchProcessor*>(&runner->tool())) {
        runner->tool().setEnabled(true);
        runner->send(testing::msg(0xB0, 123, 0));
        collect();
    }
    for (std::size_t key = 0; key < sounding.size(); ++key)
        if (sounding[key] > 0)
            wrong << " ch" << key / 128 << " note " << key % 128 << " (" << sounding[key] << " left on)";
    return wrong.str();
}

// Drops chunks, then single steps, as long as the case still fails.
BalanceCase shrink(const BalanceKind& kind, BalanceCase steps, bool strict) {
    for (std::size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= steps.size();) {
            BalanceCase shorter = steps;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at),
                          shorter.begin() + static_cast<std::ptrdiff_t>(at + chunk));
            if (!run(kind, shorter, strict).empty())
                steps = std::move(shorter);
            else
                at += chunk;
        }
        if (chunk == 1) break;
    }
    return steps;
}

class NoteBalanceProperty : public ::testing::TestWithParam<std::size_t> {};

TEST_P(NoteBalanceProperty, EveryNoteEndsWhateverIsEditedWhileItSounds) {
    constexpr int kSeeds = 40;
    constexpr int kLength = 60;
    const auto& kind = balanceKinds()[GetParam()];
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        // Every other case plays one key at a time, and is judged strictly.
        const bool oneKey = kind.strict && seed % 2 == 0;
        BalanceCase steps;
        {
            testing::VirtualTimers vt;
            auto fresh = kind.make(vt.timers);
            steps = generate(fresh->tool(), seed * 7919u, kLength, oneKey);
        }
        if (run(kind, steps, oneKey).empty()) continue;
        const auto small = shrink(kind, steps, oneKey);
        std::ostringstream text;
        text << kind.name << ", seed " << seed << (oneKey ? " (one key at a time)" : "") << ", shrunk to "
             << small.size() << " steps:\n";
        for (const auto& s : small) text << "  " << describe(s) << "\n";
        text << "wrong:" << run(kind, small, oneKey);
        FAIL() << text.str();  // one shrunk case is enough
    }
}

INSTANTIATE_TEST_SUITE_P(EveryNoteTool, NoteBalanceProperty, ::testing::Range<std::size_t>(0, balanceKinds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (const char c : std::string(balanceKinds()[info.param].name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// --- a tool switched off and on mid-note, the same key pressed again ------------------

// One key, pressed and released again and again, with switches and waits in
// between. The engine's cut ends what left the tool at each switch (stood in
// for here by forgetting what sounds). Two faults are looked for: a note-off
// that ends a press which sounded and is still held (a note-off the tool
// owed from before the switch), and, for a latch, a press of a silent key
// that leaves nothing sounding.
struct SwitchStep {
    enum Kind { press, release, off, on, wait } kind;
    int ms = 0;
};

std::string runSwitchCase(const BalanceKind& kind, const std::string& config, const std::vector<SwitchStep>& steps) {
    testing::VirtualTimers vt;
    auto runner = kind.make(vt.timers);
    auto& tool = runner->tool();
    const auto before = tool.exportConfig();
    tool.importConfig(ConfigData(config.begin(), config.end()));
    if (tool.exportConfig() == before) return " the configuration was not taken";
    const bool latch = dynamic_cast<LatchProcessor*>(&tool) != nullptr;
    // The presses since the last cut, oldest first: the tool keeps their
    // order, so note-ons sound them and note-offs end them in turn.
    struct Press {
        bool held = true, sounded = false;
    };
    std::deque<Press> presses;
    int sounding = 0;
    std::ostringstream wrong;
    auto collect = [&](const char* during) {
        runner->pump();
        for (const auto& o : runner->take()) {
            if (o.bytes.size() != 3 || (o.bytes[0] & 0xE0) != 0x80) continue;
            if ((o.bytes[0] & 0xF0) == 0x90 && o.bytes[2] > 0) {
                ++sounding;
                for (auto& p : presses)
                    if (!p.sounded) {
                        p.sounded = true;
                        break;
                    }
                continue;
            }
            if (sounding == 0) continue;  // stopped by the wire below
            --sounding;
            const auto ended = std::find_if(presses.begin(), presses.end(), [](const Press& p) { return p.sounded; });
            if (ended == presses.end()) continue;
            if (ended->held && wrong.tellp() == 0) wrong << " a note-off " << during << " ended a press still held";
            presses.erase(ended);
        }
    };
    bool held = false;
    for (const auto& s : steps) {
        switch (s.kind) {
            case SwitchStep::press: {
                if (held) continue;
                held = true;
                const int was = sounding;
                presses.push_back({});
                runner->send(testing::msg(0x90, 60, 100));
                collect("at the press");
                if (!latch || sounding > was) break;
                // A latch's press that unlatches sounds nothing, but only
                // where something sounded.
                presses.pop_back();
                if (was == 0 && wrong.tellp() == 0) wrong << " a press of the silent key sounded nothing";
                break;
            }
            case SwitchStep::release:
                if (!held) continue;
                held = false;
                for (auto& p : presses) p.held = false;
                runner->send(testing::msg(0x80, 60, 0));
                collect("at the release");
                break;
            case SwitchStep::off:
            case SwitchStep::on: {
                const bool changes = tool.isEnabled() != (s.kind == SwitchStep::on);
                tool.setEnabled(s.kind == SwitchStep::on);
                collect("at the switch");
                if (!changes) break;
                // The cut ends what sounds; what the tool still held back is dropped.
                sounding = 0;
                presses.clear();
                break;
            }
            case SwitchStep::wait:
                // Clocks too, which move a clocked delay.
                for (int i = 0; i <= s.ms / 50; ++i) {
                    vt.advance(static_cast<std::uint64_t>(s.ms / (s.ms / 50 + 1)) * kBalanceMs, 10 * kBalanceMs);
                    runner->send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
                }
                collect("after a wait");
                break;
        }
    }
    return wrong.str();
}

TEST(NoteBalanceSwitch, DelayAndLatchSwitchedOffAndOnMidNoteNeverEndOrSilenceAPressOfTheSameKey) {
    const struct {
        BalanceKind kind;
        std::string config;
    } cases[] = {
        {timedKindOf<DelayProcessor>("Delay"),
         R"({"delayMs":150,"syncToMidiClock":false,"clockInterval":24,"forwardClock":true})"},
        {timedKindOf<DelayProcessor>("Delay, clocked"),
         R"({"delayMs":150,"syncToMidiClock":true,"clockInterval":2,"forwardClock":true})"},
        {kindOf<LatchProcessor>("Latch"), R"({"toggleMode":true,"exclusiveMode":true})"},
    };
    for (const auto& c : cases) {
        for (std::uint32_t seed = 1; seed <= 100; ++seed) {
            std::mt19937 rng(seed);
            std::vector<SwitchStep> steps;
            for (int i = 0; i < 24; ++i) {
                const int roll = static_cast<int>(rng() % 100);
                if (roll < 30)
                    steps.push_back({SwitchStep::press});
                else if (roll < 55)
                    steps.push_back({SwitchStep::release});
                else if (roll < 65)
                    steps.push_back({SwitchStep::off});
                else if (roll < 75)
                    steps.push_back({SwitchStep::on});
                else
                    steps.push_back({SwitchStep::wait, static_cast<int>(rng() % 200)});
            }
            const auto found = runSwitchCase(c.kind, c.config, steps);
            if (found.empty()) continue;
            std::ostringstream text;
            for (const auto& s : steps)
                text << " " << std::array{"press", "release", "off", "on", "wait"}[s.kind]
                     << (s.kind == SwitchStep::wait ? std::to_string(s.ms) : "");
            ADD_FAILURE() << c.kind.name << ", seed " << seed << ":" << found << "\nsteps:" << text.str();
            break;
        }
    }
}

}  // namespace
}  // namespace qv
