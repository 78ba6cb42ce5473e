// One redraw of the playheads roll as the 33 ms repaint task asks for it
// while the transport runs: an 8-bar pattern (128 columns) of 1,000 notes,
// most of them in view, a selection, and four playheads, drawn on the
// QPainter back end into an image of the roll's size at 2x. Goal: far inside
// the 33 ms period (a few milliseconds at most). Runs without a display.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "Quorvane/controls/sequencers/PlayheadsRollLayer.h"
#include "bench/BenchApplication.h"
#include "platform/ui/QtPainter.h"

namespace {

using namespace qv;

void ensureApplication() {
    (void)qv::bench::benchApplication("PlayheadsRoll_bench");
}

constexpr double kRollWidth = 884;
constexpr double kRollHeight = 136;

std::shared_ptr<PlayheadsRollLayer> makeRoll() {
    auto roll = PlayheadsRollLayer::make();
    roll->setFrame({{0, 0}, {kRollWidth, kRollHeight}});
    PlayheadsRollLayer::State s;
    s.sequence.lengthBars = 8;
    for (int i = 0; i < 1000; ++i) {
        PlayheadsNoteData n;
        n.id = UUID::random();
        n.pitch = static_cast<std::uint8_t>(44 + (i * 7) % 32);  // most of them among the 24 rows in view
        n.velocity = static_cast<std::uint8_t>(1 + (i * 13) % 127);
        n.startStep = (i * 37) % 128;
        n.durationSteps = 1 + i % 4;
        if (i % 10 == 0) s.selectedIDs.insert(n.id);
        s.sequence.notes.push_back(n);
    }
    s.playheadCount = 4;
    s.playheadEnabled = {true, true, true, true};
    s.playheadPositions = {3.5, 40.25, 77, 120.75};
    s.isPlaying = true;
    roll->setState(std::move(s));
    return roll;
}

void BM_PlayheadsRollRedraw(benchmark::State& state) {
    ensureApplication();
    const auto roll = makeRoll();
    QImage image(static_cast<int>(kRollWidth * 2), static_cast<int>(kRollHeight * 2),
                 QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        // The task resynchronises the roll with moved playheads every frame.
        auto s = roll->state();
        for (auto& p : s.playheadPositions) p = std::fmod(p + 0.25, 128.0);
        roll->setState(std::move(s));
        QPainter qp(&image);
        qp.scale(2, 2);
        ui::QtPainter painter(qp);
        roll->drawContents(painter);
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
        ++frame;
    }
    state.counters["notes"] = 1000;
}
BENCHMARK(BM_PlayheadsRollRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
