// One redraw of the bounce arpeggiator's surface with a ball in each of the
// 16 columns while the tool runs: a fresh snapshot and a full CPU redraw
// into a QImage, as the 33 ms refresh does about thirty times a second.
// Goal: a small part of the 33 ms frame (ms per redraw; "frameShare" is the
// fraction of one second that thirty redraws take). Runs without a display.
#include <benchmark/benchmark.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/controls/sequencers/BounceArpControl.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "bench/BenchApplication.h"
#include "bench/support/ChainBench.h"
#include "platform/base/UUID.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/Layer.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

void ensureApplication() {
    (void)qv::bench::benchApplication("BounceArpSurface_bench");
}

std::string sixteenBalls() {
    std::string balls;
    for (int column = 0; column < 16; ++column) {
        if (!balls.empty()) balls += ",";
        balls += R"({"id":")" + qv::UUID::random().string() + R"(","column":)" + std::to_string(column) +
                 R"(,"lane":)" + std::to_string((column * 5) % 26) + "}";
    }
    return R"({"balls":[)" + balls + R"(],"channel":0,"baseNote":36,"scaleIndex":1,"velocity":96,)" +
           R"("gatePercent":50,"isArmed":true,"resetOnStart":true,"forwardClock":true,"forwardInput":true})";
}

void BM_BounceArpSurfaceRedraw(benchmark::State& state) {
    ensureApplication();
    qv::ui::VirtualScheduler scheduler;  // the control's own timer stays idle
    qv::setNodeControlScheduler(&scheduler);
    auto arp = std::make_shared<qv::BounceArpProcessor>();
    const std::string config = sixteenBalls();
    arp->importConfig(qv::ConfigData(config.begin(), config.end()));
    qv::bench::ChainedTool bench(arp);
    arp->setEngineChain(bench.chain);
    // A few clocks so the balls sit between ticks, placed by the host clock.
    bench.chain->receive(qv::MIDIEvent::shortMessage(0xFA, 0, 0, 1, 1, true));
    for (int i = 0; i < 30; ++i) bench.chain->receive(qv::MIDIEvent::shortMessage(0xF8, 0, 0, 1, 1, true));

    auto control = qv::BounceArpControl::make(arp, qv::UUID::random(), nullptr);
    control->layout(0, 260);
    const auto& surface = control->surfaceLayer();
    QImage image(260, 172, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        control->refresh();
        QPainter qp(&image);
        qv::ui::QtPainter painter(qp);
        surface->render(painter, false);
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["balls"] = 16;
    // 30 x seconds per redraw: the part of each second the refresh takes.
    state.counters["frameShare"] = benchmark::Counter(static_cast<double>(state.iterations()) / 30.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    control.reset();
    qv::setNodeControlScheduler(nullptr);
}
BENCHMARK(BM_BounceArpSurfaceRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
