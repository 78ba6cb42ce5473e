// What a playing studio costs while its canvas is shown: a running engine
// (a Clock at 120 BPM driving a Note Sequencer with six notes, its notes
// going through Transpose to MIDI Out) and the real canvas view on Qt's
// offscreen platform, with the main queue, the display drain and the node
// controls' timers on real time, as in the program. Cases: the five-tool
// studio (MIDI In, Transpose, MIDI Out, Clock, Note Sequencer) playing and
// stopped, and a 200-tool studio of eight such lines (Clock, Note Sequencer,
// 22 Transpose, MIDI Out) with traffic on every wire.
//
// Counters, per second of music after a warm-up: ui_cpu_pct, the main
// thread's CPU time (what drawing costs; goals 5 % for five tools, 15 % for
// 200), process_cpu_pct (the engine and timer threads too), fps (updates of
// the view's image that repainted pixels) and px_per_frame (device pixels
// repainted per such update, the sum of its damage boxes; the view is
// 1440 x 900). Real time on a loaded machine: CPU figures vary by some
// tenths; compare runs on the same machine.
//
// With QUORVANE_PLAYBACK_DOCUMENT set to a path, the five-tool case also
// writes its studio there as a document (its Clock saved running), so the
// program itself can be measured with the same studio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/session/ModularDocument.h"
#include "bench/support/SmokeRun.h"
#include "platform/ui/QtRunLoopPump.h"

namespace {

using qv::ToolType;

double clockSeconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Precise: Qt's default for a wait of seconds is a coarse timer, up to 5 % late.
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

qv::PlayheadsSequenceData sixNotes() {
    qv::PlayheadsSequenceData s{{}, 1};
    const int pitches[] = {60, 64, 67, 72, 67, 64};
    for (int i = 0; i < 6; ++i) {
        qv::PlayheadsNoteData n;
        n.id = qv::UUID::random();
        n.pitch = static_cast<std::uint8_t>(pitches[i]);
        n.startStep = i * 2 + (i >= 3 ? 2 : 0);
        n.durationSteps = 1;
        s.notes.push_back(n);
    }
    return s;
}

struct PlayingStudio {
    std::shared_ptr<qv::EngineThread> engine;
    std::shared_ptr<qv::CanvasState> canvas;
    std::unique_ptr<qv::ModularCanvasNSView> view;
    std::vector<qv::UUID> clocks, sequencers;

    explicit PlayingStudio(int tools) {
        qv::testing::useScratchConfigHome();
        engine = qv::EngineThread::create(std::make_shared<qv::DefaultProcessorFactory>());
        (void)engine->start();
        canvas = qv::CanvasState::create();
        canvas->attach(engine);
        if (tools <= 5) {
            const auto in = canvas->addNode(ToolType::midiIn, {160, 120});
            const auto clock = canvas->addNode(ToolType::timingClock, {160, 320});
            const auto seq = canvas->addNode(ToolType::noteSequencer, {500, 400});
            const auto transpose = canvas->addNode(ToolType::transpose, {860, 200});
            const auto out = canvas->addNode(ToolType::midiOut, {1160, 200});
            (void)canvas->addConnection(in, transpose);
            (void)canvas->addConnection(clock, seq);
            (void)canvas->addConnection(seq, transpose);
            (void)canvas->addConnection(transpose, out);
            clocks.push_back(clock);
            sequencers.push_back(seq);
        } else {
            // Eight lines of 25 tools, zoomed out to show most of them.
            for (int line = 0; line < 8; ++line) {
                const double y = 300 + 500.0 * line;
                const auto clock = canvas->addNode(ToolType::timingClock, {100, y});
                const auto seq = canvas->addNode(ToolType::noteSequencer, {420, y});
                qv::UUID previous = seq;
                (void)canvas->addConnection(clock, seq);
                for (int k = 0; k < 22; ++k) {
                    const auto t = canvas->addNode(ToolType::transpose, {720 + 225.0 * k, y});
                    (void)canvas->addConnection(previous, t);
                    previous = t;
                }
                const auto out = canvas->addNode(ToolType::midiOut, {720 + 225.0 * 22, y});
                (void)canvas->addConnection(previous, out);
                clocks.push_back(clock);
                sequencers.push_back(seq);
            }
            canvas->setZoom(0.25);
        }
        canvas->setSelectedNodeIDs({});
        const auto notes = sixNotes();
        for (const auto& id : sequencers) {
            if (auto* seq = dynamic_cast<qv::NoteSequencerProcessor*>(canvas->node(id)->processor().get())) {
                seq->setSequence(notes);
                seq->setArmed(true);
            }
            engine->post(qv::EngineCommand(qv::EngineCommand::SetNoteSequencerSequence{id, notes}));
        }
        view = std::make_unique<qv::ModularCanvasNSView>(nullptr);
        view->resize(1440, 900);
        view->show();
        view->bind(canvas);
        runFor(0.3);
    }
    ~PlayingStudio() {
        setRunning(false);
        view.reset();
        (void)engine->stop();
        canvas->detach();
    }
    void setRunning(bool running) {
        for (const auto& id : clocks)
            engine->post(qv::EngineCommand(qv::EngineCommand::SetTimingClockRunning{id, running}));
    }
};

void BM_StudioPlayback(benchmark::State& s) {
    const int tools = static_cast<int>(s.range(0));
    const bool running = s.range(1) != 0;
    PlayingStudio studio(tools);
    studio.setRunning(running);
    runFor(qv::bench::seconds(2.0));  // the first bars make the cached images
    if (const char* path = std::getenv("QUORVANE_PLAYBACK_DOCUMENT"); path && tools == 5 && running) {
        const auto text = qv::ModularDocument::encode(qv::ModularDocument::patch(studio.canvas->save()));
        if (text.ok()) std::ofstream(path) << text.value();
    }
    const double seconds = qv::bench::seconds(10.0);
    double ui = 0, process = 0, frames = 0, pixels = 0, music = 0;
    for (auto _ : s) {
        const auto before = studio.view->paintFigures();
        const double ui0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID), p0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double t0 = clockSeconds(CLOCK_MONOTONIC);
        runFor(seconds);
        ui += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - ui0;
        process += clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        music += clockSeconds(CLOCK_MONOTONIC) - t0;
        const auto after = studio.view->paintFigures();
        frames += static_cast<double>(after.frames - before.frames);
        pixels += after.pixels - before.pixels;
    }
    s.counters["ui_cpu_pct"] = 100 * ui / music;
    s.counters["process_cpu_pct"] = 100 * process / music;
    s.counters["fps"] = frames / music;
    s.counters["px_per_frame"] = frames > 0 ? pixels / frames : 0;
}
BENCHMARK(BM_StudioPlayback)
    ->ArgNames({"tools", "running"})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

// The application lives for the run and goes before the exit handlers: left to
// a static, it would outlive Qt's own statics, whose input devices it frees.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    qv::ui::QtRunLoopPump pump;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
