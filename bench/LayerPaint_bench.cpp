// Painting a retained layer tree of 2,000 layers into a QImage, as a busy
// canvas repaints each frame: node cards with rounded, bordered backgrounds,
// header text, port dots, and wires as stroked shape layers. Goal: under 4 ms
// per frame on one core. Runs without a display (Qt's offscreen platform).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/Layer.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace {

using namespace qv::ui;

void ensureApplication() {
    static std::unique_ptr<QApplication> app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "LayerPaint_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

// 200 nodes of 10 layers each (card, header, name, 4 dots, value bar and
// fill, one wire): 2,000 layers plus the root.
std::shared_ptr<Layer> buildTree(int nodes) {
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

}  // namespace
