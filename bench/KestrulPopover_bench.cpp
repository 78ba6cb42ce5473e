// The tray helper's monitor popover at its busiest: one message-table update
// at the cap (2,000 rows shown, 50 new, 50 trimmed at the front), painting one
// screen of the data column's rich cells, and one render call of a live
// dashboard. Goals: an update far inside the 0.2 s intake period (under 1 ms),
// a screen of cells within one 60 Hz frame, a render call in microseconds.
// Runs without a display (Qt's offscreen platform); no widget is shown, so
// the figures are the views' own work, not the window system's.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

#include "QuorvaneCore/EndpointDashboardManager.h"
#include "bench/BenchApplication.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/ui/KSDashboardLayerView.h"
#include "kestrul/ui/KSMessageTableCells.h"
#include "kestrul/ui/KSMessageTableView.h"
#include "platform/clock/HostClock.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"

namespace {

using namespace qv;
using namespace qv::kestrul;

void ensureApplication() {
    // The shared suite of controller names: a folder of the benchmark's own.
    setenv("XDG_CONFIG_HOME", "/tmp/qv-kestrul-popover-bench", 1);
    (void)qv::bench::benchApplication("KestrulPopover_bench");
}

KSMessage row(int i) {
    static const std::uint8_t kinds[][3] = {{0x90, 60, 100}, {0x80, 62, 0},  {0xB0, 7, 90},
                                            {0xE0, 0, 80},   {0xA0, 64, 40}, {0xF8, 0, 0}};
    const auto& k = kinds[i % 6];
    return KSMessage::make("Keys", k[0], static_cast<std::uint8_t>((k[1] + i) % 128), k[2]);
}

void BM_TableUpdateAtCap(benchmark::State& state) {
    ensureApplication();
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    std::vector<KSMessage> rows;
    std::int64_t total = 0;
    for (; total < 2000; ++total) rows.push_back(row(static_cast<int>(total)));
    auto value = [&] {
        KSMessageTableValue v;
        v.messages = rows;
        v.totalAdded = total;
        return v;
    };
    KSMessageTableView table(value(), queue, pasteboard, nullptr);
    table.resize(500, 300);  // never shown: no window, only the table's own work
    table.update(value());
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        rows.erase(rows.begin(), rows.begin() + 50);
        for (int i = 0; i < 50; ++i, ++total) rows.push_back(row(static_cast<int>(total)));
        KSMessageTableValue v = value();
        state.ResumeTiming();
        table.update(std::move(v));
        QApplication::processEvents();  // what the change posts (the table is never shown: no paint)
    }
    state.counters["rows"] = static_cast<double>(table.model()->rowCount());
}
BENCHMARK(BM_TableUpdateAtCap)->Unit(benchmark::kMillisecond);

void BM_PaintRichDataScreen(benchmark::State& state) {
    ensureApplication();
    std::vector<KSMessage> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(row(i));
    QImage image(212, 26 * 20, QImage::Format_ARGB32_Premultiplied);
    KSRichDataCell cell;
    for (auto _ : state) {
        QPainter painter(&image);
        ui::QtPainter p(painter);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            p.save();
            p.translate(0, 26.0 * static_cast<double>(i));
            cell.msg = rows[i];
            cell.draw(p, {212, 26});
            p.restore();
        }
    }
    state.counters["cells"] = 20;
}
BENCHMARK(BM_PaintRichDataScreen)->Unit(benchmark::kMicrosecond);

void BM_DashboardRenderCall(benchmark::State& state) {
    ensureApplication();
    auto device = KSDeviceState::create("Keys");
    device->feedDashboard({KSMessage::make("Keys", 0x90, 60, 100), KSMessage::make("Keys", 0x90, 64, 90),
                           KSMessage::make("Keys", 0x90, 67, 80), KSMessage::make("Keys", 0xB0, 1, 64),
                           KSMessage::make("Keys", 0xB0, 7, 100), KSMessage::make("Keys", 0xE0, 0, 90),
                           KSMessage::make("Keys", 0x80, 62, 0)});
    KSDashboardLayerView view(device->dashboardPointer(), std::nullopt);
    for (auto _ : state) view.renderFrame();
}
BENCHMARK(BM_DashboardRenderCall)->Unit(benchmark::kMicrosecond);

}  // namespace
