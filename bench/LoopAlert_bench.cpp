// From one note to the loop alert, on the application's loop road: the
// built-in MIDI server with the driver relay, a root model with one activity
// tab and the alert attached (see LoopAlertEchoRig). A bus echoes the note
// back out of its source after a set delay and a thru client plays it back
// in, so the note circulates until the alert opens. Reported per echo delay:
// echo_repeats_to_confirm and confirm_ms (echoes and virtual milliseconds
// from the note to the loop's confirmation), echo_repeats and alert_ms (the
// same to the alert). The detector confirms a loop after 100
// correlated repetitions within 250 ms, and the alert looks every 0.5 s:
// those two rules, not the machine, set both figures. With a 10 ms echo the
// loop never reaches 100 correlations in one window: alerted=0.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>

#include "Quorvane/systemmap/views/testing/LoopAlertEchoRig.h"
#include "bench/BenchApplication.h"

namespace {

void ensureApplication() {
    (void)qv::bench::benchApplication("LoopAlert_bench");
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
    }
    // A loop too slow for the detector's 250 ms window is never confirmed.
    state.counters["alerted"] = last.alerted ? 1 : 0;
    state.counters["echo_repeats_to_confirm"] = last.repeatsToConfirm;
    state.counters["confirm_ms"] = last.confirmMilliseconds;
    state.counters["echo_repeats"] = last.repeats;
    state.counters["alert_ms"] = last.milliseconds;
}
BENCHMARK(BM_NoteToLoopAlert)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
