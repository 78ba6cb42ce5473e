#include "Quorvane/processors/sequencers/MidiGeneratorFileReaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/log/SystemLog.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

Bytes bigEndian(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    append(b, {static_cast<std::uint8_t>(format >> 8), static_cast<std::uint8_t>(format),
               static_cast<std::uint8_t>(tracks >> 8), static_cast<std::uint8_t>(tracks),
               static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
    return b;
}

Bytes chunk(const char* id, const Bytes& data) {
    Bytes b(id, id + 4);
    append(b, bigEndian(static_cast<std::uint32_t>(data.size())));
    append(b, data);
    return b;
}

Bytes midiFile(const Bytes& track, std::uint16_t division = 96) {
    Bytes file = header(0, 1, division);
    append(file, chunk("MTrk", track));
    return file;
}

const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

std::vector<std::int64_t> delays(const std::vector<GeneratorFileEvent>& events) {
    std::vector<std::int64_t> d;
    for (const auto& e : events) d.push_back(e.delayMs);
    return d;
}

TEST(MidiGeneratorFileReaders, TicksBecomeMillisecondsAtTheTempoInForceEachPieceTruncated) {
    // No tempo: 120 BPM. 96 ticks at division 96 wait 500 ms; 1 tick 5.208 ms -> 5.
    Bytes plain{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x01, 0x90, 62, 100};
    append(plain, kEndOfTrack);
    const auto a = parseStandardMIDIFile(midiFile(plain));
    EXPECT_EQ(a, (std::vector<GeneratorFileEvent>{{0, {0x90, 60, 100}}, {500, {0x80, 60, 0}}, {5, {0x90, 62, 100}}}));

    // 250000 us per quarter from tick 48: 48 ticks at 500 ms + 48 at 250 ms.
    Bytes change{0x00, 0x90, 60, 100, 0x30, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x30, 0x80, 60, 0, 0x60, 0x90, 61, 1};
    append(change, kEndOfTrack);
    EXPECT_EQ(delays(parseStandardMIDIFile(midiFile(change))), (std::vector<std::int64_t>{0, 375, 250}));

    // A tempo event whose length is not 3 is ignored; the later pair at an
    // equal tick wins.
    Bytes odd{0x00, 0xFF, 0x51, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0,
              0x90, 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0x90, 60,   100};
    EXPECT_EQ(delays(parseStandardMIDIFile(midiFile(odd))), (std::vector<std::int64_t>{1000}));
}

TEST(MidiGeneratorFileReaders, RunningStatusChannelMessagesAndSystemExclusive) {
    Bytes track{0x00, 0x90, 0x3C, 0x64, 0x10, 0x40, 0x64,  // running status
                0x00, 0xC2, 0x05, 0x00, 0xD3, 0x40,        // two-byte kinds
                0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7,  // whole message
                0x00, 0xF7, 0x02, 0x01, 0x02,              // continuation: skipped
                0x00, 0xB0, 0x07, 0x64};                   // running status survives the above
    const auto events = parseStandardMIDIFile(midiFile(track));
    std::vector<Bytes> bytes;
    for (const auto& e : events) bytes.push_back(e.bytes);
    EXPECT_EQ(bytes, (std::vector<Bytes>{{0x90, 0x3C, 0x64},
                                         {0x90, 0x40, 0x64},
                                         {0xC2, 0x05},
                                         {0xD3, 0x40},
                                         {0xF0, 0x7E, 0x7F, 0x09, 0xF7},
                                         {0xB0, 0x07, 0x64}}));
}

TEST(MidiGeneratorFileReaders, MalformedInputGivesAnEmptyOrShortenedListWithoutHighDataBytes) {
    const Bytes note{0x00, 0x90, 60, 100};
    // Format 1 whose first track holds only meta events: later tracks are not read.
    Bytes format1 = header(1, 2, 96);
    append(format1, chunk("MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x03, 0x01, 'x', 0x00, 0xFF,
                                   0x2F, 0x00}));
    append(format1, chunk("MTrk", note));
    EXPECT_TRUE(parseStandardMIDIFile(format1).empty());

    Bytes vendor = header(0, 1, 96);
    append(vendor, chunk("XFIH", {1, 2, 3}));
    append(vendor, chunk("MTrk", note));
    EXPECT_TRUE(parseStandardMIDIFile(vendor).empty());

    Bytes noHeader = midiFile(note);
    noHeader[1] = 'X';
    EXPECT_TRUE(parseStandardMIDIFile(noHeader).empty());
    EXPECT_TRUE(parseStandardMIDIFile(midiFile(note, 0)).empty());
    EXPECT_TRUE(parseStandardMIDIFile(Bytes(14, 0)).empty());
    Bytes hugeHeader = midiFile(note);
    hugeHeader[4] = 0xFF;  // header length far past the file
    EXPECT_TRUE(parseStandardMIDIFile(hugeHeader).empty());

    // A track length past the end of the file is cut there; a message cut
    // short ends the list, keeping what came before.
    Bytes cut = header(0, 1, 96);
    append(cut, {'M', 'T', 'r', 'k', 0x00, 0x10, 0x00, 0x00, 0x00, 0x90, 60, 100, 0x00, 0x80, 60});
    EXPECT_EQ(parseStandardMIDIFile(cut), (std::vector<GeneratorFileEvent>{{0, {0x90, 60, 100}}}));

    // A data byte before any status is skipped, never sent as a message
    // starting 0x00; a status byte where data belong drops that message.
    const Bytes stray{0x00, 0x3C, 0x00, 0x90, 61,   100,  0x00, 0x92, 0x85, 0x10,
                      0x00, 0xF0, 0x02, 0x90, 0xF7, 0x00, 0x80, 61,   0};
    const auto events = parseStandardMIDIFile(midiFile(stray));
    std::vector<Bytes> bytes;
    for (const auto& e : events) bytes.push_back(e.bytes);
    EXPECT_EQ(bytes, (std::vector<Bytes>{{0x90, 61, 100}, {0x80, 61, 0}}));
}

TEST(MidiGeneratorFileReaders, SystemExclusiveFileSplitsIntoMessages) {
    EXPECT_EQ(parseSysExFile(Bytes{0x00, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0xF0, 0x43, 0x10}),
              (std::vector<GeneratorFileEvent>{{0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}, {0, {0xF0, 0x43, 0x10}}}));
    // A status byte inside a message ends it there; an 0xF0 starts the next.
    EXPECT_EQ(parseSysExFile(Bytes{0xF0, 0x01, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0x90, 0x04, 0xF7}),
              (std::vector<GeneratorFileEvent>{{0, {0xF0, 0x01}}, {0, {0xF0, 0x02, 0xF7}}, {0, {0xF0, 0x03}}}));
    EXPECT_TRUE(parseSysExFile(Bytes{0x01, 0xF7, 0x90}).empty());
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qv-generator-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        for (const auto& f : files_) ::unlink(f.c_str());
        ::rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

TEST(MidiGeneratorFileReaders, ReadsRegularFilesAndRefusesFifosDevicesAndOversizedFilesWithADiagnostic) {
    TempDir dir;
    const auto good = dir.file("good.syx");
    ASSERT_TRUE(paths::writeFileAtomically(good, Bytes{0xF0, 0x01, 0xF7}));
    EXPECT_EQ(loadFileEvents(kGeneratorSourceSysExFile, good),
              (std::vector<GeneratorFileEvent>{{0, {0xF0, 0x01, 0xF7}}}));
    Bytes track{0x00, 0x90, 60, 100};
    const auto midi = dir.file("good.mid");
    ASSERT_TRUE(paths::writeFileAtomically(midi, midiFile(track)));
    EXPECT_EQ(loadFileEvents(kGeneratorSourceMIDIFile, midi).size(), 1u);
    EXPECT_TRUE(loadFileEvents(kGeneratorSourceSteps, midi).empty());
    EXPECT_TRUE(loadFileEvents(kGeneratorSourceMIDIFile, "").empty());

    const auto fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = dir.file("big.mid");
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sparse: the header is real, the rest a hole past the cap.
        const auto head = midiFile(track);
        ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kGeneratorFileMaxBytes) + 1), 0);
        ::close(fd);
    }
    for (const auto& path : {fifo, std::string("/dev/zero"), big, dir.file("missing.mid")}) {
        SCOPED_TRACE(path);
        LogCapture capture;
        // Returns at once: the FIFO has no writer, /dev/zero never ends.
        EXPECT_TRUE(loadFileEvents(kGeneratorSourceMIDIFile, path).empty());
        EXPECT_TRUE(loadFileEvents(kGeneratorSourceSysExFile, path).empty());
        EXPECT_TRUE(capture.contains(path));
    }
}

TEST(MidiGeneratorFileReaders, AFileOfMoreEventsThanTheCapPlaysNothingAndSaysWhy) {
    // Two bytes an event under running status: a file at the size cap
    // would otherwise become millions of events.
    const auto denseTrack = [](std::size_t events) {
        Bytes track(2 * events + 1, 0x00);
        track[1] = 0xC0;
        for (std::size_t i = 4; i < track.size(); i += 2) track[i] = 0x05;
        return track;
    };
    std::string error;
    EXPECT_EQ(parseStandardMIDIFile(midiFile(denseTrack(kGeneratorFileMaxEvents)), &error).size(),
              kGeneratorFileMaxEvents);
    EXPECT_EQ(error, "");
    const Bytes atSizeCap = midiFile(denseTrack((kGeneratorFileMaxBytes - 30) / 2));
    ASSERT_LE(atSizeCap.size(), kGeneratorFileMaxBytes);
    EXPECT_TRUE(parseStandardMIDIFile(atSizeCap, &error).empty());
    EXPECT_EQ(error, "the file holds more than 500000 events");
    // Tempo changes take memory as events do.
    const Bytes tempo{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    Bytes tempos;
    tempos.reserve(tempo.size() * (kGeneratorFileMaxEvents + 1));
    for (std::size_t i = 0; i <= kGeneratorFileMaxEvents; ++i) append(tempos, tempo);
    error.clear();
    EXPECT_TRUE(parseStandardMIDIFile(midiFile(tempos), &error).empty());
    EXPECT_FALSE(error.empty());

    // A system-exclusive file of lone starts: one event a byte, read here
    // from a file at the size cap.
    error.clear();
    EXPECT_EQ(parseSysExFile(Bytes(kGeneratorFileMaxEvents, 0xF0), &error).size(), kGeneratorFileMaxEvents);
    EXPECT_EQ(error, "");

    TempDir dir;
    const auto path = dir.file("dense.syx");
    ASSERT_TRUE(paths::writeFileAtomically(path, Bytes(kGeneratorFileMaxBytes, 0xF0)));
    LogCapture capture;
    EXPECT_TRUE(loadFileEvents(kGeneratorSourceSysExFile, path).empty());
    EXPECT_TRUE(capture.contains("more than 500000 events"));
}

}  // namespace
}  // namespace qv
