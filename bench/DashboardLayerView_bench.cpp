// The live dashboard of one fully active key: twelve held pitch classes, all
// five controller rows and eight CC slots in use, every history at its 256
// samples. BM_DashboardRenderPass is one render pass, chart redraws included;
// BM_DashboardRenderAndPaint adds the layer host's paint of what changed;
// BM_DashboardPaintUnchanged is a paint with nothing changed. Goal: under
// 1 ms per view at the 30 fps render rate. A chart whose history did not move
// keeps its image; BM_DashboardRenderPassAllMoving moves every one each pass.
// BM_DashboardFollowingNotes is a frame of a 1,000 messages a second stream of
// note pairs (a melody over four octaves): its 33 messages, the render pass and
// the paint, with chips held and fading; its counters are per frame: layers
// drawn directly, kept images made and copied (written: fills written into
// cleared pixels, no blend), layers walked and subtrees kept, kept cards
// copied, damage rectangles and pixels. BM_DashboardFrameInWindow is such a
// frame as a window shows it, Qt's paint included. Runs on Qt's offscreen
// platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLinearGradient>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "Quorvane/monitor/view/DashboardLayerView.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "bench/BenchApplication.h"
#include "platform/clock/HostClock.h"
#include "platform/ui/LayerCompositor.h"

namespace {

void ensureApplication() {
    (void)qv::bench::benchApplication("DashboardLayerView_bench");
}

struct ActiveDashboard {
    std::shared_ptr<qv::EndpointDashboardManager> manager = qv::EndpointDashboardManager::create();
    std::unique_ptr<qv::monitor::DashboardLayerView> view;

    ActiveDashboard() {
        ensureApplication();
        for (std::uint8_t note = 48; note < 60; ++note)
            manager->processMessage(qv::VoiceMessage::create(0, 0x90, note, 100, "Keys"));
        for (std::uint8_t cc : {7, 10, 11, 71, 74, 91, 93, 73})
            manager->processMessage(qv::VoiceMessage::create(0, 0xB0, cc, 64, "Keys"));
        auto state = manager->state({"Keys", 0});
        const qv::clock::HostTime now = qv::clock::hostTimeNow();
        auto fill = [now](qv::EndpointChannelState::History& h) {
            h.clear();
            for (std::size_t i = 0; i < qv::EndpointChannelState::maxSamples; ++i)
                // A controller swept by hand: 7-bit steps along a slow wave.
                h.push_back({now - (256 - i) * 10'000'000ULL,
                             std::round(63.5 + 63.5 * std::sin(static_cast<double>(i) / 24.0)) / 127.0});
        };
        fill(state->pitchBendHistory);
        fill(state->modWheelHistory);
        fill(state->channelPressureHistory);
        fill(state->polyAftertouchHistory);
        for (auto& h : state->ccSlotHistory) fill(h);
        for (auto& slot : state->ccSlots) slot.lastActivity = now;
        state->pitchBend = 2000;
        state->modWheel = 64;
        state->sustainOn = true;
        state->channelPressure = 90;
        state->polyAftertouch = 40;
        view = std::make_unique<qv::monitor::DashboardLayerView>(manager, qv::DashboardKey{"Keys", 0});
        view->resize(1200, 120);
        view->renderPass();
    }
    void paint() { view->compositor().update(view->rootLayer(), {1200, 120}, 1.0, true); }
};

// The messages of one 30 fps frame of a 1,000 messages a second stream of
// note pairs, a melody over four octaves.
struct MelodyFrames {
    std::uint32_t seed = 105;
    std::uint8_t note = 60;
    std::size_t sent = 0;
    void send(qv::EndpointDashboardManager& manager) {
        for (int i = 0; i < 33; ++i, ++sent) {
            if (sent % 2 == 0) {
                seed = seed * 1664525u + 1013904223u;
                note = static_cast<std::uint8_t>(36 + (seed >> 16) % 48);
                manager.processMessage(qv::VoiceMessage::create(0, 0x90, note, 100, "Keys"));
            } else {
                manager.processMessage(qv::VoiceMessage::create(0, 0x80, note, 0, "Keys"));
            }
        }
    }
};

void BM_DashboardRenderPass(benchmark::State& s) {
    ActiveDashboard d;
    for (auto _ : s) d.view->renderPass();
    s.counters["drawn"] = d.view->drawnPasses();
}
BENCHMARK(BM_DashboardRenderPass)->Unit(benchmark::kMicrosecond);

// Moves every controller and CC of the key, so all twelve charts redraw.
void moveAll(ActiveDashboard& d, std::uint8_t& v) {
    v = static_cast<std::uint8_t>((v + 5) & 0x7F);
    d.manager->processMessage(qv::VoiceMessage::create(0, 0xE0, 0, v, "Keys"));
    d.manager->processMessage(qv::VoiceMessage::create(0, 0xD0, v, 0, "Keys"));
    d.manager->processMessage(qv::VoiceMessage::create(0, 0xA0, 48, v, "Keys"));
    for (std::uint8_t cc : {1, 7, 10, 11, 71, 74, 91, 93, 73})
        d.manager->processMessage(qv::VoiceMessage::create(0, 0xB0, cc, v, "Keys"));
}

void BM_DashboardRenderPassAllMoving(benchmark::State& s) {
    ActiveDashboard d;
    std::uint8_t v = 0;
    for (auto _ : s) {
        moveAll(d, v);
        d.view->renderPass();
    }
}
BENCHMARK(BM_DashboardRenderPassAllMoving)->Unit(benchmark::kMicrosecond);

// The messages of the case above alone: what of it is the manager's, not the view's.
void BM_DashboardMoveAllMessagesOnly(benchmark::State& s) {
    ActiveDashboard d;
    std::uint8_t v = 0;
    for (auto _ : s) moveAll(d, v);
}
BENCHMARK(BM_DashboardMoveAllMessagesOnly)->Unit(benchmark::kMicrosecond);

void BM_DashboardRenderAndPaint(benchmark::State& s) {
    ActiveDashboard d;
    d.paint();
    for (auto _ : s) {
        d.view->renderPass();
        d.paint();
    }
}
BENCHMARK(BM_DashboardRenderAndPaint)->Unit(benchmark::kMicrosecond);

void BM_DashboardFollowingNotes(benchmark::State& s) {
    ensureApplication();
    auto manager = qv::EndpointDashboardManager::create();
    qv::monitor::DashboardLayerView view(manager, qv::DashboardKey{"Keys", 0});
    view.resize(1200, 120);
    QRegion damage;
    const auto paint = [&] { damage = view.compositor().update(view.rootLayer(), {1200, 120}, 1.0, true); };
    MelodyFrames melody;
    const auto frame = [&] {
        melody.send(*manager);
        view.renderPass();
        paint();
    };
    for (int i = 0; i < 60; ++i) frame();  // every chip has played
    // Per frame: layers drawn directly, kept images made, and copied.
    double direct = 0, made = 0, copied = 0, written = 0, walked = 0, kept = 0, groups = 0, boxes = 0, area = 0;
    for (auto _ : s) {
        frame();
        const auto& stats = view.compositor().lastStats();
        direct += stats.directDraws;
        made += stats.imagesMade;
        copied += stats.imagesCopied;
        written += stats.writtenFills;
        walked += stats.layersWalked;
        kept += stats.subtreesCopied;
        groups += stats.groupsCopied;
        boxes += damage.rectCount();
        for (const QRect& r : damage) area += r.width() * r.height();
    }
    const double frames = static_cast<double>(s.iterations());
    s.counters["direct"] = direct / frames;
    s.counters["made"] = made / frames;
    s.counters["copied"] = copied / frames;
    s.counters["written"] = written / frames;
    s.counters["walked"] = walked / frames;
    s.counters["kept"] = kept / frames;
    s.counters["groups"] = groups / frames;
    s.counters["boxes"] = boxes / frames;
    s.counters["area"] = area / frames;
}
BENCHMARK(BM_DashboardFollowingNotes)->Unit(benchmark::kMicrosecond);

// A frame of the same stream as Qt shows it in a window: the view inside
// two plain containers on the window's surface, its present and Qt's paint of
// the window's changed region. Arg 0: a surface of one plain colour, which the
// view paints itself; 1: the same colour as a gradient, which Qt paints
// beneath the view first, as for any surface the view cannot paint.
void BM_DashboardFrameInWindow(benchmark::State& s) {
    ensureApplication();
    auto manager = qv::EndpointDashboardManager::create();
    QWidget window;
    QPalette palette = window.palette();
    const QColor surface(30, 30, 32);
    if (s.range(0) == 0) {
        palette.setBrush(QPalette::Window, surface);
    } else {
        QLinearGradient same(0, 0, 1, 0);
        same.setColorAt(0, surface);
        same.setColorAt(1, surface);
        palette.setBrush(QPalette::Window, QBrush(same));
    }
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(1200, 400);
    auto* content = new QWidget(&window);
    content->setGeometry(0, 0, 1200, 400);
    auto* section = new QWidget(content);
    section->setGeometry(0, 20, 1200, 145);
    auto* view = new qv::monitor::DashboardLayerView(manager, qv::DashboardKey{"Keys", 0}, section);
    view->setGeometry(0, 25, 1200, 120);
    window.show();
    QApplication::processEvents();
    MelodyFrames melody;
    const auto frame = [&] {
        melody.send(*manager);
        view->renderPass();
        // The frame the pass asked for: the view's present and Qt's paint.
        QApplication::processEvents();
    };
    for (int i = 0; i < 60; ++i) frame();  // every chip has played
    double written = 0, copied = 0;
    for (auto _ : s) {
        frame();
        written += view->compositor().lastStats().writtenFills;
        copied += view->compositor().lastStats().imagesCopied;
    }
    s.counters["written"] = written / static_cast<double>(s.iterations());
    s.counters["copied"] = copied / static_cast<double>(s.iterations());
    s.counters["opaque"] = view->testAttribute(Qt::WA_OpaquePaintEvent) ? 1 : 0;
}
BENCHMARK(BM_DashboardFrameInWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DashboardPaintUnchanged(benchmark::State& s) {
    ActiveDashboard d;
    d.paint();
    for (auto _ : s) d.paint();
}
BENCHMARK(BM_DashboardPaintUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
