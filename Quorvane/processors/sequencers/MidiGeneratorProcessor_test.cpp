/*
 * Checks what a MIDI generator sends and reports, to the exact virtual millisecond. The fixture
 * joins a virtual clock and a tool harness with a queue that holds file reads back until a test
 * runs them, so the test decides both timing and when a read lands. A test imports JSON, starts
 * the processor, moves time on with run(), then takes what was sent and reported; taking empties
 * the record, so later checks see newer entries only. The last test uses a live engine thread and
 * checks run state instead of timing.
 */
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ProcessorFactory.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/testing/ToolHarness.h"
#include "platform/log/SystemLog.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

using testing::msg;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGeneratorMs = 1'000'000;

struct Sent {
    std::int64_t ms = 0;  // virtual milliseconds since the test began
    Bytes bytes;
    bool isLast = false;
    bool operator==(const Sent&) const = default;
};
// GoogleTest finds this by argument-dependent lookup for failure messages. The stream goes back to
// decimal after the bytes, since std::hex sticks and would affect numbers printed later.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "{@" << s.ms << " ";
    for (auto b : s.bytes) *os << std::hex << int(b) << " ";
    *os << std::dec << (s.isLast ? "last}" : "}");
}

struct Report {
    std::int64_t ms = 0;
    bool running = false;
    bool operator==(const Report&) const = default;
};
void PrintTo(const Report& r, std::ostream* os) {
    *os << "{@" << r.ms << (r.running ? " on}" : " off}");
}

class GeneratorTest : public ::testing::Test {
protected:
    GeneratorTest() {
        h.processor->setOnRunningStateChanged([this](bool running) {
            std::lock_guard lock(lock_);
            reports_.push_back({elapsedMs(clock::hostTimeNow()), running});
        });
    }

    void configure(const std::string& json) { h.processor->importConfig(ConfigData(json.begin(), json.end())); }

    std::int64_t elapsedMs(std::uint64_t t) const { return static_cast<std::int64_t>((t - start_) / kGeneratorMs); }

    // Lets due timers and the engine hops they hand over run, until quiet.
    void settle() {
        // Timers and engine work feed each other: a due timer may queue an engine hop, and that
        // hop may arm a timer that is already due. Flushing again after each pump catches the
        // second kind, and the loop ends only when a flush leaves nothing pending.
        for (;;) {
            vt.timers.flush();
            if (h.scheduler.pendingCount() == 0) return;
            h.pump();
        }
    }
    // Virtual time forward, a millisecond at a time, the engine running at
    // every step as a real one would.
    void run(int ms) {
        // Settling first lets work due at the current time run before the clock moves, so a start
        // is stamped with the moment it was made. run(0) does just this and advances nothing.
        settle();
        for (int i = 0; i < ms; ++i) {
            vt.clock.advance(kGeneratorMs);
            settle();
        }
    }
    std::vector<Sent> sent() {
        std::vector<Sent> r;
        for (const auto& e : h.events) r.push_back({elapsedMs(e.timeStamp), e.allBytes(), e.isLast});
        h.events.clear();
        return r;
    }
    std::vector<Report> reports() {
        std::lock_guard lock(lock_);
        return std::exchange(reports_, {});
    }
    // Runs the file reads handed to the worker so far, then the engine.
    std::size_t runFileReads() {
        // The queue is swapped out under the lock but the reads run without it, because a read
        // that handed over another one would lock lock_ again in the enqueue callback. Such a read
        // would wait for the next call.
        std::vector<std::function<void()>> reads;
        {
            std::lock_guard lock(lock_);
            reads.swap(fileReads_);
        }
        for (auto& read : reads) read();
        settle();
        return reads.size();
    }

    // Order matters: start_ is read once the virtual clock exists, and h comes last because its
    // callbacks write to lock_, reports_ and fileReads_. Members are destroyed in reverse, so the
    // harness goes before what it writes to.
    testing::VirtualTimers vt;
    const std::uint64_t start_ = clock::hostTimeNow();
    std::mutex lock_;
    std::vector<Report> reports_;
    std::vector<std::function<void()>> fileReads_;
    testing::ToolHarness<MidiGeneratorProcessor> h{&vt.timers, [this](std::function<void()> read) {
                                                       std::lock_guard lock(lock_);
                                                       fileReads_.push_back(std::move(read));
                                                   }};
};

TEST(MidiGeneratorInGraph, DefaultStepPlaysOnceAndIsRunningIsPushedOnThenOff500msLater) {
    testing::VirtualTimers vt;
    testing::ManualScheduler engine;
    engine.becomeEngineThread();
    auto ring = DisplayBuffer::create(kDisplayBufferCapacity);
    DiagnosticLog log{std::nullopt};
    ProcessorGraph graph(ring, engine.scheduler(), engine.isOnEngineThread(), &log);
    const auto id = UUID::random();
    auto generator = std::make_shared<MidiGeneratorProcessor>(&vt.timers);
    graph.addNode(id, ToolType::midiGenerator, generator, {});
    std::vector<MIDIEvent> out;
    graph.node(id)->chain->setMessageDidExit([&](const MIDIEvent& e) { out.push_back(e); });
    const auto isRunning = [&] {
        std::vector<double> values;
        for (auto& e : ring->drain())
            if (auto* u = e.as<DisplayEvent::ToolDisplayUpdate>()) {
                EXPECT_EQ(u->nodeID, id);
                EXPECT_EQ(u->key, "isRunning");
                values.push_back(u->value);
            }
        return values;
    };
    const auto step = [&](int ms) {
        // Counts from 0 through ms, but the clock stays put on the first turn: step(0) runs what
        // is due now, and step(499) moves 499 ms.
        for (int i = 0; i <= ms; ++i) {
            if (i) vt.clock.advance(kGeneratorMs);
            vt.timers.flush();
            engine.runPending();
            engine.becomeEngineThread();
        }
    };

    generator->start();
    step(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].allBytes(), (Bytes{0x90, 60, 100}));
    EXPECT_TRUE(out[0].isLast);
    EXPECT_EQ(isRunning(), (std::vector<double>{1.0}));
    step(499);
    EXPECT_TRUE(isRunning().empty());
    step(1);
    EXPECT_EQ(isRunning(), (std::vector<double>{0.0}));
    step(2000);
    EXPECT_EQ(out.size(), 1u);  // no duration: no note-off
    EXPECT_FALSE(generator->isRunning());
    graph.removeNode(id);
    engine.dropPending();
}

TEST_F(GeneratorTest, StepsWaitTheirOwnDelaysAndPassesAreSeparatedByDelayMs) {
    // The second step names no delay and is followed by 250 ms, the delayMs value, which puts the
    // third at 350. The third's 900 ms is not waited: as the last of its pass it is followed by
    // delayMs, so pass two opens at 350 + 250 = 600.
    configure(R"({"steps":[{"bytes":[144,60,100],"delayAfterMs":100},{"bytes":[144,62,100]},
                 {"bytes":[144,64,100],"delayAfterMs":900}],
                 "delayMs":250,"repeatMode":1,"repeatCount":2})");
    h.processor->start();
    run(1500);
    EXPECT_EQ(sent(), (std::vector<Sent>{{0, {0x90, 60, 100}, true},
                                         {100, {0x90, 62, 100}, true},
                                         {350, {0x90, 64, 100}, true},
                                         {600, {0x90, 60, 100}, true},
                                         {700, {0x90, 62, 100}, true},
                                         {950, {0x90, 64, 100}, true}}));
    // The last note goes out at 950, and the off comes after one more delayMs: 950 + 250 = 1200.
    EXPECT_EQ(reports(), (std::vector<Report>{{0, true}, {1200, false}}));
}

TEST_F(GeneratorTest, EveryRepeatModeAndAnEmptyOrUnplayableListEndTheRunAsTheyShould) {
    struct Case {
        const char* json;
        int runMs;
        std::size_t notes;
        std::vector<Report> reports;
    };
    // The last three cases have nothing to play, yet each must report on and then off in the same
    // millisecond. In the first, notes at 0, 100 and 200 fit into 250 ms and no off is reported.
    const Case cases[] = {
        // Endless: still going after three passes of 100 ms.
        {R"({"repeatMode":2,"delayMs":100})", 250, 3, {{0, true}}},
        {R"({"repeatMode":1,"repeatCount":0})", 100, 0, {{0, true}, {0, false}}},
        {R"({"steps":[]})", 100, 0, {{0, true}, {0, false}}},
        {R"({"sourceMode":1,"filePath":""})", 100, 0, {{0, true}, {0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        configure(c.json);
        const auto before = clock::hostTimeNow();
        h.processor->start();
        run(c.runMs);
        auto got = reports();
        for (auto& r : got) r.ms -= elapsedMs(before);
        EXPECT_EQ(sent().size(), c.notes);
        EXPECT_EQ(got, c.reports);
        // The endless case is still running here. Stopping reports even when no run is active, so
        // the reports are dropped as well, or they would show up in the next case.
        h.processor->stop();
        settle();
        reports();
    }
}

TEST_F(GeneratorTest, DurationsGiveNoteOffsAndOtherModesPlayStepsWithoutWaits) {
    struct Case {
        const char* duration;
        Bytes noteOn;
        std::vector<Sent> expected;
    };
    // A duration of 0 or -5 still ends the note, 1 ms later, so the note-off never shares the
    // note-on's time. The channel carries over: 0x91 is released by 0x81, 0x9F by 0x8F. The
    // controller message 0xB0 gets no note-off.
    const Case cases[] = {
        {"0", {0x91, 60, 100}, {{0, {0x91, 60, 100}, true}, {1, {0x81, 60, 0}, true}}},
        {"-5", {0x91, 61, 100}, {{0, {0x91, 61, 100}, true}, {1, {0x81, 61, 0}, true}}},
        {"40", {0x9F, 62, 100}, {{0, {0x9F, 62, 100}, true}, {40, {0x8F, 62, 0}, true}}},
        {"40", {0x90, 63, 0}, {{0, {0x90, 63, 0}, true}}},  // velocity 0: no note-off
        {"40", {0xB0, 1, 2}, {{0, {0xB0, 1, 2}, true}}},
        // A chord in one step, by running status: read into its notes, each ended.
        {"40",
         {0x90, 64, 100, 67, 100},
         {{0, {0x90, 64, 100}, false},
          {0, {0x90, 67, 100}, true},
          {40, {0x80, 64, 0}, true},
          {40, {0x80, 67, 0}, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        std::string bytes;
        for (const auto b : c.noteOn) bytes += (bytes.empty() ? "" : ",") + std::to_string(b);
        configure(R"({"steps":[{"bytes":[)" + bytes + R"(],"noteDurationMs":)" + c.duration + "}]}");
        const auto before = elapsedMs(clock::hostTimeNow());
        h.processor->start();
        run(600);
        auto got = sent();
        for (auto& s : got) s.ms -= before;
        EXPECT_EQ(got, c.expected);
    }

    // A mode outside 0..2 plays the steps' bytes back to back, with no
    // automatic note-off; passes still wait delayMs.
    configure(R"({"sourceMode":7,"repeatMode":1,"repeatCount":2,"delayMs":50,
                 "steps":[{"bytes":[144,60,100],"noteDurationMs":10,"delayAfterMs":30},{"bytes":[]}]})");
    const auto before = elapsedMs(clock::hostTimeNow());
    h.processor->start();
    run(200);
    auto got = sent();
    for (auto& s : got) s.ms -= before;
    // An empty step is an empty event that only ends a batch.
    EXPECT_EQ(got, (std::vector<Sent>{
                       {0, {0x90, 60, 100}, true}, {0, {}, true}, {50, {0x90, 60, 100}, true}, {50, {}, true}}));
}

TEST_F(GeneratorTest, StopSendsPendingNoteOffsAtOnceAndTheirTimersStaySilent) {
    // Note-ons go out at 0 and 10, so their note-offs would fall due at 300 and 310. Stopping at
    // 20 sends both at once, and the 2000 ms that follow run past both due times to show that
    // nothing is sent twice.
    configure(R"({"steps":[{"bytes":[146,60,100],"noteDurationMs":300,"delayAfterMs":10},
                 {"bytes":[147,70,90],"noteDurationMs":300}],"delayMs":1000})");
    h.processor->start();
    run(20);
    EXPECT_EQ(sent().size(), 2u);
    reports();
    h.processor->stop();
    settle();
    EXPECT_EQ(sent(), (std::vector<Sent>{{20, {0x82, 60, 0}, true}, {20, {0x83, 70, 0}, true}}));
    EXPECT_EQ(reports(), (std::vector<Report>{{20, false}}));
    run(2000);
    EXPECT_TRUE(sent().empty());

    // Stop without a run still reports, and sends nothing.
    h.processor->stop();
    settle();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(reports(), (std::vector<Report>{{2020, false}}));
}

TEST_F(GeneratorTest, ARepeatedKeyIsReleasedOnceAndARestartReleasesThePreviousRunsNotes) {
    // The same note twice within its duration: the set holds the key once,
    // so the first timer sends the note-off and the second sends nothing.
    configure(R"({"steps":[{"bytes":[144,60,100],"noteDurationMs":100,"delayAfterMs":50},
                 {"bytes":[144,60,100],"noteDurationMs":100}],"delayMs":1000})");
    h.processor->start();
    run(400);
    EXPECT_EQ(sent(),
              (std::vector<Sent>{{0, {0x90, 60, 100}, true}, {50, {0x90, 60, 100}, true}, {100, {0x80, 60, 0}, true}}));

    // A restart while a note sounds releases it first, and the new run's
    // note still gets its own note-off.
    configure(R"({"steps":[{"bytes":[144,60,100],"noteDurationMs":100}],"delayMs":1000})");
    h.processor->start();
    run(30);
    h.processor->start();
    run(300);
    // The first run's note-off would have been due at 500. No event appears there, so the old
    // timer does not cut the new run's note, which lasts its full 100 ms from 430 to 530.
    EXPECT_EQ(sent(), (std::vector<Sent>{{400, {0x90, 60, 100}, true},
                                         {430, {0x80, 60, 0}, true},
                                         {430, {0x90, 60, 100}, true},
                                         {530, {0x80, 60, 0}, true}}));
}

TEST_F(GeneratorTest, PanicSendsAllNotesOffOnEveryChannelAsOneBatchAndTheRunGoesOn) {
    configure(R"({"repeatMode":2,"delayMs":100})");
    h.processor->start();
    run(0);
    sent();
    h.processor->panic();
    // Read without settling: panic has to emit before it returns, not through a timer or a queued
    // hop.
    const auto batch = sent();
    ASSERT_EQ(batch.size(), 16u);
    // Controller 123 is All Notes Off. The sixteen messages share one batch, so only the last, for
    // channel 15, carries the flag.
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        EXPECT_EQ(batch[ch], (Sent{0, {static_cast<std::uint8_t>(0xB0 | ch), 123, 0}, ch == 15}));
    EXPECT_TRUE(h.processor->isRunning());
    run(100);
    EXPECT_EQ(sent(), (std::vector<Sent>{{100, {0x90, 60, 100}, true}}));
}

TEST_F(GeneratorTest, ARunWhoseChainVanishedReportsItselfStopped) {
    configure(R"({"repeatMode":2,"delayMs":100})");
    h.processor->start();
    run(50);
    // Losing the chain does not end the run by itself. It is noticed when the next pass comes due,
    // so isRunning() stays true at 50 and the off is stamped 100.
    h.processor->setEngineChain(nullptr);
    EXPECT_TRUE(h.processor->isRunning());
    run(100);
    EXPECT_FALSE(h.processor->isRunning());
    EXPECT_EQ(reports(), (std::vector<Report>{{0, true}, {100, false}}));
    EXPECT_EQ(sent().size(), 1u);

    // Without a chain a start is ignored, unreported.
    h.processor->start();
    EXPECT_TRUE(reports().empty());
}

TEST_F(GeneratorTest, NoteAndControllerTriggersToggleTheRunAndPassThrough) {
    configure(R"({"triggerMode":1,"triggerNote":36,"steps":[]})");
    // Firing needs note 36, a note-on status and a velocity above 0, while the channel does not
    // matter: 0x99 with velocity 90 and 0x93 with velocity 1 qualify. Velocity 0, note 37 and the
    // 0x80 message do not.
    const MIDIEvent inputs[] = {msg(0x90, 36, 0), msg(0x99, 36, 90, false), msg(0x90, 37, 90), msg(0x80, 36, 90),
                                msg(0x93, 36, 1)};
    for (const auto& e : inputs) h.send(e);
    settle();
    // Only the two firing note-ons toggle: the empty list ends each start at once.
    EXPECT_EQ(reports(), (std::vector<Report>{{0, true}, {0, false}, {0, true}, {0, false}}));
    ASSERT_EQ(h.events.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(h.events[i], inputs[i]);
    h.events.clear();

    configure(R"({"triggerMode":2,"triggerCC":64,"triggerThreshold":64,"repeatMode":2})");
    // 63 is under the threshold and 64 meets it, so the comparison is at-or-above. Each qualifying
    // message toggles without the controller dropping below first: 127 stops the run that 64
    // started.
    h.send(msg(0xB0, 64, 63));
    EXPECT_FALSE(h.processor->isRunning());
    h.send(msg(0xB5, 64, 64));
    EXPECT_TRUE(h.processor->isRunning());
    h.send(msg(0xB0, 64, 127));
    EXPECT_FALSE(h.processor->isRunning());
    h.send(msg(0xB0, 65, 127));
    h.send(MIDIEvent::shortMessage(0xB0, 64, 0, 2, 0, true));  // too short to test
    EXPECT_FALSE(h.processor->isRunning());

    configure(R"({"triggerMode":0})");
    h.send(msg(0x90, 60, 100));
    EXPECT_FALSE(h.processor->isRunning());
}

TEST_F(GeneratorTest, WasRunningIsSavedFromTheRunOrTheDisplayAndConsumedOnce) {
    const auto wasRunning = [](const std::optional<ConfigData>& data) {
        return json::valueOr<bool>(*decodeConfigJson(*data), "wasRunning", false);
    };
    // Without display values the export follows the run itself, and so it does for a set that
    // lacks isRunning. When the key is present it wins over the run: 0.4 gives false while
    // running, and 0.5 gives true after a stop.
    configure(R"({"repeatMode":2})");
    EXPECT_FALSE(wasRunning(h.processor->exportConfig()));
    h.processor->start();
    EXPECT_TRUE(wasRunning(h.processor->exportConfig()));
    EXPECT_TRUE(wasRunning(h.processor->exportConfig(LiveDisplayValues{})));
    EXPECT_FALSE(wasRunning(h.processor->exportConfig(LiveDisplayValues{{"isRunning", 0.4}})));
    h.processor->stop();
    EXPECT_TRUE(wasRunning(h.processor->exportConfig(LiveDisplayValues{{"isRunning", 0.5}})));

    // A document saved running: the first rebuild starts it, later ones not.
    auto saved = *h.processor->exportConfig(LiveDisplayValues{{"isRunning", 1.0}});
    h.processor->importConfig(saved);
    EXPECT_FALSE(h.processor->isRunning());  // import neither starts nor stops
    EXPECT_TRUE(h.processor->takeWasRunning());
    EXPECT_FALSE(h.processor->takeWasRunning());
}

TEST_F(GeneratorTest, ConfigurationRoundTripsInKeyOrderAndBadRecordsChangeNothing) {
    // The second step has neither duration nor delay, and the export is compared byte for byte, so
    // an absent optional must stay absent and not come back as null or 0.
    const std::string full =
        R"({"sourceMode":0,"steps":[{"id":"0F6A0A4E-7C57-4B8E-9B7E-0D6C5A3B2A10","bytes":[240,1,247],)"
        R"("noteDurationMs":5,"delayAfterMs":7},{"id":"1F6A0A4E-7C57-4B8E-9B7E-0D6C5A3B2A10","bytes":[176,1,2]}],)"
        R"("filePath":"","repeatMode":1,"repeatCount":3,"delayMs":20,"triggerMode":2,"triggerNote":36,)"
        R"("triggerCC":11,"triggerThreshold":100,"wasRunning":false,)"
        R"("selectedStepID":"1F6A0A4E-7C57-4B8E-9B7E-0D6C5A3B2A10"})";
    configure(full);
    const auto out = *h.processor->exportConfig();
    EXPECT_EQ(std::string(out.begin(), out.end()), full);

    // Each record breaks one thing: a number out of range (300, 256), a string for a number, a
    // malformed id, an object for a list, or a top level that is no object. A refused import must
    // not be applied in part, so the export still equals the full text.
    for (const char* bad : {R"({"triggerNote":300})", R"({"delayMs":"5"})", R"({"steps":[{"bytes":[256]}]})",
                            R"({"steps":[{"id":"nope"}]})", R"({"steps":{}})", R"({"selectedStepID":"x"})", "[1]"}) {
        SCOPED_TRACE(bad);
        configure(bad);
        const auto again = *h.processor->exportConfig();
        EXPECT_EQ(std::string(again.begin(), again.end()), full);
    }

    // Missing and null keys take the defaults, the steps one default step.
    configure(R"({"delayMs":null})");
    const auto config = h.processor->configuration();
    ASSERT_EQ(config.steps.size(), 1u);
    EXPECT_EQ(config.steps[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    MidiGeneratorProcessorConfig expected;
    // The steps are copied over so that the comparison covers the other fields against their
    // defaults; the default step was checked by its bytes above.
    expected.steps = config.steps;
    EXPECT_EQ(config, expected);
}

// A fresh directory under /tmp for one test. A name is registered as soon as path() hands it out,
// before the file exists, and the destructor unlinks each one first because rmdir succeeds only on
// an empty directory.
class TempFiles {
public:
    TempFiles() {
        char pattern[] = "/tmp/qv-gen-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    ~TempFiles() {
        for (const auto& f : files_) ::unlink(f.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string path(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Two passes 100 ms apart, with the source mode and path left to the test. The path goes into the
// JSON unescaped, so it must not hold quotes or backslashes.
std::string fileConfig(int mode, const std::string& path) {
    return R"({"sourceMode":)" + std::to_string(mode) + R"(,"filePath":")" + path + R"(","repeatMode":1,)" +
           R"("repeatCount":2,"delayMs":100})";
}

TEST_F(GeneratorTest, FilesAreReadOffTheEngineThreadAndPlayWithTheirOwnDelays) {
    TempFiles files;
    const auto midi = files.path("tune.mid");
    // A one-track file with 96 ticks to the quarter note. With no tempo event the standard default
    // of 500 ms a quarter applies, so the delta 0x30, 48 ticks, is 250 ms and 0x60, 96 ticks, is
    // 500 ms. That gives the times 0, 250 and 750 below.
    const Bytes smf{'M', 'T', 'h', 'd', 0,  0,    0,    6,  0,   0,    0,    1,  0, 96,   'M',  'T', 'r',
                    'k', 0,   0,   0,   12, 0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x60, 0x90, 62,  100};
    ASSERT_TRUE(paths::writeFileAtomically(midi, smf));

    configure(fileConfig(1, midi));
    // The import only hands the read over.
    EXPECT_TRUE(h.processor->fileEvents().empty());
    EXPECT_EQ(runFileReads(), 1u);
    EXPECT_EQ(h.processor->fileEvents().size(), 3u);

    h.processor->start();
    run(1700);
    // The first entry's own delay is ignored; passes are 100 ms apart.
    EXPECT_EQ(sent(), (std::vector<Sent>{{0, {0x90, 60, 100}, true},
                                         {250, {0x80, 60, 0}, true},
                                         {750, {0x90, 62, 100}, true},
                                         {850, {0x90, 60, 100}, true},
                                         {1100, {0x80, 60, 0}, true},
                                         {1600, {0x90, 62, 100}, true}}));
    // Pass two opens 100 ms after the last event, at 750 + 100 = 850, and the run ends at 1600 +
    // 100 = 1700.
    EXPECT_EQ(reports(), (std::vector<Report>{{0, true}, {1700, false}}));

    // loadFile points the tool at another file; the read lands later.
    const auto sysex = files.path("bank.syx");
    ASSERT_TRUE(paths::writeFileAtomically(sysex, Bytes{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}));
    configure(fileConfig(2, ""));
    EXPECT_EQ(runFileReads(), 0u);
    h.processor->loadFile(sysex);
    EXPECT_EQ(h.processor->configuration().filePath, sysex);
    EXPECT_EQ(runFileReads(), 1u);
    EXPECT_EQ(h.processor->fileEvents().size(), 2u);
    // An empty list at start: the file is read now, on the worker, and the
    // pass begins when it lands.
    configure(fileConfig(2, ""));
    // Changing the path this way leaves the list as it was, empty, so the start below is what asks
    // for the read.
    h.processor->modifyConfiguration([&](MidiGeneratorProcessorConfig& c) { c.filePath = sysex; });
    h.processor->start();
    run(10);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(runFileReads(), 1u);
    run(0);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(GeneratorTest, HostileFilePathsGiveAnEmptyListAndADiagnosticWithoutBlocking) {
    TempFiles files;
    const auto fifo = files.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto sparse = files.path("huge.mid");
    {
        // ftruncate makes the file one byte larger than the limit without writing any data, so an
        // oversized file costs the test almost nothing.
        const auto fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kGeneratorFileMaxBytes) + 1), 0);
        ::close(fd);
    }
    const auto good = files.path("good.syx");
    ASSERT_TRUE(paths::writeFileAtomically(good, Bytes{0xF0, 0x01, 0xF7}));
    for (const auto& path : {fifo, std::string("/dev/zero"), sparse}) {
        SCOPED_TRACE(path);
        // A good file is loaded first so the list has one entry; finding it empty afterwards shows
        // that a failed read replaces the list and does not leave the old one in place.
        configure(fileConfig(2, good));
        runFileReads();
        ASSERT_EQ(h.processor->fileEvents().size(), 1u);
        LogCapture capture;
        h.processor->loadFile(path);
        EXPECT_EQ(runFileReads(), 1u);
        EXPECT_TRUE(h.processor->fileEvents().empty());
        EXPECT_TRUE(capture.contains(path));
        h.processor->start();
        EXPECT_EQ(runFileReads(), 1u);  // the start tries once more
        EXPECT_EQ(reports(), (std::vector<Report>{{0, true}, {0, false}}));
    }
}

TEST_F(GeneratorTest, AnOlderReadLandingLateDoesNotReplaceANewerList) {
    TempFiles files;
    const auto first = files.path("a.syx"), second = files.path("b.syx");
    ASSERT_TRUE(paths::writeFileAtomically(first, Bytes{0xF0, 0x01, 0xF7}));
    ASSERT_TRUE(paths::writeFileAtomically(second, Bytes{0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7}));
    // Two reads are queued, a.syx with one message and then b.syx with two. They are run in
    // reverse, so the older result arrives last; a count of 2 shows that the list from b.syx
    // survived.
    configure(fileConfig(2, first));
    h.processor->loadFile(second);
    std::vector<std::function<void()>> reads;
    reads.swap(fileReads_);
    ASSERT_EQ(reads.size(), 2u);
    reads[1]();
    settle();
    reads[0]();
    settle();
    EXPECT_EQ(h.processor->fileEvents().size(), 2u);
    // Back to the steps: the list is dropped.
    configure(R"({"sourceMode":0,"filePath":")" + second + R"("})");
    EXPECT_TRUE(h.processor->fileEvents().empty());
    EXPECT_EQ(runFileReads(), 0u);
}

TEST_F(GeneratorTest, EveryIncomingEventPassesUnchangedWithItsFlags) {
    const MIDIEvent inputs[] = {msg(0x90, 60, 100, false, 42), MIDIEvent::placeholder(7, true),
                                MIDIEvent::fromBytes(Bytes{0xF0, 1, 2, 0xF7}, 9, true)};
    for (const auto& e : inputs) h.send(e);
    ASSERT_EQ(h.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(h.events[i], inputs[i]);
    h.events.clear();
}

// A document saved while the generator ran: the engine's first chain
// rebuild restarts it and clears the flag, so later rebuilds leave it alone.
TEST(MidiGeneratorCommands, ASavedRunResumesOnceAfterTheGraphLoads) {
    // Keeps a pointer to the processor the engine asks for, which is how the test reaches it after
    // LoadGraph. The member is mutable because makeProcessor is const.
    struct Factory final : ProcessorFactory {
        std::shared_ptr<ToolProcessor> makeProcessor(ToolType) const override {
            made = std::make_shared<MidiGeneratorProcessor>();
            return made;
        }
        mutable std::shared_ptr<MidiGeneratorProcessor> made;
    };
    auto factory = std::make_shared<Factory>();
    DiagnosticLog log(std::nullopt);
    auto engine = EngineThread::create(factory, &log);
    ASSERT_TRUE(engine->start());
    auto run = [&](EngineCommand command) { testing::runOnEngine(*engine, [&] { engine->execute(command); }); };
    const UUID node = UUID::random();
    const std::string saved = R"({"repeatMode":2,"delayMs":1000,"wasRunning":true})";
    EngineCommand::GraphSnapshot snapshot;
    snapshot.nodes.push_back({node, ToolType::midiGenerator, {}, {}, true, ConfigData(saved.begin(), saved.end())});
    run(EngineCommand::LoadGraph{snapshot});
    ASSERT_TRUE(factory->made);
    const auto generator = factory->made;
    EXPECT_FALSE(generator->isRunning());
    const auto isRunning = [&] {
        std::vector<double> values;
        for (const auto& e : engine->displayBuffer()->drain())
            if (const auto* u = e.as<DisplayEvent::ToolDisplayUpdate>();
                u && u->nodeID == node && u->key == "isRunning")
                values.push_back(u->value);
        return values;
    };
    isRunning();

    run(EngineCommand::RebuildChains{});
    EXPECT_TRUE(generator->isRunning());
    EXPECT_EQ(isRunning(), (std::vector<double>{1.0}));
    run(EngineCommand::SetGeneratorRunning{node, false});
    // The saved flag was used up by the first rebuild, so this one must not undo the stop: the
    // buffer shows a single 0.0 and no second 1.0.
    run(EngineCommand::RebuildChains{});
    EXPECT_FALSE(generator->isRunning());
    EXPECT_EQ(isRunning(), (std::vector<double>{0.0}));
    EXPECT_TRUE(engine->stop().ok());
}

}  // namespace
}  // namespace qv
