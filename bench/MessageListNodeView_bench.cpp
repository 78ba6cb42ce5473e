// The message-list node view: one configure whose render key is unchanged
// (what every display pass costs while nothing new is captured), and one
// refresh of a 1,000-row list in which every message is new (rows rebuilt,
// pushed to the surface, scrolled to the end).
#include <benchmark/benchmark.h>

// The processors before Qt, whose emit macro would rewrite their members.
#include "Quorvane/processors/messages/MessageListProcessor.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/nodeviews/MessageListNodeView.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

// The application lives until the process ends: destroying it among the
// other statics at exit crashes in Qt's device list.
void ensureApplication() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "MessageListNodeView_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv).release();
    }();
    (void)app;
}

struct Application {
    Application() { ensureApplication(); }
};

struct Fixture : Application {
    qv::ui::VirtualScheduler queue;
    std::shared_ptr<qv::MessageListProcessor> processor = std::make_shared<qv::MessageListProcessor>();
    std::shared_ptr<qv::CanvasNode> node = qv::CanvasNode::make(
        qv::UUID::random(), qv::ToolType::messageList, "Monitor", {0, 0}, {560, 300}, true, true, false, {}, processor);
    QWidget canvas;
    qv::MessageListNodeView* view;
    std::uint64_t next = 0;

    Fixture() {
        view = new qv::MessageListNodeView(&queue, &canvas);
        canvas.resize(600, 340);
        view->setGeometry(0, 0, 560, 300);
        canvas.show();
        QApplication::processEvents();
    }
    qv::CanvasRuntimeStore::NodeState capture(int count) {
        qv::CanvasRuntimeStore::NodeState state;
        for (int i = 0; i < count; ++i, ++next) {
            const std::uint8_t status = next % 3 == 0 ? 0xB0 : (next % 3 == 1 ? 0x90 : 0xE0);
            state.capturedMessages.emplace_back(
                qv::VoiceMessage::create(1'000'000 + next, status, static_cast<std::uint8_t>(next % 128), 64));
        }
        state.totalCapturedCount = static_cast<std::int64_t>(next);
        return state;
    }
    void configure(const qv::CanvasRuntimeStore::NodeState& state) {
        view->configure(node, state, nullptr, 1.0, nullptr);
        queue.runPending();
    }
};

void BM_MessageListNodeViewUnchangedConfigure(benchmark::State& state) {
    Fixture f;
    const auto runtime = f.capture(200);
    f.configure(runtime);
    for (auto _ : state) {
        f.view->configure(f.node, runtime, nullptr, 1.0, nullptr);
        benchmark::DoNotOptimize(f.view->rowWindow().rows().data());
    }
}
BENCHMARK(BM_MessageListNodeViewUnchangedConfigure)->Unit(benchmark::kMicrosecond);

void BM_MessageListNodeViewRefresh1000(benchmark::State& state) {
    Fixture f;
    f.processor->modifyConfiguration([](qv::MessageListProcessorConfig& c) { c.maxCapture = 1000; });
    for (auto _ : state) {
        state.PauseTiming();
        const auto runtime = f.capture(1000);
        state.ResumeTiming();
        f.configure(runtime);
        benchmark::DoNotOptimize(f.view->rowWindow().rows().data());
    }
    state.counters["rows"] = static_cast<double>(f.view->rowWindow().rows().size());
}
BENCHMARK(BM_MessageListNodeViewRefresh1000)->Unit(benchmark::kMillisecond);

}  // namespace
