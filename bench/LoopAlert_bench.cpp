// From one note to the loop alert, on the application's loop road: the
// built-in MIDI server with the driver relay, a root model with one activity
// tab and the alert attached (see LoopAlertEchoRig). A bus echoes the note
// back out of its source after a set delay and a thru client plays it back
// in, so the note circulates until the alert opens. Reported per echo delay:
// echo_repeats (echoes before the alert) and alert_ms (virtual milliseconds
// from the note to the alert). The detector confirms a loop after 100
// correlated repetitions within 250 ms, and the alert looks every 0.5 s:
// those two rules, not the machine, set both figures.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QApplication>

#include <memory>

#include "Quorvane/systemmap/views/testing/LoopAlertEchoRig.h"

namespace {

void ensureApplication() {
    static std::unique_ptr<QApplication> app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "LoopAlert_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

void BM_NoteToLoopAlert(benchmark::State& state) {
    ensureApplication();
    const double delay = static_cast<double>(state.range(0)) / 1000.0;
    qv::testing::LoopAlertEchoRig::Outcome last;
    for (auto _ : state) {
        qv::testing::LoopAlertEchoRig rig(delay);
        if (!rig.error.empty()) {
            state.SkipWithError(rig.error.c_str());
            return;
        }
        last = rig.run(5.0);
        if (!last.alerted) {
            state.SkipWithError("no alert");
            return;
        }
    }
    state.counters["echo_repeats"] = last.repeats;
    state.counters["alert_ms"] = last.milliseconds;
}
BENCHMARK(BM_NoteToLoopAlert)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
