// The monitor node's list: one reload (it runs on every runtime update of
// the node) with 200 and with 5,000 captured messages, unchanged; one update
// of a full capture that drops its 10 oldest messages and takes 10 new ones
// (what flowing traffic does), following and scrolled up; and one paint of a
// 6-row list into an image.
#include <benchmark/benchmark.h>

// The processors before Qt, whose emit macro would rewrite their members.
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "bench/BenchApplication.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/ui/Layer.h"
#include "platform/ui/QtPainter.h"

namespace {

void ensureApplication() {
    (void)qv::bench::benchApplication("MessageList_bench");
}

struct Monitor {
    std::shared_ptr<qv::MessageListProcessor> processor = std::make_shared<qv::MessageListProcessor>();
    std::shared_ptr<qv::CanvasNode> node = qv::CanvasNode::make(
        qv::UUID::random(), qv::ToolType::messageList, "Monitor", {0, 0}, {520, 200}, true, true, false, {}, processor);
    std::shared_ptr<qv::MessageListControl> control = qv::MessageListControl::make(node, processor, nullptr);

    qv::CanvasRuntimeStore::NodeState state;
    std::uint64_t next = 0;

    static qv::MessagePtr message(std::uint64_t i) {
        const std::uint8_t status = i % 3 == 0 ? 0xB0 : (i % 3 == 1 ? 0x90 : 0xE0);
        return qv::VoiceMessage::create(1'000'000 + i, status, static_cast<std::uint8_t>(i % 128), 64);
    }
    // Traffic: the oldest `n` go, `n` new ones come.
    void flow(int n) {
        state.capturedMessages.erase(state.capturedMessages.begin(), state.capturedMessages.begin() + n);
        for (int i = 0; i < n; ++i) state.capturedMessages.emplace_back(message(next++));
        state.totalCapturedCount += n;
        control->updateRuntime(state);
    }

    explicit Monitor(int messages) {
        for (int i = 0; i < messages; ++i) state.capturedMessages.emplace_back(message(next++));
        state.totalCapturedCount = messages;
        control->setBodyHeight(160);
        control->layout(0, 520);
        control->updateRuntime(state);
    }
    ~Monitor() { control->teardown(); }
};

void BM_MessageListReload(benchmark::State& state) {
    Monitor monitor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        monitor.control->reloadRows();
        benchmark::DoNotOptimize(monitor.control->rows().data());
    }
    state.counters["rows"] = static_cast<double>(monitor.control->rows().size());
}
BENCHMARK(BM_MessageListReload)->Arg(200)->Arg(5000)->Unit(benchmark::kMicrosecond);

// 0: following the newest; 1: scrolled up (frozen).
void BM_MessageListTrafficUpdate(benchmark::State& state) {
    Monitor monitor(5000);
    if (state.range(0) == 1) monitor.control->scrollWheel(0, 40, false);
    for (auto _ : state) {
        monitor.flow(10);
        benchmark::DoNotOptimize(monitor.control->rows().data());
    }
    state.counters["frozen"] = monitor.control->isFrozen() ? 1 : 0;
}
BENCHMARK(BM_MessageListTrafficUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MessageListPaintSixRows(benchmark::State& state) {
    ensureApplication();
    Monitor monitor(200);
    QImage image(520, 160, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter qp(&image);
        qv::ui::QtPainter painter(qp);
        monitor.control->layer()->render(painter, false);
        qp.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_MessageListPaintSixRows)->Unit(benchmark::kMicrosecond);

}  // namespace
