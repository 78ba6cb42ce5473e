#include "Quorvane/processors/sequencers/LooperMidiFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace smf = ProcessorLooperMIDIFile;
using Bytes = std::vector<std::uint8_t>;

// The meta event that opens a written track with the loop's length.
Bytes lengthMeta(std::uint32_t length) {
    return {0x00,
            0xFF,
            0x7F,
            0x08,
            0x7D,
            'Q',
            'V',
            'L',
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

// The written track after its length meta event.
Bytes trackData(const Bytes& file) {
    Bytes track(file.begin() + 22, file.end());
    if (track.size() >= 12 && track[1] == 0xFF && track[2] == 0x7F) track.erase(track.begin(), track.begin() + 12);
    return track;
}

// A format-0 file with the given division around raw track bytes.
Bytes fileWith(const Bytes& track, std::uint16_t division = 24) {
    const auto n = static_cast<std::uint32_t>(track.size());
    const std::uint8_t header[] = {'M',
                                   'T',
                                   'h',
                                   'd',
                                   0,
                                   0,
                                   0,
                                   6,
                                   0,
                                   0,
                                   0,
                                   1,
                                   static_cast<std::uint8_t>(division >> 8),
                                   static_cast<std::uint8_t>(division),
                                   'M',
                                   'T',
                                   'r',
                                   'k',
                                   static_cast<std::uint8_t>(n >> 24),
                                   static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
    Bytes f(sizeof header + track.size());
    std::copy(std::begin(header), std::end(header), f.begin());
    std::copy(track.begin(), track.end(), f.begin() + sizeof header);
    return f;
}

TEST(LooperMidiFile, WritesTheHeaderAndAnEmptyLoopAsItsEndOfTrack) {
    const Bytes file = smf::write({}, {}, 96);
    EXPECT_EQ(file.size(), 38u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 22),
              (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 24, 'M', 'T', 'r', 'k', 0, 0, 0, 16}));
    EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 34), lengthMeta(96));
    EXPECT_EQ(trackData(file), (Bytes{0x60, 0xFF, 0x2F, 0x00}));
    const auto back = smf::read(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (smf::Loop{{}, {}, 96}));
}

TEST(LooperMidiFile, WritesNotesAsOnOffPairsAndRawEventsAfterNotesOfTheSameTick) {
    const ProcessorNoteEvent note{0, 60, 100, 0, 24};
    EXPECT_EQ(trackData(smf::write(std::vector{note}, {}, 96)),
              (Bytes{0x00, 0x90, 0x3C, 0x64, 0x18, 0x80, 0x3C, 0x00, 0x48, 0xFF, 0x2F, 0x00}));

    // A note that wraps past the loop end is written where it ends; the end
    // of track follows it at once.
    const ProcessorNoteEvent wrapping{90, 62, 80, 1, 10};
    const ProcessorRawEvent program{90, 0xC1, 5, 0, 2};
    EXPECT_EQ(trackData(smf::write(std::vector{wrapping}, std::vector{program}, 96)),
              (Bytes{0x5A, 0x91, 62, 80, 0x00, 0xC1, 5, 0x0A, 0x81, 62, 0, 0x00, 0xFF, 0x2F, 0x00}));

    // Stored values beyond the MIDI ranges still give valid messages.
    const ProcessorNoteEvent loud{0, 200, 255, 17, 1};
    EXPECT_EQ(trackData(smf::write(std::vector{loud}, {}, 1)),
              (Bytes{0x00, 0x91, 127, 127, 0x01, 0x81, 127, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
}

// Raw events come from stored loops: one whose status is not a channel
// status has no place in the track, and a stored size never outweighs the
// length the status gives.
TEST(LooperMidiFile, RawEventsWithoutAChannelStatusAreLeftOutAndLengthsFollowTheStatus) {
    const ProcessorRawEvent cc{0, 0xB2, 7, 90, 3};
    const Bytes plain = smf::write({}, std::vector{cc}, 96);
    for (std::uint8_t status : {0xF0, 0xF2, 0xF8, 0xFA, 0xFE, 0xFF, 0x3C}) {
        const std::vector<ProcessorRawEvent> raw{{0, status, 1, 2, 3}, cc, {10, status, 3, 0, 2}};
        EXPECT_EQ(smf::write({}, raw, 96), plain) << int(status);
    }
    const std::vector<ProcessorRawEvent> mislabelled{{0, 0xC3, 5, 9, 3}, {1, 0xB0, 64, 0, 2}};
    EXPECT_EQ(trackData(smf::write({}, mislabelled, 96)),
              (Bytes{0x00, 0xC3, 5, 0x01, 0xB0, 64, 0, 0x5F, 0xFF, 0x2F, 0x00}));
}

TEST(LooperMidiFile, VariableLengthQuantities) {
    struct Case {
        std::uint32_t value;
        Bytes bytes;
    };
    for (const Case& c : {Case{0, {0x00}}, Case{127, {0x7F}}, Case{128, {0x81, 0x00}}, Case{200, {0x81, 0x48}},
                          Case{16384, {0x81, 0x80, 0x00}}, Case{0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}}) {
        Bytes out;
        smf::writeVarLen(c.value, out);
        EXPECT_EQ(out, c.bytes) << c.value;
        EXPECT_EQ(smf::readVarLen(out, 0), (smf::VarLen{c.value, c.bytes.size()})) << c.value;
    }
    // Reading stops after four bytes and at the end of the input.
    EXPECT_EQ(smf::readVarLen(Bytes{0x81, 0x80}, 0).length, 2u);
    EXPECT_EQ(smf::readVarLen(Bytes{0x80, 0x80, 0x80, 0x80, 0x01}, 0).length, 4u);
    EXPECT_EQ(smf::readVarLen(Bytes{0x05}, 1).length, 0u);
}

TEST(LooperMidiFile, ReadingScalesOtherDivisionsToTwentyFourTicksAQuarter) {
    // Division 96: a delta of 2 becomes 1 (a half goes up), a delta of 1 becomes 0.
    const auto loop = smf::read(fileWith(
        {0x02, 0x90, 60, 100, 0x01, 0x91, 61, 100, 0x04, 0x80, 60, 0, 0x00, 0x81, 61, 0, 0x00, 0xFF, 0x2F, 0x00}, 96));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->events, (std::vector<ProcessorNoteEvent>{{1, 60, 100, 0, 1}, {1, 61, 100, 1, 1}}));
    EXPECT_EQ(loop->lengthInTicks, 96u);
    EXPECT_FALSE(smf::read(fileWith({0x00, 0xFF, 0x2F, 0x00}, 0)));  // division 0
}

TEST(LooperMidiFile, RefusesFilesThatDoNotStartWithATrackChunk) {
    Bytes other = fileWith({0x00, 0xFF, 0x2F, 0x00});
    other[14] = 'X';  // "XTrk" first, a real track after it
    const Bytes real = fileWith({0x00, 0x90, 60, 100, 0x18, 0x80, 60, 0});
    other.insert(other.end(), real.begin() + 14, real.end());
    EXPECT_FALSE(smf::read(other));
    EXPECT_FALSE(smf::read(Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0}));  // 13 bytes
    const Bytes empty = fileWith({});
    EXPECT_FALSE(smf::read(Bytes(empty.begin(), empty.begin() + 21)));  // chunk header cut
    Bytes hugeHeader = fileWith({});
    hugeHeader[4] = 0xFF;  // header length far beyond the data
    EXPECT_FALSE(smf::read(hugeHeader));
    EXPECT_TRUE(smf::read(fileWith({})));  // a track without data has no events
}

// A loop keeps its length, whole beats or not, also when a note held across
// its end is released past it; a file without the length (an older one, or
// one from elsewhere) rounds to whole bars of at least one.
TEST(LooperMidiFile, WrittenLoopsKeepTheirLengthAndOtherFilesRoundToWholeBars) {
    const struct {
        std::vector<ProcessorNoteEvent> notes;
        std::uint32_t length;
    } written[] = {
        {{{0, 60, 100, 0, 10}}, 72},
        {{}, 47},
        {{}, 143},
        {{}, 144},
        {{{0, 60, 100, 0, 24}}, 24},
        {{{24, 60, 100, 0, 24}}, 72},
        {{{100, 62, 90, 1, 30}}, 120},  // five beats, a note across the end
        {{{0, 60, 100, 0, 12}}, 144},
        {{}, 168},
        {{{90, 64, 80, 0, 60}}, 96},  // one bar, a note released half a bar past the end
    };
    for (const auto& c : written) {
        const auto back = smf::read(smf::write(c.notes, {}, c.length));
        ASSERT_TRUE(back) << c.length;
        EXPECT_EQ(back->lengthInTicks, c.length);
        EXPECT_EQ(back->events, c.notes) << c.length;
    }
    // No length to keep: whole bars as for any file without it.
    EXPECT_EQ(smf::read(smf::write({}, {}, 0))->lengthInTicks, 96u);

    // Files as earlier versions wrote them, without the length.
    const struct {
        Bytes track;
        std::uint32_t length;
    } older[] = {
        {{0x00, 0x90, 60, 100, 0x0A, 0x80, 60, 0, 0x3E, 0xFF, 0x2F, 0x00}, 96},  // 72 ticks
        {{0x2F, 0xFF, 0x2F, 0x00}, 96},                                          // 47
        {{0x81, 0x0F, 0xFF, 0x2F, 0x00}, 96},                                    // 143
        {{0x81, 0x10, 0xFF, 0x2F, 0x00}, 192},                                   // 144
        {{0x78, 0xFF, 0x2F, 0x00}, 96},                                          // 120: five beats
        {{0x5A, 0x90, 64, 80, 0x3C, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00}, 192},  // a note to 150
    };
    for (const auto& c : older) {
        const auto back = smf::read(fileWith(c.track));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->lengthInTicks, c.length);
    }
    // At another division the stated length scales like every delta.
    Bytes scaled = lengthMeta(480);
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) scaled.push_back(b);
    EXPECT_EQ(smf::read(fileWith(scaled, 96))->lengthInTicks, 120u);
    // A sequencer meta event of someone else is skipped.
    Bytes foreign = lengthMeta(120);
    foreign[4] = 0x41;
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) foreign.push_back(b);
    EXPECT_EQ(smf::read(fileWith(foreign))->lengthInTicks, 96u);
}

TEST(LooperMidiFile, RoundTripsNotesAndRawEvents) {
    const std::vector<ProcessorNoteEvent> notes{{0, 60, 100, 0, 24}, {24, 64, 90, 3, 12}, {180, 67, 1, 15, 30}};
    const std::vector<ProcessorRawEvent> raw{
        {6, 0xB0, 7, 100, 3}, {30, 0xC3, 9, 0, 2}, {50, 0xE0, 0, 64, 3}, {60, 0xD2, 33, 0, 2}, {70, 0xA1, 60, 12, 3}};
    const auto back = smf::read(smf::write(notes, raw, 192));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->events, notes);
    EXPECT_EQ(back->rawEvents, raw);
    EXPECT_EQ(back->lengthInTicks, 192u);
}

TEST(LooperMidiFile, GapsPastTwentyEightBitsAreBridgedAndReadBackWithTheSameNotes) {
    constexpr std::uint32_t k28 = 1u << 28;
    const std::vector<ProcessorNoteEvent> notes{
        {0, 60, 100, 0, 24}, {k28 + 24, 62, 90, 1, 10}, {3 * k28 + 7, 64, 80, 2, 1}, {0xFFFFFFF0u, 65, 70, 3, 15}};
    const std::vector<ProcessorRawEvent> raw{{2 * k28, 0xB0, 7, 100, 3}};
    const Bytes file = smf::write(notes, raw, 0xFFFFFFFFu);
    // Every delta of the track is a quantity of at most four bytes.
    for (std::size_t pos = 22; pos < file.size();) {
        const auto delta = smf::readVarLen(file, pos);
        ASSERT_TRUE(delta.length >= 1 && delta.length <= 4 && !(file[pos + delta.length - 1] & 0x80)) << pos;
        pos += delta.length;
        const std::uint8_t status = file[pos];
        pos += status == 0xFF ? 3 + file[pos + 2] : ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3);
    }
    const auto back = smf::read(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->events, notes);
    EXPECT_EQ(back->rawEvents, raw);
    // An empty loop of a long length is bridged the same way.
    const Bytes empty = smf::write({}, {}, 5 * k28);
    EXPECT_EQ(empty.size(), 22u + 12 + 5 * 7 + 1 + 3);
}

TEST(LooperMidiFile, RunningStatusAppliesAfterMetaAndSystemExclusiveEvents) {
    // After a meta event, data bytes take its status: 0x05 is read as a meta
    // type, so no note appears from "05 01 00".
    auto loop = smf::read(fileWith({0x00, 0x90, 60,   100,  0x00, 0xFF, 0x01, 0x00, 0x00, 0x05,
                                    0x01, 0x00, 0x18, 0x80, 60,   0x00, 0x00, 0xFF, 0x2F, 0x00}));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->events, (std::vector<ProcessorNoteEvent>{{0, 60, 100, 0, 24}}));
    // Plain running status between notes.
    loop = smf::read(fileWith({0x00, 0x90, 60, 100, 0x0C, 60, 0, 0x00, 62, 90, 0x0C, 62, 0}));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->events, (std::vector<ProcessorNoteEvent>{{0, 60, 100, 0, 12}, {12, 62, 90, 0, 12}}));
    // After a system exclusive message the skip applies again: "02 01 02" is a
    // second message of two bytes, then the note follows with its own status.
    loop = smf::read(fileWith({0x00, 0xF0, 0x01, 0xF7, 0x00, 0x02, 0x01, 0x02, 0x00, 0x90, 61, 1, 0x06, 0x80, 61, 0}));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->events, (std::vector<ProcessorNoteEvent>{{0, 61, 1, 0, 6}}));
}

TEST(LooperMidiFile, OpenNotesCloseAtTheFinalTickAndARepeatedNoteOnReplacesTheFirst) {
    const auto loop = smf::read(fileWith({0x00, 0x90, 60, 100, 0x0A, 0x90, 60, 50, 0x0A, 0x92, 70,   80,
                                          0x0A, 0x80, 60, 0,   0x0A, 0x81, 9,  9,  0x00, 0xFF, 0x2F, 0x00}));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->events, (std::vector<ProcessorNoteEvent>{{10, 60, 50, 0, 20}, {20, 70, 80, 2, 20}}));
}

TEST(LooperMidiFile, ADamagedTrackKeepsWhatCameBeforeAndNeverYieldsHighDataBytes) {
    // A status byte where the velocity belongs ends the walk.
    const auto loop = smf::read(fileWith({0x00, 0xB0, 7, 100, 0x00, 0x90, 60, 0x90, 0x00, 0x80, 60, 0}));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->rawEvents, (std::vector<ProcessorRawEvent>{{0, 0xB0, 7, 100, 3}}));
    EXPECT_TRUE(loop->events.empty());
    // A message cut by the end of the track is not added.
    const auto cut = smf::read(fileWith({0x00, 0x90, 60}));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->events.empty());
    // A huge skip length stays inside the data.
    EXPECT_TRUE(smf::read(fileWith({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01})));
}

// Every loop a reader returns is one the looper can play as valid MIDI.
void expectPlayable(const smf::Loop& loop) {
    // Whole bars unless the file states the loop's own length.
    EXPECT_GE(loop.lengthInTicks, 1u);
    for (const auto& e : loop.events) {
        ASSERT_LT(e.note, 0x80);
        ASSERT_GT(e.velocity, 0);
        ASSERT_LT(e.velocity, 0x80);
        ASSERT_LT(e.channel, 16);
        ASSERT_GE(e.duration, 1);
    }
    for (const auto& r : loop.rawEvents) {
        const int kind = r.b0 & 0xF0;
        ASSERT_TRUE(kind == 0xA0 || kind == 0xB0 || kind == 0xC0 || kind == 0xD0 || kind == 0xE0) << int(r.b0);
        ASSERT_LT(r.b1, 0x80);
        ASSERT_LT(r.b2, 0x80);
        ASSERT_TRUE(r.size == 2 || r.size == 3);
    }
}

TEST(LooperMidiFile, RandomlyDamagedFilesReadSafely) {
    std::vector<ProcessorNoteEvent> notes;
    std::vector<ProcessorRawEvent> raw;
    for (std::uint32_t i = 0; i < 40; ++i) {
        notes.push_back({i * 5, static_cast<std::uint8_t>(40 + i), static_cast<std::uint8_t>(1 + i * 3),
                         static_cast<std::uint8_t>(i % 16), static_cast<std::uint16_t>(1 + i * 7)});
        raw.push_back({i * 4, static_cast<std::uint8_t>(0xA0 + (i % 5) * 0x10 + i % 16), static_cast<std::uint8_t>(i),
                       static_cast<std::uint8_t>(127 - i), (i % 5 == 2 || i % 5 == 3) ? 2 : 3});
    }
    Bytes seed = smf::write(notes, raw, 384);
    // A track with meta, system exclusive and running status too.
    Bytes extra =
        fileWith({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0x90, 60,
                  100,  0x05, 62,   90,   0x81, 0x00, 0x80, 60,   0,    0x00, 62,   0,    0x00, 0xFF, 0x2F, 0x00},
                 480);
    std::mt19937 random(20261215);
    for (int round = 0; round < 4000; ++round) {
        Bytes data = (round % 2) ? seed : extra;
        const int mutations = 1 + static_cast<int>(random() % 8);
        for (int m = 0; m < mutations; ++m) {
            const std::size_t at = random() % data.size();
            switch (random() % 4) {
                case 0:
                    data[at] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    data[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                    break;
                case 2:
                    data.resize(std::max<std::size_t>(at, 1));
                    break;
                case 3:
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
            }
        }
        // Keep the header often enough that the track walk is reached.
        if (round % 3 != 0 && data.size() >= 22) std::copy(seed.begin(), seed.begin() + 14, data.begin());
        // Read from an exact-size heap copy, so any read past the end trips the sanitizer.
        const auto exact = std::make_unique<std::uint8_t[]>(data.size());
        std::copy(data.begin(), data.end(), exact.get());
        if (const auto loop = smf::read(std::span<const std::uint8_t>(exact.get(), data.size()))) {
            expectPlayable(*loop);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// --- an independent reader ---------------------------------------------------------------

// Runs a fixed program with fixed arguments, without a shell; the exit status.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* kMidoScript = R"(import sys, mido
m = mido.MidiFile(sys.argv[1])
assert m.type == 0 and len(m.tracks) == 1 and m.ticks_per_beat == 24
lines, t = [], 0
for msg in m.tracks[0]:
    t += msg.time
    if msg.type in ('note_on', 'note_off'):
        lines.append('%s %d %d %d %d' % (msg.type, t, msg.channel, msg.note, msg.velocity))
    elif msg.type == 'control_change':
        lines.append('cc %d %d %d %d' % (t, msg.channel, msg.control, msg.value))
    elif msg.type == 'program_change':
        lines.append('program %d %d %d' % (t, msg.channel, msg.program))
    elif not msg.is_meta:
        lines.append('other %s %d' % (msg.type, t))
    elif msg.type == 'end_of_track':
        lines.append('end %d' % t)
open(sys.argv[2], 'w').write('\n'.join(lines) + '\n')
)";

TEST(LooperMidiFile, FilesWrittenAreReadBackByMido) {
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (runProgram({candidate, "-c", "import mido"}) == 0) {
            python = candidate;
            break;
        }
    if (python.empty()) GTEST_SKIP() << "python3 with mido is not available";

    char dir[] = "/tmp/qv-looper-smf-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/loop.mid", out = std::string(dir) + "/notes.txt";
    const std::vector<ProcessorNoteEvent> notes{{0, 60, 100, 0, 24}, {12, 64, 80, 9, 6}, {90, 67, 70, 2, 12}};
    // A clock and a song position stored among the raw events are left out;
    // a program change stored with three bytes is written with its two.
    const std::vector<ProcessorRawEvent> raw{
        {48, 0xB1, 74, 33, 3}, {50, 0xF8, 0, 0, 2}, {60, 0xF2, 3, 4, 3}, {70, 0xC3, 5, 9, 3}};
    const Bytes file = smf::write(notes, raw, 96);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    EXPECT_EQ(runProgram({python, "-c", kMidoScript, in, out}), 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(text.str(),
              "note_on 0 0 60 100\n"
              "note_on 12 9 64 80\n"
              "note_off 18 9 64 0\n"
              "note_off 24 0 60 0\n"
              "cc 48 1 74 33\n"
              "program 70 3 5\n"
              "note_on 90 2 67 70\n"
              "note_off 102 2 67 0\n"
              "end 102\n");
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace qv
