// The activity tab's message table at its busiest: one 0.1 s display tick at
// 16,000 messages a second (1,600 new, 1,600 dropped at the front) with a
// history of 200,000 rows, while following the newest row and while frozen.
// Each iteration is the main thread's time from the host handing the new value
// to the visible rows repainted (update, the posted work, a synchronous paint
// of the viewport). Goal: p99 under 10 ms, no tick over 50 ms. Offscreen.
//
// BM_FollowStream is the table as the tab shows it while a stream plays: a
// thousand messages a second arrive in batches of ten, and the 10 Hz display
// tick moves them into the history and hands the table the new list, for a
// few seconds of real timers with Qt painting as it does on screen. It reports
// the main thread's CPU time per second of stream (ui_cpu_pct), the process's
// (process_cpu_pct) and the viewport's paints a second; range(0) is the
// history's capacity. With range(1) set the stream is the CPU rigs' (note on
// and off in turn of a melody, velocity 100, each message seen twice, from
// the port it came in at and again from the monitor it went to), whose cells
// repeat a few hundred looks the table keeps: 2,000 rows a second;
// otherwise every kind of message in turn.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "Quorvane/monitor/view/MessageTableView.h"
#include "Quorvane/monitor/view/testing/SampleMessages.h"
#include "bench/support/SmokeRun.h"
#include "platform/ui/QtRunLoopPump.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace {

using namespace qv;

constexpr int kRows = 200'000;
constexpr int kPerTick = 1'600;

void ensureApplication() {
    // Never destroyed: Qt's offscreen platform does not survive static teardown.
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", "/tmp/qv-message-table-bench", 1);
        static int argc = 1;
        static char name[] = "MessageTable_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

double cpuSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A table fed as the tab feeds it: a history of `rows` sample messages, and
// each value extends the rows shown before.
struct FedTable {
    FedTable(ui::Scheduler& queue, int rows)
        : queue(queue), history(testing::sampleMessages(rows)), total(rows), cap(rows) {}

    MessageTableValue value() {
        MessageTableValue v;
        shown = shown.following(history);
        v.messages = shown;
        v.totalAdded = total;
        v.lockBufferCap = cap;
        v.isAtBottom = {[this] { return atBottom; }, [this](bool b) { atBottom = b; }};
        v.scrollToBottomRequest = {[this] { return request; }, [this](bool b) { request = b; }};
        v.missedCount = {[this] { return missed; }, [this](std::int64_t m) { missed = m; }};
        return v;
    }
    MessageTableServices services() {
        MessageTableServices s;
        s.mainQueue = &queue;
        s.scrollLog = [](const std::string&) {};
        s.selectedTabState = [] { return std::shared_ptr<ActivityTabState>(); };
        return s;
    }

    ui::Scheduler& queue;
    MessageList history;
    std::int64_t total;
    std::int64_t cap;
    bool atBottom = true;
    bool request = false;
    std::int64_t missed = 0;
    MessageRows shown;
};

void tick(benchmark::State& state, bool frozen) {
    ensureApplication();
    ui::VirtualScheduler queue;
    FedTable fed(queue, kRows);
    MessageList& history = fed.history;
    std::int64_t& total = fed.total;
    auto value = [&] { return fed.value(); };
    MessageTableView table(value(), fed.services(), nullptr);
    table.resize(820, 600);
    table.show();
    table.update(value());
    queue.runPending();
    QApplication::processEvents();
    if (frozen) {
        table.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        queue.runPending();
    }

    std::vector<double> samples, cpuSamples;
    double updateMs = 0, postedMs = 0, paintMs = 0;
    int next = kRows;
    for (auto _ : state) {
        // The history's own work, not timed: 1,600 new messages, as many dropped.
        const MessageList fresh = testing::sampleMessages(kPerTick, next);
        next += kPerTick;
        history.erase(history.begin(), history.begin() + kPerTick);
        history.insert(history.end(), fresh.begin(), fresh.end());
        total += kPerTick;
        MessageTableValue v = value();

        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        table.update(std::move(v));
        const auto updated = std::chrono::steady_clock::now();
        queue.runPending();
        const auto posted = std::chrono::steady_clock::now();
        table.viewport()->repaint();
        const auto painted = std::chrono::steady_clock::now();
        cpuSamples.push_back(threadCpuMs() - cpuStart);
        const double seconds = std::chrono::duration<double>(painted - start).count();
        updateMs += std::chrono::duration<double, std::milli>(updated - start).count();
        postedMs += std::chrono::duration<double, std::milli>(posted - updated).count();
        paintMs += std::chrono::duration<double, std::milli>(painted - posted).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = samples.back();
    // The thread's own CPU time: a tick the machine's load stretched shows here as it really cost.
    std::sort(cpuSamples.begin(), cpuSamples.end());
    if (!cpuSamples.empty()) {
        state.counters["cpu_p99_ms"] =
            cpuSamples[std::min(cpuSamples.size() - 1, static_cast<std::size_t>(0.99 * cpuSamples.size()))];
        state.counters["cpu_max_ms"] = cpuSamples.back();
    }
    const double n = static_cast<double>(samples.size());
    state.counters["update_ms"] = updateMs / n;
    state.counters["posted_ms"] = postedMs / n;
    state.counters["paint_ms"] = paintMs / n;
    state.counters["frozen"] = table.coordinator().rows().isFrozen() ? 1 : 0;
}

void BM_TickFollowing(benchmark::State& state) {
    tick(state, false);
}
void BM_TickFrozen(benchmark::State& state) {
    tick(state, true);
}

// Counts the paints of the widget it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// `count` messages of the rigs' stream, numbered from `first`: a note each
// two pairs, no note again within eight.
MessageList melodyMessages(int count, int first) {
    MessageList out;
    const clock::HostTime now = clock::hostTimeNow();
    for (int i = first; i < first + count; ++i) {
        const int pair = i / 4;
        const auto note = static_cast<std::uint8_t>(36 + (pair * 29) % 48);
        const bool on = i / 2 % 2 == 0;
        out.push_back(VoiceMessage::create(now + static_cast<clock::HostTime>(i - first) * 500'000, on ? 0x90 : 0x80,
                                           note, on ? 100 : 0, i % 2 ? "aseqdump" : "Midi Through Port-0"));
    }
    return out;
}

void BM_FollowStream(benchmark::State& state) {
    ensureApplication();
    // The table's posted work runs on the main run loop, pumped by Qt as in the program.
    static ui::QtRunLoopPump* const pump = std::make_unique<ui::QtRunLoopPump>().release();
    (void)pump;
    ui::MainQueueScheduler queue;
    const auto cap = static_cast<std::size_t>(state.range(0));
    const bool melody = state.range(1) != 0;
    FedTable fed(queue, static_cast<int>(cap));
    MessageList& history = fed.history;
    std::int64_t& total = fed.total;
    auto value = [&] { return fed.value(); };
    MessageTableView table(value(), fed.services(), nullptr);
    table.resize(1076, 450);
    table.show();
    PaintCounter counter;
    table.viewport()->installEventFilter(&counter);

    int next = static_cast<int>(cap);
    MessageList pending;
    QTimer arrivals;
    arrivals.setTimerType(Qt::PreciseTimer);
    QObject::connect(&arrivals, &QTimer::timeout, [&] {
        // The rigs' thousand a second reach the table twice.
        const int batch = melody ? 20 : 10;
        const MessageList fresh = melody ? melodyMessages(batch, next) : testing::sampleMessages(batch, next);
        next += batch;
        pending.insert(pending.end(), fresh.begin(), fresh.end());
    });
    QTimer display;
    QObject::connect(&display, &QTimer::timeout, [&] {
        // As the tab's display tick: the queue into the history in one append,
        // the oldest beyond its capacity dropped, then the new list shown.
        history.insert(history.end(), pending.begin(), pending.end());
        total += static_cast<std::int64_t>(pending.size());
        pending.clear();
        if (history.size() > cap) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(cap));
        table.update(value());
    });
    arrivals.start(10);
    display.start(100);
    runFor(qv::bench::seconds(1.0));  // warm-up: fonts, glyph caches, the first full screens

    const double seconds = qv::bench::seconds(5.0);
    double ui = 0, process = 0;
    int paints = 0;
    for (auto _ : state) {
        const int paints0 = counter.paints;
        const double ui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID), p0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        runFor(seconds);
        ui += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ui0;
        process += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        paints += counter.paints - paints0;
    }
    const double stream = seconds * static_cast<double>(state.iterations());
    state.counters["ui_cpu_pct"] = 100 * ui / stream;
    state.counters["process_cpu_pct"] = 100 * process / stream;
    state.counters["paints_per_s"] = paints / stream;
    state.counters["rows"] = table.coordinator().messages().size();
}

BENCHMARK(BM_FollowStream)
    ->ArgNames({"history", "melody"})
    ->Args({1'000, 0})
    ->Args({200'000, 0})
    ->Args({1'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TickFollowing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(qv::bench::iterations(100));
BENCHMARK(BM_TickFrozen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(qv::bench::iterations(100));

}  // namespace
