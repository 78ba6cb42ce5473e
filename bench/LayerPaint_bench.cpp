// Painting a retained layer tree of 2,000 layers into a QImage, as a busy
// canvas repaints each frame: node cards with rounded, bordered backgrounds,
// header text, port dots, and wires as stroked shape layers. Goal: under 4 ms
// per frame on one core. Runs without a display (Qt's offscreen platform).
//
// BM_PaintLayerTree* draw every primitive every frame (Layer::render, what a
// recording painter sees); BM_Compositor* go through the LayerCompositor
// that LayerHost paints with: the cold first frame, warm frames with a few
// value bars changing, and one change deep in a nested tree.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchApplication.h"
#include "platform/ui/Layer.h"
#if __has_include("platform/ui/LayerCompositor.h")
#include "platform/ui/LayerCompositor.h"
#define QV_HAS_COMPOSITOR 1
#endif
#include "platform/ui/QtPainter.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace {

using namespace qv::ui;

void ensureApplication() {
    (void)qv::bench::benchApplication("LayerPaint_bench");
}

constexpr Size canvasSize{1600, 1000};

// 200 nodes of 10 layers each (card, header, name, 4 dots, value bar and
// fill, one wire): 2,000 layers plus the root. `fills` collects the value
// bars' fills, the layers a running canvas changes from frame to frame.
std::shared_ptr<Layer> buildTree(int nodes, std::vector<std::shared_ptr<Layer>>* fills = nullptr) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, {1600, 1000}});
    root->setBackgroundColor(Theme::windowBackground());
    for (int n = 0; n < nodes; ++n) {
        const double x = (n % 20) * 80.0, y = (n / 20) * 100.0;
        auto card = Layer::make();
        card->setFrame({{x + 4, y + 4}, {72, 88}});
        card->setBackgroundColor(Theme::controlBackground());
        card->setCornerRadius(8);
        card->setBorderWidth(1);
        card->setBorderColor(Color::white(0.1));
        root->addSublayer(card);
        auto header = Layer::make();
        header->setFrame({{0, 0}, {72, 28}});
        header->setBackgroundColor(Color::white(0.06));
        card->addSublayer(header);
        auto name = TextLayer::make();
        name->setFrame({{6, 7}, {60, 14}});
        name->setString("Node " + std::to_string(n));
        name->setFont(Font::system(11, FontWeight::semibold));
        name->setForegroundColor(Theme::label());
        name->setTruncation(Truncation::tail);
        card->addSublayer(name);
        for (int d = 0; d < 4; ++d) {
            auto dot = Layer::make();
            dot->setFrame({{d < 2 ? -4.0 : 68.0, 36.0 + (d % 2) * 20}, {8, 8}});
            dot->setCornerRadius(4);
            dot->setBackgroundColor(d % 2 ? Theme::systemBlue() : Theme::systemGreen());
            card->addSublayer(dot);
        }
        auto track = Layer::make();
        track->setFrame({{6, 76}, {60, 4}});
        track->setBackgroundColor(Color::white(0.08));
        track->setCornerRadius(2);
        card->addSublayer(track);
        auto fill = Layer::make();
        fill->setFrame({{0, 0}, {static_cast<double>(n % 60), 4}});
        fill->setBackgroundColor(Theme::accent());
        fill->setCornerRadius(2);
        track->addSublayer(fill);
        if (fills) fills->push_back(fill);
        auto wire = ShapeLayer::make();
        wire->setFrame({{0, 0}, {1600, 1000}});
        wire->setPath(
            Path().moveTo({x + 76, y + 40}).curveTo({x + 110, y + 40}, {x + 90, y + 140}, {x + 124, y + 140}));
        wire->setFillColor(Color::clear());
        wire->setStrokeColor(Theme::systemGreen().withAlpha(0.8));
        wire->setLineWidth(2);
        wire->setLineCap(LineCap::round);
        root->addSublayer(wire);
    }
    return root;
}

void BM_PaintLayerTree(benchmark::State& state) {
    ensureApplication();
    const auto root = buildTree(200);
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter qp(&image);
        QtPainter painter(qp);
        root->render(painter, false);
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["layers"] = 2000;
}
BENCHMARK(BM_PaintLayerTree)->Unit(benchmark::kMillisecond);

// The value bars of `count` nodes, spread over the canvas, take a new width.
void changeFills(const std::vector<std::shared_ptr<Layer>>& fills, int count, int frame) {
    const int step = static_cast<int>(fills.size()) / std::max(1, count);
    for (int i = 0; i < count; ++i) {
        Layer& fill = *fills[static_cast<std::size_t>(i * step)];
        fill.setFrame({{0, 0}, {static_cast<double>((frame * 7 + i * 13) % 60), 4}});
    }
}

// Every primitive every frame, as the host painted before it kept images.
void BM_PaintLayerTreeWithChanges(benchmark::State& state) {
    ensureApplication();
    std::vector<std::shared_ptr<Layer>> fills;
    const auto root = buildTree(200, &fills);
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        changeFills(fills, static_cast<int>(state.range(0)), ++frame);
        QPainter qp(&image);
        QtPainter painter(qp);
        root->render(painter, false);
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["layers"] = 2000;
}
BENCHMARK(BM_PaintLayerTreeWithChanges)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

#ifdef QV_HAS_COMPOSITOR

void reportCache(benchmark::State& state, const LayerCompositor& compositor) {
    state.counters["layers"] = 2000;
    state.counters["cacheMB"] = static_cast<double>(compositor.lastStats().cacheBytes) / (1 << 20);
    state.counters["images"] = static_cast<double>(compositor.lastStats().cacheImages);
    // What the last frame painted: layers drawn, images and kept subtrees copied.
    const LayerCompositor::Stats& last = compositor.lastStats();
    state.counters["drawn"] = static_cast<double>(last.drawnLayers.size());
    state.counters["copied"] = last.imagesCopied;
    state.counters["subtrees"] = last.groupsCopied;
    state.counters["plain"] = last.plainCopies;
}

// The first frame of a new host: nothing kept yet.
void BM_CompositorColdFrame(benchmark::State& state) {
    ensureApplication();
    const auto root = buildTree(200);
    for (auto _ : state) {
        state.PauseTiming();
        auto compositor = std::make_unique<LayerCompositor>();
        state.ResumeTiming();
        compositor->update(*root, canvasSize, 1, false);
        benchmark::DoNotOptimize(compositor->image().constBits());
        state.PauseTiming();
        compositor.reset();
        state.ResumeTiming();
    }
    state.counters["layers"] = 2000;
}
BENCHMARK(BM_CompositorColdFrame)->Unit(benchmark::kMillisecond);

// A whole frame painted again from kept images (an expose, a resize back).
void BM_CompositorFullFrameFromKeptImages(benchmark::State& state) {
    ensureApplication();
    const auto root = buildTree(200);
    LayerCompositor compositor;
    compositor.update(*root, canvasSize, 1, false);
    compositor.invalidate();
    compositor.update(*root, canvasSize, 1, false);
    for (auto _ : state) {
        compositor.invalidate();
        compositor.update(*root, canvasSize, 1, false);
        benchmark::DoNotOptimize(compositor.image().constBits());
    }
    reportCache(state, compositor);
}
BENCHMARK(BM_CompositorFullFrameFromKeptImages)->Unit(benchmark::kMillisecond);

// A running canvas: N value bars change per frame, the rest stands still.
void BM_CompositorWarmFrame(benchmark::State& state) {
    ensureApplication();
    std::vector<std::shared_ptr<Layer>> fills;
    const auto root = buildTree(200, &fills);
    LayerCompositor compositor;
    int frame = 0;
    for (int i = 0; i < 3; ++i) {
        changeFills(fills, static_cast<int>(state.range(0)), ++frame);
        compositor.update(*root, canvasSize, 1, false);
    }
    for (auto _ : state) {
        changeFills(fills, static_cast<int>(state.range(0)), ++frame);
        compositor.update(*root, canvasSize, 1, false);
        benchmark::DoNotOptimize(compositor.image().constBits());
    }
    reportCache(state, compositor);
}
BENCHMARK(BM_CompositorWarmFrame)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

// One card dragged by whole points per frame: moved, not drawn again.
void BM_CompositorWarmFrameMovingCard(benchmark::State& state) {
    ensureApplication();
    const auto root = buildTree(200);
    Layer& card = *root->sublayers()[42];
    LayerCompositor compositor;
    compositor.update(*root, canvasSize, 1, false);
    int frame = 0;
    for (auto _ : state) {
        const Point p = card.position();
        card.setPosition({p.x + (++frame % 2 ? 3 : -3), p.y});
        compositor.update(*root, canvasSize, 1, false);
        benchmark::DoNotOptimize(compositor.image().constBits());
    }
    reportCache(state, compositor);
}
BENCHMARK(BM_CompositorWarmFrameMovingCard)->Unit(benchmark::kMillisecond);

// 2,000 layers as 100 columns of 20 nested layers; the innermost layer of
// one column changes colour each frame.
void BM_CompositorDeepTreeOneChange(benchmark::State& state) {
    ensureApplication();
    auto root = Layer::make();
    root->setFrame({{0, 0}, canvasSize});
    root->setBackgroundColor(Theme::windowBackground());
    std::shared_ptr<Layer> deepest;
    for (int column = 0; column < 100; ++column) {
        Layer* parent = root.get();
        for (int depth = 0; depth < 20; ++depth) {
            auto l = Layer::make();
            const double side = 300 - depth * 12;
            l->setFrame({{depth == 0 ? (column % 10) * 160.0 : 6.0, depth == 0 ? (column / 10) * 100.0 : 3.0},
                         {side / 2, side / 3}});
            l->setBackgroundColor(Color::white(0.03 + depth * 0.01));
            l->setCornerRadius(4);
            l->setBorderWidth(depth % 3 == 0 ? 1 : 0);
            l->setBorderColor(Color::white(0.1));
            parent->addSublayer(l);
            parent = l.get();
            if (column == 55 && depth == 19) deepest = l;
        }
    }
    LayerCompositor compositor;
    compositor.update(*root, canvasSize, 1, false);
    int frame = 0;
    for (auto _ : state) {
        deepest->setBackgroundColor(++frame % 2 ? Theme::accent() : Theme::systemGreen());
        compositor.update(*root, canvasSize, 1, false);
        benchmark::DoNotOptimize(compositor.image().constBits());
    }
    reportCache(state, compositor);
}
BENCHMARK(BM_CompositorDeepTreeOneChange)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
