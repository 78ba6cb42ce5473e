/*
 * Checks the log by comparing exact bytes: a test makes record calls, moves a fake wall clock or
 * host clock, then reads the 524,288-byte image from memory or from the file. A call puts its
 * record in a pending ring; the log's queue later appends it to the image, where it gets its time
 * delta, and a host-clock timer writes the image to disk. Because the stamp is taken at the
 * append, tests drain the queue before they move the wall clock. The later tests record from
 * several threads, hold the queue still, or defer wake-ups to check order, drops and timer
 * behaviour.
 */
#include "Quorvane/midi/DiagnosticLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "Quorvane/midi/DiagnosticWakeups.h"
#include "platform/clock/HostClock.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Record = std::array<std::uint8_t, 8>;

// In hex this is 0x29B92700, the four big-endian bytes the tests expect at offset 8 of a new
// image's header.
constexpr double kEpoch = 700'000'000;  // seconds since 2001, where the tests start the wall clock

// Gives each test its own folder and clock. Logs are locals of the test body, so they are
// destroyed before TearDown removes the folder and before clock_ goes away.
class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qv-diag-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "diag.qvdg").string();
        // Must precede the creation of a log, since a new image takes its epoch from the wall
        // clock at that moment.
        setWall(0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Wall clock at `seconds` after the test epoch; the host clock (and so the
    // flush timer) does not move.
    void setWall(double seconds) { clock_.setWallClock(clock::kReferenceDateOffset + kEpoch + seconds); }
    // Drains first: a due timer runs before blocks already waiting on the queue.
    void advanceHost(DiagnosticLog& log, double seconds) {
        drain(log);
        clock_.advanceSeconds(seconds);
        // A due timer goes ahead of waiting blocks, so when this empty block returns, the flush or
        // drain that the advance made due has finished.
        log.queue().sync([] {});
    }
    // Waits until the blocks submitted earlier have run. It does not itself take in records whose
    // wake-up was deferred; those stay in the ring until the drain timer fires.
    static void drain(DiagnosticLog& log) {
        log.queue().sync([] {});
    }
    // The caller must keep offset + 8 within the image; nothing is checked here.
    static Record recordAt(const Bytes& image, std::size_t offset) {
        Record r{};
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), 8, r.begin());
        return r;
    }
    // A failed read gives an empty vector, so assert the size before indexing the result. The
    // limit of 1 << 20 is twice the image size, which leaves room to notice a file that is too
    // long.
    Bytes fileBytes() const { return paths::readFile(path_, 1 << 20).valueOr({}); }
    // A failed ASSERT in a helper returns from the helper alone; the calling test carries on,
    // already marked as failed.
    void writeFile(const Bytes& b) const { ASSERT_TRUE(paths::writeFileAtomically(path_, std::span(b))); }

    clock::TestClock clock_;
    fs::path dir_;
    std::string path_;
};

// A record is one kind byte, a two-byte big-endian delta in seconds since the previous record, and
// five payload bytes. The four records here have deltas 0, 5, 70,000 and a negative one; the last
// two are both stored as 0xFFFF.
TEST_F(DiagnosticLogTest, FirstFlushThirtySecondsAfterCreationWritesTheWholeImage) {
    DiagnosticLog log(path_);
    log.logGraphBegin(3);
    // Without this the record could still be pending when the clock moves and would be stamped
    // with 5 instead of 0.
    drain(log);
    setWall(5);
    log.logNRPNFlush(16, true);
    drain(log);
    setWall(5 + 70'000);  // gap beyond the 16-bit delta
    log.logNodeExit(1, 0x90, 60, 100);
    drain(log);
    setWall(4);  // clock set back
    log.logNodeExit(2, 0xF8, 0, 0);

    // Only host time counts towards the flush, so the wall clock jumps above have not brought it
    // closer. 29.5 s is just short of the 30 s period, and the next half second reaches it.
    advanceHost(log, 29.5);
    EXPECT_FALSE(fs::exists(path_));
    advanceHost(log, 0.5);
    const Bytes file = fileBytes();
    // 16 header bytes plus 65,534 records of 8 bytes: 16 + 524,272 = 524,288.
    ASSERT_EQ(file.size(), 524'288u);
    // Magic and version, then the head as a big-endian offset of the next free slot (16 + 4 * 8 =
    // 48), then the epoch, then four zero bytes.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
              (Bytes{'Q', 'V', 'D', 2, 0, 0, 0, 16 + 4 * 8, 0x29, 0xB9, 0x27, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(DiagnosticLog::readUInt32BE(file, 8), 700'000'000u);
    EXPECT_EQ(recordAt(file, 16), (Record{12, 0, 0, 0, 3, 7, 0, 0}));
    EXPECT_EQ(recordAt(file, 24), (Record{19, 0, 5, 16, 1, 0, 0, 0}));
    EXPECT_EQ(recordAt(file, 32), (Record{20, 0xFF, 0xFF, 1, 0x90, 60, 100, 0}));
    EXPECT_EQ(recordAt(file, 40), (Record{20, 0xFF, 0xFF, 2, 0xF8, 0, 0, 0}));
    // A slot not yet used is all zero, so a kind byte of 0 marks the end of the records until the
    // ring has wrapped.
    EXPECT_EQ(recordAt(file, 48), (Record{}));
    EXPECT_EQ(file, log.imageCopy());
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DiagnosticLogTest, EveryRecordOperationHasItsByteLayout) {
    struct Case {
        const char* name;
        std::function<void(DiagnosticLog&)> call;
        // Payload numbers of two bytes are low byte first, unlike the delta: 0x1234 becomes 0x34,
        // 0x12.
        Record expected;  // delta is 0: the wall clock stays at the epoch
    };
    // Besides the plain layouts, the table fixes how odd values are stored. Counts are clamped
    // (300 to 255, 100,000 to 0xFFFF, -4 to 0), while 0x12345678 keeps its low 16 bits. Negative
    // numbers are two's complement, so -10,830 is 0xD5B2. In "1.x.300.4" the parts x and 300 are
    // passed over, leaving 1 and 4, and the build "12b" gives 0. Flags fill bits from the lowest
    // up: false, true, true is 6.
    const Case cases[] = {
        {"launch", [](auto& l) { l.logLaunch(2, 7, 0x1234); }, {1, 0, 0, 2, 7, 0x34, 0x12, 0}},
        {"launch text", [](auto& l) { l.logLaunchVersion("1.x.300.4", "517"); }, {1, 0, 0, 1, 4, 0x05, 0x02, 0}},
        {"launch bad build", [](auto& l) { l.logLaunchVersion("", "12b"); }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"graph node", [](auto& l) { l.logGraphNode(4, 65, true); }, {2, 0, 0, 0, 4, 65, 1, 0}},
        {"graph node, engine form", [](auto& l) { l.logGraphNode(0, 9, 3, false); }, {2, 0, 0, 0, 9, 3, 0, 0}},
        {"graph end clamps", [](auto& l) { l.logGraphEnd(300, 12); }, {3, 0, 0, 0, 255, 12, 0, 0}},
        {"graph summary", [](auto& l) { l.logGraphSummary(0, 5, 6); }, {3, 0, 0, 0, 5, 6, 0, 0}},
        {"midi in", [](auto& l) { l.logMidiIn(3, 0x90, 60, 99, true, true); }, {4, 0, 0, 3, 0x90, 60, 99, 3}},
        {"midi in message",
         [](auto& l) { l.logMidiInMessage(0xF0, 2, false, true, 0x7E, 0); },
         {4, 0, 0, 2, 0xF0, 0x7E, 0, 2}},
        {"midi out", [](auto& l) { l.logMidiOut(1, 0x80, 60, 0, false, true, true); }, {5, 0, 0, 1, 0x80, 60, 0, 6}},
        {"midi out message",
         [](auto& l) { l.logMidiOutMessage(0x91, 7, true, false, false, 1, 2); },
         {5, 0, 0, 7, 0x91, 1, 2, 1}},
        {"input connection", [](auto& l) { l.logMidiInBinding(5, -2, true, 2); }, {7, 0, 0, 5, 0xFE, 0xFF, 1, 2}},
        {"input ignored", [](auto& l) { l.logMidiInDropped(5, 3, 0xB0, 7); }, {10, 0, 0, 5, 3, 0xB0, 7, 0}},
        {"node enabled", [](auto& l) { l.logNodeEnabled(0, 8, true, 42); }, {11, 0, 0, 0, 8, 1, 42, 0}},
        {"graph rebuild", [](auto& l) { l.logGraphRebuild(0, 9, 7); }, {12, 0, 0, 0, 9, 7, 0, 0}},
        {"output resolved", [](auto& l) { l.logMidiOutBinding(6, 1, 0x12345678); }, {13, 0, 0, 6, 1, 0x78, 0x56, 0}},
        {"output send clamps", [](auto& l) { l.logMidiOutFlush(6, 2, 100'000); }, {14, 0, 0, 6, 2, 0xFF, 0xFF, 0}},
        {"flood mode", [](auto& l) { l.logFloodMode("abc", true, 300); }, {15, 0, 0, 0x8B, 0x5C, 1, 0x2C, 0x01}},
        {"muted drop", [](auto& l) { l.logMutedDrop("", -4); }, {16, 0, 0, 0x05, 0x15, 0, 0, 0}},
        {"setup notification", [](auto& l) { l.logSetupNotification(1, 256, 3); }, {17, 0, 0, 1, 255, 3, 0, 0}},
        {"virtual port failure",
         [](auto& l) { l.logVirtualPortFailure(true, -10'830); },
         {18, 0, 0, 1, 0xB2, 0xD5, 0, 0}},
        {"nrpn flush", [](auto& l) { l.logNRPNFlush(3, false); }, {19, 0, 0, 3, 0, 0, 0, 0}},
        {"node exit", [](auto& l) { l.logNodeExit(2, 0xC0, 5, 0); }, {20, 0, 0, 2, 0xC0, 5, 0, 0}},
        {"mpe detection", [](auto& l) { l.logMPEDetection(1, 0x0306, 0xFF, 1); }, {21, 0, 0, 1, 0x06, 0x03, 0xFF, 1}},
        {"sysex in", [](auto& l) { l.logMidiInSysEx(1, 70'000, 0x7E, 0x7F); }, {22, 0, 0, 1, 0xFF, 0xFF, 0x7E, 0x7F}},
        {"sysex out", [](auto& l) { l.logMidiOutSysEx(1, 6, 0x43, 0); }, {23, 0, 0, 1, 6, 0, 0x43, 0}},
    };
    // With no path the log still keeps its image in memory, which is all that this test reads.
    DiagnosticLog log(std::nullopt);
    for (const auto& c : cases) c.call(log);
    // imageCopy first takes in what is pending, so no separate drain is needed after the calls.
    const Bytes image = log.imageCopy();
    std::size_t offset = 16;
    for (const auto& c : cases) {
        EXPECT_EQ(recordAt(image, offset), c.expected) << c.name;
        offset += 8;
    }
    // The loop leaves offset just past the last record, which is where the head must point. A call
    // that appended nothing, or two records, would show here.
    EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 4), offset);
}

TEST_F(DiagnosticLogTest, NameHashIsSixteenBitDjb2) {
    EXPECT_EQ(DiagnosticLog::nameHash16(""), 5381);
    // From 5381, each step is h * 33 + byte modulo 65,536: 'a' gives 46,598, 'b' gives 30,504 and
    // 'c' gives 23,691.
    EXPECT_EQ(DiagnosticLog::nameHash16("abc"), 23'691);
    // h*33 wraps modulo 65,536
    std::uint32_t h = 5381;
    // The bytes are read as unsigned char because the UTF-8 arrow has bytes above 0x7F, which
    // would be added as negative numbers where char is signed.
    for (unsigned char b : std::string("IAC Driver Bus 1 \xE2\x86\x92")) h = (h * 33 + b) % 65'536;
    EXPECT_EQ(DiagnosticLog::nameHash16("IAC Driver Bus 1 \xE2\x86\x92"), h);
}

TEST_F(DiagnosticLogTest, RingWrapsToOffsetSixteenAfter65534Records) {
    DiagnosticLog log(std::nullopt);
    log.logNRPNFlush(1, false);
    // Appends 65,532 records, so with the one before the loop 65,533 slots are in use and one is
    // left.
    for (std::size_t i = 1; i < DiagnosticLog::kRecordCount - 1; ++i) log.logNodeExit(0, 0xF8, 0, 0);
    log.logNRPNFlush(2, false);  // record 65,534 fills the last slot
    Bytes image = log.imageCopy();
    // The last slot starts at 524,280; the head would become 524,288, the end of the image, and
    // returns to 16 instead, past the header.
    EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 4), 16u);
    EXPECT_EQ(recordAt(image, 524'280), (Record{19, 0, 0, 2, 0, 0, 0, 0}));
    log.logNRPNFlush(3, true);  // record 65,535 overwrites the first
    image = log.imageCopy();
    EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 4), 24u);
    EXPECT_EQ(recordAt(image, 16), (Record{19, 0, 0, 3, 1, 0, 0, 0}));
    // Only the oldest slot was overwritten; the second one still holds its record from the first
    // lap.
    EXPECT_EQ(recordAt(image, 24)[0], 20);
}

TEST_F(DiagnosticLogTest, AValidFileIsContinuedAtItsHeadWithItsEpoch) {
    {
        DiagnosticLog first(path_);
        first.logNodeExit(1, 0x90, 1, 1);
        first.logNodeExit(2, 0x90, 2, 2);
        // The flush has to happen here, because destroying the log does not write the file and the
        // second log would find nothing to continue.
        advanceHost(first, 30);
    }
    setWall(100);
    DiagnosticLog second(path_);
    second.logNRPNFlush(9, false);
    const Bytes image = second.imageCopy();
    EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 8), 700'000'000u);
    EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 4), 40u);
    EXPECT_EQ(recordAt(image, 16), (Record{20, 0, 0, 1, 0x90, 1, 1, 0}));
    // The first record after a reopen counts from the stored epoch, not from the last record in
    // the file. The head was 16 + 2 * 8 = 32, so this is its slot.
    EXPECT_EQ(recordAt(image, 32), (Record{19, 0, 100, 9, 0, 0, 0, 0}));  // delta from the epoch
}

TEST_F(DiagnosticLogTest, StoredHeadsOffTheGridOrOutOfRangeRestartAtSixteen) {
    struct Case {
        std::uint32_t head;
        std::uint32_t expected;
    };
    // A usable head lies from 16 to 524,280 and is a multiple of 8. 20, 17 and 524,287 are off the
    // grid, 8 points into the header, and 524,288 and 0xFFFFFFFF lie past the last slot.
    for (const Case c : {Case{24, 24}, Case{524'280, 524'280}, Case{20, 16}, Case{17, 16}, Case{524'287, 16},
                         Case{8, 16}, Case{524'288, 16}, Case{0xFFFFFFFF, 16}}) {
        Bytes stored(524'288, 0);
        stored[0] = 'Q', stored[1] = 'V', stored[2] = 'D', stored[3] = 2;
        DiagnosticLog::writeUInt32BE(c.head, stored, 4);
        DiagnosticLog::writeUInt32BE(123'456, stored, 8);
        stored[1000] = 0xAB;  // some earlier record that must survive
        writeFile(stored);
        DiagnosticLog log(path_);
        Bytes image = log.imageCopy();
        EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 4), c.head) << "header left as read until the next record";
        log.logNRPNFlush(1, false);
        image = log.imageCopy();
        // For the head 524,280 the record fills the last slot, so the next head is 16; the other
        // cases move on by 8.
        const std::uint32_t next = c.expected + 8 == 524'288 ? 16 : c.expected + 8;
        EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 4), next) << c.head;
        EXPECT_EQ(image[c.expected], 19) << c.head;
        // The stored epoch is kept even when the head was rejected; a rebuilt image would show
        // 700,000,000 here.
        EXPECT_EQ(DiagnosticLog::readUInt32BE(image, 8), 123'456u);
        EXPECT_EQ(image[1000], 0xAB);
    }
}

TEST_F(DiagnosticLogTest, FilesOfTheWrongSizeMagicOrVersionAreReplacedByANewImage) {
    // The 0xEE fill shows up in the new image if any of the old contents were carried over. Each
    // variant below spoils one property of this otherwise acceptable file.
    Bytes good(524'288, 0xEE);
    good[0] = 'Q', good[1] = 'V', good[2] = 'D', good[3] = 2;
    DiagnosticLog::writeUInt32BE(24, good, 4);
    DiagnosticLog::writeUInt32BE(5, good, 8);
    Bytes shortFile(good.begin(), good.end() - 1);
    Bytes longFile = good;
    longFile.push_back(0);
    Bytes version1 = good;
    version1[3] = 1;
    Bytes badMagic = good;
    badMagic[2] = 'X';
    for (const Bytes* b : {&shortFile, &longFile, &version1, &badMagic}) {
        // Puts the wall clock back for each pass, so that the epoch bytes expected below hold
        // whatever the advance in the previous pass did to it.
        setWall(0);
        writeFile(*b);
        DiagnosticLog log(path_);
        const Bytes image = log.imageCopy();
        EXPECT_EQ(Bytes(image.begin(), image.begin() + 16),
                  (Bytes{'Q', 'V', 'D', 2, 0, 0, 0, 16, 0x29, 0xB9, 0x27, 0x00, 0, 0, 0, 0}));
        EXPECT_EQ(image[600], 0);
        // No record was added, yet the file is replaced: a newly made image counts as unwritten
        // from the start.
        advanceHost(log, 30);
        EXPECT_EQ(fileBytes(), image);
    }
}

TEST_F(DiagnosticLogTest, ControlMessagesAreCappedPerNodeSlotAndSecond) {
    DiagnosticLog log(std::nullopt);
    // Scans the whole image rather than stopping at an empty slot, and matches the position byte
    // as stored, not the budget slot it was counted under.
    auto countKind = [&](std::uint8_t kind, std::uint8_t node) {
        const Bytes image = log.imageCopy();
        int n = 0;
        for (std::size_t o = 16; o < image.size(); o += 8) n += image[o] == kind && image[o + 3] == node;
        return n;
    };
    for (int i = 0; i < 20; ++i) log.logMidiIn(0, 0xB0, 7, std::uint8_t(i), false, false);
    // The budget is 8 per slot and second, so 12 of the 20 controllers are left out.
    EXPECT_EQ(countKind(4, 0), 8);
    for (int i = 0; i < 20; ++i) log.logMidiIn(0, 0x90, 60, 100, false, false);
    for (int i = 0; i < 20; ++i) log.logMidiIn(0, 0xF0, 0x7E, 0, false, false);
    // Notes and the 0xF0 messages are outside the budget: 8 + 20 + 20 = 48.
    EXPECT_EQ(countKind(4, 0), 48);
    // A full out slot leaves the in slot of the same number alone, and vice versa.
    for (int i = 0; i < 20; ++i) log.logMidiOut(1, 0xE0, 0, 64, false, false, false);
    for (int i = 0; i < 20; ++i) log.logMidiIn(1, 0xE0, 0, 64, false, false);
    EXPECT_EQ(countKind(5, 1), 8);
    EXPECT_EQ(countKind(4, 1), 8);
    // Positions 31 and above share slot 31.
    for (int i = 0; i < 5; ++i) log.logMidiIn(40, 0xD0, 1, 0, false, false);
    for (int i = 0; i < 5; ++i) log.logMidiIn(35, 0xD0, 1, 0, false, false);
    // The five from position 40 use up part of slot 31's budget, which leaves three for position
    // 35. The records still carry 40 and 35, not 31.
    EXPECT_EQ(countKind(4, 40) + countKind(4, 35), 8);
    EXPECT_EQ(countKind(4, 35), 3);

    // The counts above have already taken in everything pending, so no record of the first second
    // can be charged to this one. The totals grow by 8 each, to 56 and 16.
    setWall(1);  // the next second refills every slot
    for (int i = 0; i < 20; ++i) log.logMidiIn(0, 0xB0, 7, 0, false, false);
    for (int i = 0; i < 20; ++i) log.logMidiOut(1, 0xE0, 0, 64, false, false, false);
    EXPECT_EQ(countKind(4, 0), 56);
    EXPECT_EQ(countKind(5, 1), 16);
}

TEST_F(DiagnosticLogTest, RecordsAfterTheLastFlushAreMissingFromTheFileAtQuit) {
    {
        DiagnosticLog log(path_);
        log.logNRPNFlush(1, false);
        advanceHost(log, 30);
        log.logNRPNFlush(2, false);
        // That makes 50 s since creation, still short of the second flush at 60 s.
        advanceHost(log, 20);
    }  // no final flush
    const Bytes file = fileBytes();
    ASSERT_EQ(file.size(), 524'288u);
    EXPECT_EQ(DiagnosticLog::readUInt32BE(file, 4), 24u);
    EXPECT_EQ(file[24], 0);
}

TEST_F(DiagnosticLogTest, FlushRewritesTheImageEveryThirtySecondsAndIgnoresFailures) {
    const std::string blocked = (dir_ / "missing" / "diag.qvdg").string();
    DiagnosticLog log(blocked);
    log.logNRPNFlush(1, false);
    advanceHost(log, 30);  // folder missing: the write fails silently
    EXPECT_FALSE(fs::exists(blocked));
    fs::create_directory(dir_ / "missing");
    // Nothing was recorded since the failed write, so the file can appear only because a failure
    // leaves the image marked as unwritten.
    advanceHost(log, 30);
    EXPECT_EQ(paths::readFile(blocked, 1 << 20).valueOr({}), log.imageCopy());
}

// At rest nothing is written: a flush writes only an image the file does not hold yet.
TEST_F(DiagnosticLogTest, AFlushWithNothingNewLeavesTheFileAlone) {
    DiagnosticLog log(path_);
    advanceHost(log, 30);  // a new image is written once
    ASSERT_TRUE(fs::exists(path_));
    // With the file gone, any needless write would show as the file coming back.
    fs::remove(path_);
    advanceHost(log, 30);
    advanceHost(log, 30);
    EXPECT_FALSE(fs::exists(path_));
    log.logNRPNFlush(4, false);
    advanceHost(log, 30);
    EXPECT_EQ(fileBytes(), log.imageCopy());
}

// The 20,000 exits and at most 200 controllers stay below 65,534 slots, so the image does not wrap
// and can be read from offset 16 to the first empty slot.
TEST_F(DiagnosticLogTest, RecordCallsFromFourThreadsKeepEachThreadsOrder) {
    DiagnosticLog log(std::nullopt);
    constexpr int kPerThread = 5000;
    std::vector<std::thread> threads;
    for (std::uint8_t t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The counter is split into two 7-bit halves so the reader can rebuild it: 300 is
                // stored as 2 and 44, and 2 * 128 + 44 is 300.
                log.logNodeExit(t, 0x90, std::uint8_t(i >> 7), std::uint8_t(i & 0x7F));
                if (i % 100 == 0) log.logMidiIn(t, 0xB0, 1, 2, false, false);
            }
        });
    for (auto& th : threads) th.join();
    const Bytes image = log.imageCopy();
    std::array<int, 4> next{};
    std::size_t o = 16;
    for (; image[o] != 0; o += 8) {
        if (image[o] != 20) continue;
        const int t = image[o + 3];
        ASSERT_LT(t, 4);
        // next[t] is the number due from thread t, so a lost, repeated or swapped record fails at
        // once. The order between threads is left open.
        EXPECT_EQ((image[o + 5] << 7) | image[o + 6], next[t]);
        ++next[t];
    }
    EXPECT_EQ(next, (std::array<int, 4>{kPerThread, kPerThread, kPerThread, kPerThread}));
}

// Holds the log's queue inside a block until released (at the latest when it
// goes out of scope), so that records pile up in the pending ring.
class QueueStall {
public:
    // Returns once the block is running on the queue, not merely submitted; otherwise a drain
    // could still slip in before the stall. Declare the stall after the log, so that it is
    // released before the log is destroyed.
    explicit QueueStall(DiagnosticLog& log) {
        auto opened = gate_.get_future().share();
        std::promise<void> entered;
        auto running = entered.get_future();
        // The promise can only be moved, so it sits in a shared_ptr to keep the block copyable.
        // The gate's future is shared for the same reason.
        log.queue().async([opened, entered = std::make_shared<std::promise<void>>(std::move(entered))] {
            entered->set_value();
            opened.wait();
        });
        running.wait();
    }
    ~QueueStall() { release(); }
    void release() {
        // A second set_value on a promise throws, and the destructor calls this again after an
        // explicit release. The flag is a plain bool, so release from one thread.
        if (!released_) gate_.set_value();
        released_ = true;
    }

private:
    std::promise<void> gate_;
    bool released_ = false;
};

TEST_F(DiagnosticLogTest, ManyThreadsRecordingAtOnceLoseNothingBelowThePendingCapacity) {
    DiagnosticLog log(std::nullopt);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 8000;  // 64,000 in all: below the pending ring's and the image's size
    QueueStall stall(log);            // every call must return with nothing appended yet
    std::vector<std::thread> threads;
    for (std::uint8_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i) log.logNodeExit(t, 0x90, std::uint8_t(i >> 7), std::uint8_t(i & 0x7F));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.droppedRecordCount(), 0u);
    // Has to come before imageCopy, which waits for the queue and would not return while the block
    // holds it.
    stall.release();
    const Bytes image = log.imageCopy();
    std::array<int, kThreads> next{};
    for (std::size_t o = 16; o < image.size() && image[o] != 0; o += 8) {
        const int t = image[o + 3];
        ASSERT_LT(t, kThreads);
        ASSERT_EQ((image[o + 5] << 7) | image[o + 6], next[t]) << "thread " << t;
        ++next[t];
    }
    for (int n : next) EXPECT_EQ(n, kPerThread);
}

TEST_F(DiagnosticLogTest, AFullPendingRingDropsAndCountsInsteadOfBlocking) {
    DiagnosticLog log(std::nullopt);
    constexpr std::size_t kCapacity = DiagnosticLog::kPendingCapacity;
    // The capacity must exceed the slot count so that the image wraps, and stay below 2^17 so that
    // exitNumbered can split an index into 3 + 7 + 7 bits.
    static_assert(kCapacity > DiagnosticLog::kRecordCount && kCapacity < 1 << 17);
    QueueStall stall(log);
    // Index 20,000 is stored as 1, 28 and 32: 1 * 16,384 + 28 * 128 + 32.
    auto exitNumbered = [&](std::size_t i) {
        log.logNodeExit(std::uint8_t(i >> 14), 0x90, std::uint8_t((i >> 7) & 0x7F), std::uint8_t(i & 0x7F));
    };
    for (std::size_t i = 0; i < kCapacity; ++i) exitNumbered(i);
    EXPECT_EQ(log.droppedRecordCount(), 0u);
    log.logNRPNFlush(1, false);  // the ring is full: these return at once, dropped
    log.logMidiIn(0, 0x90, 60, 1, false, false);
    log.logLaunch(1, 2, 3);
    EXPECT_EQ(log.droppedRecordCount(), 3u);

    stall.release();
    (void)log.imageCopy();      // waits for the queue to drain the ring
    log.logNRPNFlush(2, true);  // room again
    const Bytes image = log.imageCopy();
    // The count is a running total: draining the ring does not reset it, and the record that
    // fitted did not raise it.
    EXPECT_EQ(log.droppedRecordCount(), 3u);
    // kCapacity + 1 records went round the 65,534 slots; the oldest slot is
    // at the head and holds record 3.
    const std::size_t appended = kCapacity + 1;
    // With a capacity of 65,536, 65,537 records were appended; the remainder by 65,534 is 3, so
    // the head is 16 + 8 * 3 = 40.
    const std::size_t head = 16 + 8 * (appended % DiagnosticLog::kRecordCount);
    ASSERT_EQ(DiagnosticLog::readUInt32BE(image, 4), head);
    std::size_t o = head;
    for (std::size_t i = appended - DiagnosticLog::kRecordCount; i < kCapacity; ++i) {
        const Record r = recordAt(image, o);
        ASSERT_EQ(r[0], 20) << i;
        ASSERT_EQ((std::size_t(r[3]) << 14) | (std::size_t(r[5]) << 7) | r[6], i);
        o = o + 8 == image.size() ? 16 : o + 8;
    }
    // After the numbered exits one slot is left, just before the head. It holds the record made
    // after the release, so the three dropped ones left no trace.
    EXPECT_EQ(recordAt(image, o), (Record{19, 0, 0, 2, 1, 0, 0, 0}));
}

TEST_F(DiagnosticLogTest, ABlockSubmittedAfterARecordRunsAfterItIsAppended) {
    // Each thread records, then appends a marker from a block it submits;
    // every record must be in the image before its marker, even when other
    // threads are posting the wake-up at the same moment.
    DiagnosticLog log(std::nullopt);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (std::uint8_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto a = std::uint8_t(i >> 7), b = std::uint8_t(i & 0x7F);
                log.logNodeExit(t, 0x90, a, b);
                // appendRecord writes to the image directly from the queue, bypassing the pending
                // ring. That is why a marker could overtake its record if the ring were not taken
                // in before the block runs.
                log.queue().async([&log, t, a, b] { log.appendRecord(19, {t, 0x90, a, b, 0}); });
            }
        });
    for (auto& th : threads) th.join();
    const Bytes image = log.imageCopy();
    // Records and markers each keep the thread's order; a marker never comes
    // before its record (a later record may come before an earlier marker).
    std::array<int, kThreads> records{}, markers{};
    for (std::size_t o = 16; o < image.size() && image[o] != 0; o += 8) {
        const int t = image[o + 3];
        ASSERT_LT(t, kThreads);
        const int n = (image[o + 5] << 7) | image[o + 6];
        if (image[o] == 20) {
            ASSERT_EQ(n, records[t]++) << "thread " << t;
        } else {
            ASSERT_EQ(n, markers[t]++) << "thread " << t;
            // records[t] counts the exits already seen, so marker 5 needs at least 6 of them
            // before it.
            ASSERT_LT(n, records[t]) << "marker before its record, thread " << t;
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(records[t], kPerThread);
        EXPECT_EQ(markers[t], kPerThread);
    }
}

// A thread on the event path does not wake the queue per record: its record
// is appended by the queue's own drain, with that moment's time.
TEST_F(DiagnosticLogTest, ADeferringThreadsRecordsWaitForTheQueuesOwnDrain) {
    DiagnosticLog log(std::nullopt);
    // An ordinary record first, at second 0, so the deferred one lands at offset 24 and its delta
    // is measured from a known time.
    log.logGraphBegin(1);
    drain(log);
    // Deferral is a per-thread setting, so it is switched on in a short-lived thread and the
    // test's own thread keeps waking the queue as usual.
    std::thread([&] {
        deferDiagnosticWakeupsOnThisThread();
        EXPECT_TRUE(diagnosticWakeupsDeferredOnThisThread());
        log.logNodeExit(3, 0x90, 60, 100);
    }).join();
    EXPECT_FALSE(diagnosticWakeupsDeferredOnThisThread());
    drain(log);  // a block of its own does not take the ring in
    setWall(7);
    advanceHost(log, DiagnosticLog::kDrainInterval);
    const Bytes image = log.imageCopy();
    // The delta of 7 proves that the stamp comes from the drain: the record was made at second 0.
    EXPECT_EQ(recordAt(image, 24), (Record{20, 0, 7, 3, 0x90, 60, 100, 0}));
}

// A quiet log does not wake: its drain timer parks at the first fire that
// finds nothing, and the next deferred record arms it for one interval later.
TEST_F(DiagnosticLogTest, TheDrainTimerSleepsWhileNothingIsDeferred) {
    DiagnosticLog log(std::nullopt);
    EXPECT_TRUE(log.drainTimerArmed());
    advanceHost(log, DiagnosticLog::kDrainInterval);
    EXPECT_FALSE(log.drainTimerArmed());
    advanceHost(log, 5);
    // The thread is joined before this returns, so the push and any arming of the timer are
    // complete when the test looks.
    auto deferredExit = [&](std::uint8_t position) {
        std::thread([&] {
            deferDiagnosticWakeupsOnThisThread();
            log.logNodeExit(position, 0x90, 60, 100);
        }).join();
    };
    deferredExit(1);
    EXPECT_TRUE(log.drainTimerArmed());
    deferredExit(2);
    advanceHost(log, DiagnosticLog::kDrainInterval);
    EXPECT_TRUE(log.drainTimerArmed()) << "a fire that took records stays armed";
    // This fire finds an empty ring, and so it parks the timer.
    advanceHost(log, DiagnosticLog::kDrainInterval);
    EXPECT_FALSE(log.drainTimerArmed());
    const Bytes image = log.imageCopy();
    EXPECT_EQ(recordAt(image, 16)[3], 1);
    EXPECT_EQ(recordAt(image, 24)[3], 2);
}

// The queue's drain takes in a deferred burst at one moment: every record of
// it is stamped and budgeted at that moment, however long it waited.
TEST_F(DiagnosticLogTest, ADeferredBurstIsStampedAndBudgetedAtItsDrain) {
    DiagnosticLog log(std::nullopt);
    advanceHost(log, DiagnosticLog::kDrainInterval);  // the first fire finds nothing and parks
    // The records are made at second 3 and drained at second 9, so the first delta tells which of
    // the two was used: it must be 9, and the rest of the burst gets 0.
    setWall(3);
    std::thread([&] {
        deferDiagnosticWakeupsOnThisThread();
        for (std::uint8_t i = 0; i < 10; ++i) log.logMidiIn(1, 0xB0, 7, i, true, false);
        log.logMidiIn(1, 0x90, 60, 100, true, false);
    }).join();
    setWall(9);
    advanceHost(log, DiagnosticLog::kDrainInterval);
    const Bytes image = log.imageCopy();
    EXPECT_EQ(recordAt(image, 16), (Record{4, 0, 9, 1, 0xB0, 7, 0, 1}));
    for (std::uint8_t i = 1; i < DiagnosticLog::kBudgetPerSecond; ++i)
        EXPECT_EQ(recordAt(image, 16 + 8 * i), (Record{4, 0, 0, 1, 0xB0, 7, i, 1})) << int(i);
    // The budget's last two controllers are dropped; the note always passes.
    EXPECT_EQ(recordAt(image, 16 + 8 * 8), (Record{4, 0, 0, 1, 0x90, 60, 100, 1}));
    EXPECT_EQ(recordAt(image, 16 + 8 * 9), (Record{}));
    // Records refused by the budget are not counted as dropped; the counter is for a full pending
    // ring.
    EXPECT_EQ(log.droppedRecordCount(), 0u);
}

// On the real clock: the shared log outlives any test clock.
TEST(DiagnosticLogShared, LivesInTheApplicationSupportFolder) {
    char tmpl[] = "/tmp/qv-diag-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // Has to be set before shared() is first called, since the same log object is returned from
    // then on and its path is already settled.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.c_str(), 1), 0);
    EXPECT_EQ(DiagnosticLog::shared().filePath(), (dir / "Quorvane" / "diag.qvdg").string());
    EXPECT_EQ(&DiagnosticLog::shared(), &DiagnosticLog::shared());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Quorvane").c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. The folder did not exist before,
    // so 0700, access for the owner alone, is the mode the log created it with.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
