#include "QuorvaneCore/EndpointChannelState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "QuorvaneCore/ChordData.h"

#include "platform/log/SystemLog.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

class EndpointChannelStateTest : public ::testing::Test {
protected:
    void noteOn(int note, int velocity = 100, int source = -1) {
        state.processVoice(0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), source);
    }
    void noteOff(int note, int velocity = 0, int source = -1) {
        state.processVoice(0x80, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), source);
    }
    void cc(int number, int value) {
        state.processVoice(0xB0, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value), -1);
    }
    void playScale(const std::vector<int>& notes) {
        for (int n : notes) {
            noteOn(n);
            noteOff(n);
        }
    }

    runtime::VirtualTimeLoop time;
    EndpointChannelState state{DashboardKey{"Keys", 0}};
};

// The estimate as it was computed in full for every note-on: every template,
// root and term, the sums grown side by side over the doubled histogram.
EndpointChannelState::ScaleFit fullFit(const std::vector<std::uint8_t>& notes) {
    EndpointChannelState::ScaleFit fit;
    const std::size_t n = notes.size();
    auto& h = fit.histogram;
    std::array<bool, 12> present{};
    int lowest = notes.front();
    for (std::size_t i = 0; i < n; ++i) {
        const int m = notes[i];
        h[m % 12] += 0.3 + 0.7 * static_cast<double>(i) / static_cast<double>(n - 1);
        present[m % 12] = true;
        lowest = std::min(lowest, m);
    }
    h[lowest % 12] += 2.5;
    h[static_cast<std::size_t>(std::max_element(h.begin(), h.end()) - h.begin())] += 1.0;
    fit.distinct = static_cast<int>(std::count(present.begin(), present.end(), true));
    double sumH = 0.0, squaresH = 0.0;
    for (double v : h) {
        sumH += v;
        squaresH += v * v;
    }
    const double spreadH = 12.0 * squaresH - sumH * sumH;
    std::array<double, 24> rotated{};
    for (std::size_t i = 0; i < rotated.size(); ++i) rotated[i] = h[i % 12];
    const auto& templates = EndpointChannelState::scaleTemplates();
    for (std::size_t t = 0; t < templates.size(); ++t) {
        const auto& tpl = templates[t];
        const double s = tpl.spread * spreadH;
        std::array<double, 12> dots{};
        if (s > 0) {
            for (std::size_t k = 0; k < 12; ++k) {
                const double w = tpl.weights[k];
                for (std::size_t root = 0; root < 12; ++root) dots[root] += w * rotated[root + k];
            }
        }
        const double norm = s > 0 ? std::sqrt(s) : 0.0;
        for (int root = 0; root < 12; ++root) {
            double r = 0.0;
            if (s > 0) r = (12.0 * dots[static_cast<std::size_t>(root)] - tpl.sum * sumH) / norm;
            const int d = std::abs(fit.distinct - tpl.tones);
            if (d == 0) r += 0.03;
            if (d == 1) r += 0.01;
            if (r > fit.best) {
                fit.best = r;
                fit.templateIndex = static_cast<int>(t);
                fit.root = root;
            }
        }
    }
    return fit;
}

// The estimate's rules, fed by the full fit: what every note-on must leave behind.
struct ReferenceEstimate {
    std::string detected, pending;
    int switches = 0;
    double score = 0.0;
    std::vector<std::string> log;

    void run(const std::vector<std::uint8_t>& notes) {
        const auto clear = [this](std::string line) {
            if (detected.empty()) return;
            log.push_back(std::move(line));
            detected.clear();
            pending.clear();
            score = 0.0;
            switches = 0;
        };
        if (notes.size() < 7) {
            clear("[SCALE] Cleared (too few notes: " + std::to_string(notes.size()) + ")");
            return;
        }
        const auto fit = fullFit(notes);
        if (!(fit.best > 0.4) || fit.templateIndex < 0) {
            clear("[SCALE] Cleared (low correlation)");
            return;
        }
        const std::string candidate =
            ChordData::noteNames()[static_cast<std::size_t>(fit.root)] + " " +
            EndpointChannelState::scaleTemplates()[static_cast<std::size_t>(fit.templateIndex)].name;
        if (!detected.empty()) {
            if (candidate == detected) {
                score = fit.best;
                switches = 0;
                pending.clear();
                return;
            }
            if (candidate != pending) {
                pending = candidate;
                switches = 1;
                return;
            }
            if (++switches < 3) return;
        }
        char r[32];
        std::snprintf(r, sizeof r, "%.3f", fit.best);
        log.push_back("[SCALE] " + candidate + " (r=" + r + ") notes=" + std::to_string(notes.size()) +
                      " pcs=" + std::to_string(fit.distinct));
        detected = candidate;
        score = fit.best;
        switches = 0;
        pending.clear();
    }
};

TEST(EndpointChannelStateScale, FitEqualsTheFullSumsToTheLastBit) {
    // Uniform notes, seven notes of anything, one to three pitch classes, one
    // note repeated. Equal to the bit, the fit keeps every tie as it fell.
    std::mt19937 random(105);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int round = 0; round < 6000; ++round) {
        std::vector<std::uint8_t> notes(static_cast<std::size_t>(pick(2, 24)));
        std::vector<int> pool;
        const int kind = round % 4;
        const int poolSize = kind == 1 ? 7 : kind == 2 ? pick(1, 3) : 1;
        for (int i = 0; i < poolSize; ++i) pool.push_back(pick(0, 127));
        for (auto& note : notes) {
            note = static_cast<std::uint8_t>(kind == 0 ? pick(0, 127)
                                                       : pool[static_cast<std::size_t>(pick(0, poolSize - 1))]);
        }
        const auto expected = fullFit(notes);
        const auto fit = EndpointChannelState::fitScale(notes);
        ASSERT_EQ(fit, expected) << "round " << round;
        ASSERT_EQ(std::memcmp(&fit.best, &expected.best, sizeof fit.best), 0) << "round " << round;
    }
}

TEST(EndpointChannelStateScale, EveryNoteOnLeavesTheEstimateTheFullFitGives) {
    // Streams that repeat a note, change one note among many, and have their
    // recent notes rewritten in place: a fit taken again must be the fit of
    // the notes as they are now. Three states take their notes in turn, as a
    // monitor's do: the second hears what the first sends (a destination
    // beside its source), the third plays on its own.
    LogCapture capture;
    SystemLog::setMinimumLevel(LogLevel::debug);
    std::mt19937 random(1050);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const std::vector<int> scale{60, 62, 64, 65, 67, 69, 71, 72};
    constexpr int kStates = 3;
    for (int stream = 0; stream < 40; ++stream) {
        std::vector<EndpointChannelState> states;
        for (int k = 0; k < kStates; ++k) states.emplace_back(DashboardKey{"Keys " + std::to_string(k), 0});
        std::array<ReferenceEstimate, kStates> reference;
        const std::size_t logStart = capture.lines().size();
        std::array<int, kStates> held{};
        held[0] = held[2] = scale[static_cast<std::size_t>(pick(0, 7))];
        for (int step = 0; step < 150; ++step) {
            for (int k = 0; k < kStates; ++k) {
                auto& state = states[static_cast<std::size_t>(k)];
                const int choice = k == 1 ? -1 : pick(0, 9);
                auto& note = held[static_cast<std::size_t>(k)];
                if (k == 1) {
                    note = held[0];
                    if (state.recentNotes != states[0].recentNotes && states[0].recentNotes.size() >= 7 &&
                        pick(0, 1) == 0) {
                        // In step again with its source after a rewrite of either.
                        state.recentNotes = states[0].recentNotes;
                        state.recentNotes.pop_back();
                    }
                } else if (choice < 4) {
                    // keep the note
                } else if (choice < 8) {
                    note = scale[static_cast<std::size_t>(pick(0, 7))] + 12 * pick(-1, 1) + (stream % 3 == 0 ? 1 : 0);
                } else if (choice == 8) {
                    note = pick(0, 127);
                } else if (!state.recentNotes.empty()) {
                    // Rewritten in place, length kept.
                    state.recentNotes[static_cast<std::size_t>(pick(
                        0, static_cast<int>(state.recentNotes.size()) - 1))] = static_cast<std::uint8_t>(pick(0, 127));
                    if (pick(0, 3) == 0) state.recentNotes.resize(static_cast<std::size_t>(pick(0, 24)));
                }
                state.processVoice(0x90, static_cast<std::uint8_t>(note), 100, -1);
                state.processVoice(0x80, static_cast<std::uint8_t>(note), 0, -1);
                auto& ref = reference[static_cast<std::size_t>(k)];
                ref.run(state.recentNotes);
                const std::string where = "stream " + std::to_string(stream) + " step " + std::to_string(step) +
                                          " state " + std::to_string(k);
                ASSERT_EQ(state.detectedScale, ref.detected) << where;
                ASSERT_EQ(state.pendingScale, ref.pending) << where;
                ASSERT_EQ(state.switchCount, ref.switches) << where;
                ASSERT_EQ(state.currentScaleScore, ref.score) << where;
                if (state.recentNotes.size() >= 7) {
                    ASSERT_EQ(state.scaleHistogram, fullFit(state.recentNotes).histogram) << where;
                }
            }
        }
        std::vector<std::string> logged;
        std::vector<std::string> expected;
        const auto lines = capture.lines();
        for (std::size_t i = logStart; i < lines.size(); ++i) {
            if (lines[i].category == "Dashboard") logged.push_back(lines[i].message);
        }
        // Each state's lines in its own order; the states' lines interleave.
        for (int k = 0; k < kStates; ++k) {
            const auto& own = reference[static_cast<std::size_t>(k)].log;
            expected.insert(expected.end(), own.begin(), own.end());
        }
        std::sort(logged.begin(), logged.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(logged, expected) << "stream " << stream;
    }
    SystemLog::setMinimumLevel(LogLevel::info);
}

TEST(DashboardKey, IdLabelsAndOrder) {
    EXPECT_EQ((DashboardKey{"Keys", 3}).id(), "Keys:3");
    EXPECT_EQ((DashboardKey{"Keys", -1}).displayLabel(), "Keys / MPE");
    EXPECT_EQ((DashboardKey{"Keys", 0}).displayLabel(), "Keys / CH 1");
    EXPECT_EQ((DashboardKey{"Keys", 15}).displayLabel(), "Keys / CH 16");

    std::vector<DashboardKey> keys{{"b", 0}, {"a", 2}, {"\xC3\xA9", 0}, {"a", -1}, {"B", 5}, {"z", 1}};
    std::sort(keys.begin(), keys.end());
    // Case-sensitive code-point order: "B" < "a" < "b" < "z" < "é".
    const std::vector<DashboardKey> expected{{"B", 5}, {"a", -1}, {"a", 2}, {"b", 0}, {"z", 1}, {"\xC3\xA9", 0}};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(std::hash<DashboardKey>{}({"a", 2}), std::hash<DashboardKey>{}({"a", 2}));

    // Names compare after NFC: "Café" spelt with a combining accent (e, U+0301)
    // sorts where the composed "Café" does, after "Cafz" and then by channel,
    // not before "Cafz" as its raw bytes would; and the two spellings are one key.
    const DashboardKey composed{"Caf\xC3\xA9", 2}, decomposed{"Cafe\xCC\x81", 1};
    std::vector<DashboardKey> cafes{{"Cafz", 0}, composed, decomposed, {"Cafe", 9}};
    std::sort(cafes.begin(), cafes.end());
    EXPECT_EQ(cafes, (std::vector<DashboardKey>{{"Cafe", 9}, {"Cafz", 0}, decomposed, composed}));
    EXPECT_EQ(cafes[2].endpointName, decomposed.endpointName);
    EXPECT_EQ((DashboardKey{"Caf\xC3\xA9", 1}), decomposed);
    EXPECT_EQ(std::hash<DashboardKey>{}({"Caf\xC3\xA9", 1}), std::hash<DashboardKey>{}(decomposed));
    EXPECT_LT(decomposed, composed);

    // Names that are not UTF-8 (Latin-1 bytes) stay as many keys as they are
    // names, sorted by their bytes after every well-formed name.
    const DashboardKey e9{"Caf\xE9", 0}, e8{"Caf\xE8", 0}, lone{"\xFF", 0};
    EXPECT_NE(e9, e8);
    EXPECT_EQ(e9, (DashboardKey{"Caf\xE9", 0}));
    EXPECT_NE(std::hash<DashboardKey>{}(e9), std::hash<DashboardKey>{}(e8));
    std::vector<DashboardKey> mixed{lone, e9, {"\xEF\xBF\xBD", 0}, e8, composed};
    std::sort(mixed.begin(), mixed.end());
    EXPECT_EQ(mixed, (std::vector<DashboardKey>{composed, {"\xEF\xBF\xBD", 0}, e8, e9, lone}));
}

TEST_F(EndpointChannelStateTest, ScaleEstimateFromSevenNoteOns) {
    struct Case {
        std::vector<int> notes;
        std::string scale;
    };
    const std::vector<Case> cases{
        {{60, 62, 64, 65, 67, 69, 71}, "C Major"},
        {{57, 59, 60, 62, 64, 65, 67}, "A Minor"},
    };
    for (const auto& c : cases) {
        EndpointChannelState s{DashboardKey{"Keys", 0}};
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            s.processVoice(0x90, static_cast<std::uint8_t>(c.notes[i]), 90, -1);
            // Six notes never yield a scale.
            if (i < 6) {
                EXPECT_EQ(s.detectedScale, "") << c.scale;
            }
        }
        EXPECT_EQ(s.detectedScale, c.scale);
        EXPECT_GT(s.currentScaleScore, 0.4);
        EXPECT_FALSE(s.scaleDirty);
        EXPECT_FALSE(s.chordDirty);
    }
}

TEST_F(EndpointChannelStateTest, AcceptedScaleNeedsThreeConsecutiveProposalsToSwitch) {
    LogCapture capture;
    SystemLog::setMinimumLevel(LogLevel::debug);
    playScale({60, 62, 64, 65, 67, 69, 71});
    ASSERT_EQ(state.detectedScale, "C Major");
    EXPECT_TRUE(capture.contains("[SCALE] C Major (r="));

    // 24 recent notes of F# whole-tone material push the estimate elsewhere;
    // count the run of differing proposals before it switches.
    const std::vector<int> other{66, 68, 70, 72, 74, 76};
    std::string lastPending;
    int proposals = 0;
    for (int round = 0; round < 8 && state.detectedScale == "C Major"; ++round) {
        for (int n : other) {
            noteOn(n);
            if (state.detectedScale != "C Major") break;
            if (!state.pendingScale.empty()) {
                EXPECT_EQ(state.switchCount, state.pendingScale == lastPending ? proposals + 1 : 1);
                proposals = state.switchCount;
                lastPending = state.pendingScale;
            } else {
                proposals = 0;
            }
            noteOff(n);
        }
    }
    EXPECT_NE(state.detectedScale, "C Major");
    EXPECT_EQ(state.detectedScale, lastPending);
    EXPECT_EQ(proposals, 2);  // the third consecutive proposal switched
    EXPECT_EQ(state.switchCount, 0);
    EXPECT_EQ(state.pendingScale, "");
    SystemLog::setMinimumLevel(LogLevel::info);
}

TEST_F(EndpointChannelStateTest, ConfirmationDropsPendingAndAnotherCandidateRestartsCount) {
    // Drive the switch rule directly through the fields it reads.
    playScale({60, 62, 64, 65, 67, 69, 71});
    ASSERT_EQ(state.detectedScale, "C Major");
    state.detectedScale = "G Major";  // pretend a different estimate was accepted
    state.pendingScale = "D Dorian";
    state.switchCount = 2;
    noteOn(60);  // proposes C Major, a third candidate
    EXPECT_EQ(state.detectedScale, "G Major");
    EXPECT_EQ(state.pendingScale, "C Major");
    EXPECT_EQ(state.switchCount, 1);

    state.detectedScale = "C Major";  // now the proposal equals the accepted one
    noteOn(60);
    EXPECT_EQ(state.pendingScale, "");
    EXPECT_EQ(state.switchCount, 0);
}

TEST_F(EndpointChannelStateTest, TooFewNotesClearTheEstimate) {
    playScale({60, 62, 64, 65, 67, 69, 71});
    ASSERT_FALSE(state.detectedScale.empty());
    state.recentNotes.resize(5);
    noteOn(60);  // six recent notes
    EXPECT_EQ(state.detectedScale, "");
    EXPECT_EQ(state.currentScaleScore, 0.0);
}

TEST_F(EndpointChannelStateTest, OctaveBookkeepingOnRelease) {
    noteOn(48);  // octave 4
    noteOn(60);  // octave 5
    noteOn(72);  // octave 6
    auto& c = state.pitchClasses[0];
    EXPECT_EQ(c.heldOctaves, (std::set<int>{4, 5, 6}));
    noteOff(72, 40);
    EXPECT_EQ(c.releaseTime, 0u);  // still held in other octaves
    noteOff(48);
    EXPECT_EQ(c.releaseTime, 0u);
    EXPECT_EQ(c.maxVelocity, 100);
    time.advance(0.5);
    state.processVoice(0x90, 60, 0, -1);  // velocity 0 is a note-off with release velocity 0
    EXPECT_EQ(c.releaseOctaves, (std::vector<int>{5}));
    EXPECT_EQ(c.releaseTime, clock::hostTimeNow());
    EXPECT_EQ(c.releaseVelocity, 0);
    EXPECT_EQ(c.maxVelocity, 0);
    EXPECT_FALSE(c.isActive());

    // A note-off for a silent pitch class still records a release.
    noteOff(62, 77);
    EXPECT_TRUE(state.pitchClasses[2].releaseOctaves.empty());
    EXPECT_EQ(state.pitchClasses[2].releaseVelocity, 77);
}

TEST_F(EndpointChannelStateTest, ChordFromHeldNotes) {
    noteOn(60);
    EXPECT_EQ(state.detectedChord, "");
    noteOn(64);
    noteOn(67);
    EXPECT_EQ(state.detectedChord, "C");
    noteOff(64);
    noteOff(67);
    noteOn(61);
    noteOn(62);  // C C# D: no chord, names joined
    EXPECT_EQ(state.detectedChord, "C C# D");
}

TEST_F(EndpointChannelStateTest, ControllerSlotsReplaceLeastRecentlyActive) {
    const std::vector<int> ccs{1, 64, 74, 7, 10, 11, 71, 91};
    for (int n : ccs) {
        cc(n, 10);
        time.advance(0.01);
    }
    cc(1, 20);  // refresh controller 1: slot 1 is now slot 0's newest
    time.advance(0.01);
    cc(93, 5);  // ninth: takes the least recently active slot (64's) with colour 1
    std::vector<int> numbers;
    std::vector<int> colours;
    for (const auto& s : state.ccSlots) {
        numbers.push_back(s.ccNumber);
        colours.push_back(s.colorIndex);
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 93, 74, 7, 10, 11, 71, 91}));
    EXPECT_EQ(colours, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0}));
    cc(94, 5);  // tenth: takes 74's slot with colour 2
    EXPECT_EQ(state.ccSlots[2].ccNumber, 94);
    EXPECT_EQ(state.ccSlots[2].colorIndex, 2);
    EXPECT_EQ(state.ccSlotHistory[2].size(), 1u);
    EXPECT_TRUE(state.sustainOn == false);
    EXPECT_EQ(state.modWheel, 20);
    EXPECT_EQ(state.ccSlots[0].value, 20);
    EXPECT_EQ(state.ccSlotHistory[0].size(), 2u);
}

TEST_F(EndpointChannelStateTest, StuckNotesReleasedAfterFifteenSeconds) {
    noteOn(60);
    noteOn(64);
    time.advance(10);
    noteOn(67);
    time.advance(5.5);  // C and E are 15.5 s old, G 5.5 s
    state.releaseStuckNotes();
    EXPECT_FALSE(state.pitchClasses[0].isActive());
    EXPECT_FALSE(state.pitchClasses[4].isActive());
    EXPECT_TRUE(state.pitchClasses[7].isActive());
    EXPECT_EQ(state.pitchClasses[0].releaseTime, clock::hostTimeNow());
    EXPECT_TRUE(state.pitchClasses[0].releaseOctaves.empty());  // kept from before
    EXPECT_EQ(state.detectedChord, "");
    EXPECT_FALSE(state.chordDirty);
}

TEST_F(EndpointChannelStateTest, HistoriesKeepFiveSecondsButAlwaysTheNewest) {
    state.processVoice(0xE0, 0, 64, -1);
    EXPECT_EQ(state.pitchBend, 0);
    ASSERT_EQ(state.pitchBendHistory.size(), 1u);
    EXPECT_DOUBLE_EQ(state.pitchBendHistory[0].value, 8192.0 / 16383.0);
    time.advance(60);
    state.releaseStuckNotes();
    EXPECT_EQ(state.pitchBendHistory.size(), 1u);  // one old sample stays until another arrives
    state.processVoice(0xE0, 127, 127, -1);
    EXPECT_EQ(state.pitchBend, 8191);
    EXPECT_EQ(state.pitchBendHistory.size(), 1u);
    for (int i = 0; i < 300; ++i) state.processVoice(0xD0, static_cast<std::uint8_t>(i % 128), 0, -1);
    EXPECT_EQ(state.channelPressureHistory.size(), EndpointChannelState::maxSamples);
    EXPECT_EQ(state.chartGeneration, 302u);
}

TEST_F(EndpointChannelStateTest, PerNoteExpressionOnlyInMPEContext) {
    state.isMPE = true;
    noteOn(60, 100, 3);
    state.processVoice(0xE3, 0, 96, 3);  // +4096
    state.processVoice(0xD3, 80, 0, 3);
    state.processVoice(0xB3, 74, 50, 3);
    const auto& c = state.pitchClasses[0];
    EXPECT_EQ(c.noteExpression.at(60), (EndpointChannelState::NoteExpression{4096, 80, 50}));
    EXPECT_EQ(c.avgBend(), 4096);
    EXPECT_EQ(c.maxPressure(), 80);
    EXPECT_EQ(c.maxSlide(), 50);

    // A member channel without a sounding note changes only the channel values.
    state.processVoice(0xE5, 0, 0, 5);
    EXPECT_EQ(state.pitchBend, -8192);
    EXPECT_EQ(c.noteExpression.size(), 1u);

    noteOff(60, 0, 3);
    EXPECT_TRUE(state.mpeChannelNote.empty());
    EXPECT_TRUE(c.noteExpression.empty());
}

TEST_F(EndpointChannelStateTest, ActivityStaysAfterFirstRelease) {
    EXPECT_FALSE(state.hasActivity());
    state.processVoice(0xC0, 5, 0, -1);  // program change has no effect
    EXPECT_FALSE(state.hasActivity());
    noteOn(60);
    noteOff(60);
    EXPECT_TRUE(state.hasActivity());
}

}  // namespace
}  // namespace qv
