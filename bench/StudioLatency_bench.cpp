// A studio end to end: latency from the MIDI server to the MIDI-out send
// through chains of pass-through tools, throughput and allocations per event
// on the engine thread, command latency, and idle CPU of running studios.
// Replacing the global operator new makes GCC see free() on "new" memory everywhere.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/EngineMidiPorts.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "bench/support/ContextSwitches.h"
#include "bench/support/SmokeRun.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/ThreadPriority.h"
#include "platform/runtime/RunLoop.h"

// Allocations made by the counting thread only, so other threads do not blur the figure.
namespace {
thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;
thread_local std::size_t tBytes = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (tCounting) {
        ++tAllocations;
        tBytes += size;
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace qv {
namespace {

using C = EngineCommand;
using namespace std::chrono_literals;

template <typename F>
auto onEngine(EngineThread& engine, F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    engine.scheduleOnEngineThread([&task] { task(); });
    return result.get();
}

std::shared_ptr<C::ProcessorBox> box(std::shared_ptr<ToolProcessor> p) {
    return std::make_shared<C::ProcessorBox>(C::ProcessorBox{std::move(p)});
}

// Adds `count` pass-through nodes wired in a line after `from`; returns the last.
UUID addLine(EngineThread& engine, UUID from, int count) {
    for (int i = 0; i < count; ++i) {
        const UUID id = UUID::random();
        onEngine(engine, [&] {
            engine.execute(C::AddNode{
                ToolType::transpose, id, {}, box(std::make_shared<PassthroughProcessor>(ToolType::transpose))});
            engine.execute(C::AddConnection{UUID::random(), from, id});
        });
        from = id;
    }
    return from;
}

struct Studio {
    explicit Studio(int tools) : server(midi::MidiServer::create()) {
        client = *server->createClient("Quorvane", nullptr);
        midi::MidiServer::DeviceEndpoint src{"Keys", {}, {}, {}, {}, 7001};
        midi::MidiServer::DeviceEndpoint dst{"Synth", {}, {}, {}, {}, 7002};
        source = *server->addDeviceEndpoint(midi::EndpointKind::source, src);
        destination = *server->addDeviceEndpoint(midi::EndpointKind::destination, dst);
        engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log);
        ports = EngineMidiPorts::create({server, client, nullptr, nullptr, &log});
        engine->setMidiBinding(ports);
        (void)engine->start();
        onEngine(*engine, [&] {
            engine->execute(C::AddNode{ToolType::midiIn, in, {}, nullptr});
            engine->execute(C::AddNode{ToolType::midiOut, out, {}, nullptr});
        });
        const UUID last = tools > 0 ? addLine(*engine, in, tools) : in;
        onEngine(*engine, [&] {
            if (tools == 0) firstWire = UUID::random();
            engine->execute(C::AddConnection{tools == 0 ? firstWire : UUID::random(), last, out});
            engine->execute(C::ConfigureMidiEndpoint{in, 7001});
            engine->execute(C::ConfigureMidiEndpoint{out, 7002});
        });
        observer = server->addSendObserver([this](midi::EndpointRef, const midi::PacketListView&) {
            sentAt.store(clock::hostTimeNow(), std::memory_order_release);
        });
    }
    ~Studio() {
        server->removeSendObserver(observer);
        (void)engine->stop();
    }

    DiagnosticLog log{std::nullopt};
    std::shared_ptr<midi::MidiServer> server;
    midi::ClientRef client = 0;
    midi::EndpointRef source = 0, destination = 0;
    std::shared_ptr<EngineThread> engine;
    std::shared_ptr<EngineMidiPorts> ports;
    const UUID in = UUID::random(), out = UUID::random();
    UUID firstWire;  // the wire from MIDI in, for a studio made without tools
    midi::MidiServer::ObserverId observer = 0;
    std::atomic<clock::HostTime> sentAt{0};
};

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

// One note at a time: on and off alternate, each ends its list, so MIDI out sends each at once.
template <bool kEngineShare>
void BM_StudioLatency(benchmark::State& state) {
    Studio studio(static_cast<int>(state.range(0)));
    std::vector<double> micros;
    micros.reserve(200000);
    // Note-on first: a note-off for a note that is not sounding stops at the first wire.
    std::uint8_t bytes[3] = {0x80, 60, 100};
    midi::PacketListBuilder list(64);
    for (auto _ : state) {
        bytes[0] = bytes[0] == 0x90 ? 0x80 : 0x90;
        list.clear();
        list.add(clock::hostTimeNow(), bytes);
        studio.sentAt.store(0, std::memory_order_relaxed);
        const auto t0 = clock::hostTimeNow();
        if (kEngineShare)
            studio.ports->handleInputPacketList(list.view(), studio.in);  // as the read block does
        else
            (void)studio.server->injectFromSource(studio.source, list.view());
        clock::HostTime t1;
        while ((t1 = studio.sentAt.load(std::memory_order_acquire)) == 0) {
        }
        micros.push_back(static_cast<double>(t1 - t0) / 1000.0);
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_StudioLatency<false>)
    ->Name("ServerToSend")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(qv::bench::iterations(20000))
    ->UseRealTime();
BENCHMARK(BM_StudioLatency<true>)
    ->Name("EngineShare_MidiInToSend")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(qv::bench::iterations(20000))
    ->UseRealTime();

// Where an event's time goes, hop by hop, through ten pass-through tools
// (medians in µs):
//   server_us   injectFromSource returning: the server's routing and post (on
//               one core, also whatever the woken threads run before it returns)
//   midi_us     from injection to a read callback on the studio's own MIDI
//               thread: a second port of the studio's client, connected after
//               the studio's, so it runs once the studio's callback (parsing
//               and the hop onto the engine) has returned
//   engine_us   from injection to the first tool running on the engine thread
//   chain_us    from the first tool to the MIDI-out send reaching the server:
//               ten tools and MIDI out
//   send_us     the server's send returning to the engine, measured alone
class StampTool final : public ToolProcessor {
public:
    StampTool() : ToolProcessor(ToolType::transpose) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override {
        if (event.size > 0) at.store(clock::hostTimeNow(), std::memory_order_release);
        ToolProcessor::process(event, chain);
    }
    std::atomic<clock::HostTime> at{0};
};

void BM_HopBreakdown10Tools(benchmark::State& state) {
    Studio studio(0);
    // Rewire: MIDI in -> stamp -> nine pass-through tools -> MIDI out.
    auto stamp = std::make_shared<StampTool>();
    const UUID stampID = UUID::random();
    onEngine(*studio.engine, [&] {
        studio.engine->execute(C::RemoveConnection{studio.firstWire});
        studio.engine->execute(C::AddNode{ToolType::transpose, stampID, {}, box(stamp)});
        studio.engine->execute(C::AddConnection{UUID::random(), studio.in, stampID});
    });
    const UUID last = addLine(*studio.engine, stampID, 9);
    onEngine(*studio.engine, [&] { studio.engine->execute(C::AddConnection{UUID::random(), last, studio.out}); });

    std::atomic<clock::HostTime> readAt{0};
    auto port = *studio.server->createInputPort(studio.client, "stamp in", [&](const midi::PacketListView&, void*) {
        readAt.store(clock::hostTimeNow(), std::memory_order_release);
    });
    (void)studio.server->connectSource(port, studio.source, nullptr);

    std::vector<double> server, midiThread, engine, chain, send;
    std::uint8_t bytes[3] = {0x80, 60, 100};  // note-on first, as above
    midi::PacketListBuilder list(64);
    auto micros = [](clock::HostTime from, clock::HostTime to) {
        return to > from ? static_cast<double>(to - from) / 1000.0 : 0.0;
    };
    for (auto _ : state) {
        bytes[0] = bytes[0] == 0x90 ? 0x80 : 0x90;
        list.clear();
        list.add(clock::hostTimeNow(), bytes);
        studio.sentAt.store(0, std::memory_order_relaxed);
        readAt.store(0, std::memory_order_relaxed);
        stamp->at.store(0, std::memory_order_relaxed);
        const auto t0 = clock::hostTimeNow();
        (void)studio.server->injectFromSource(studio.source, list.view());
        const auto t1 = clock::hostTimeNow();
        clock::HostTime sent;
        while ((sent = studio.sentAt.load(std::memory_order_acquire)) == 0) {
        }
        clock::HostTime read;
        while ((read = readAt.load(std::memory_order_acquire)) == 0) {
        }
        const auto atEngine = stamp->at.load(std::memory_order_acquire);
        // From the injection, cumulative: on one core a woken thread may run
        // before injectFromSource returns, so each stamp is taken from t0.
        server.push_back(micros(t0, t1));
        midiThread.push_back(micros(t0, read));
        engine.push_back(micros(t0, atEngine));
        chain.push_back(micros(atEngine, sent));
    }
    // The send alone, from the engine's side of the server.
    auto out = *studio.server->createOutputPort(studio.client, "bench out");
    for (int i = 0; i < 2000; ++i) {
        bytes[0] = bytes[0] == 0x90 ? 0x80 : 0x90;
        list.clear();
        list.add(clock::hostTimeNow(), bytes);
        const auto t0 = clock::hostTimeNow();
        (void)studio.server->send(out, studio.destination, list.view());
        send.push_back(micros(t0, clock::hostTimeNow()));
    }
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["server_us"] = median(server);
    state.counters["midi_us"] = median(midiThread);
    state.counters["engine_us"] = median(engine);
    state.counters["chain_us"] = median(chain);
    state.counters["send_us"] = median(send);
    (void)studio.server->disconnectSource(port, studio.source);
}
BENCHMARK(BM_HopBreakdown10Tools)->Iterations(qv::bench::iterations(20000))->UseRealTime();

// Ten pass-through tools into MIDI out, driven on the engine thread itself.
// A running engine with a line of `tools` pass-through tools into MIDI out,
// which counts the packets it sends; `chain` is the first tool's.
struct ToolLine {
    ToolLine(DiagnosticLog& log, int tools)
        : engine(EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log)),
          out(std::make_shared<MidiOutProcessor>(&log)) {
        (void)engine->start();
        const UUID first = UUID::random(), outID = UUID::random();
        out->setSender([this](const MIDIPacketList& list) { sent += list.packets().size(); });
        onEngine(*engine, [&] {
            engine->execute(C::AddNode{
                ToolType::transpose, first, {}, box(std::make_shared<PassthroughProcessor>(ToolType::transpose))});
            engine->execute(C::AddNode{ToolType::midiOut, outID, {}, box(out)});
        });
        const UUID last = addLine(*engine, first, tools - 1);
        onEngine(*engine, [&] { engine->execute(C::AddConnection{UUID::random(), last, outID}); });
        chain = onEngine(*engine, [&] { return engine->graph()->node(first)->chain; });
    }
    ~ToolLine() { (void)engine->stop(); }

    std::shared_ptr<EngineThread> engine;
    std::shared_ptr<MidiOutProcessor> out;
    std::shared_ptr<ProcessorChain> chain;
    std::size_t sent = 0;
};

void BM_EngineThroughput10Tools(benchmark::State& state) {
    DiagnosticLog log{std::nullopt};
    ToolLine line(log, 10);
    auto& engine = line.engine;
    auto& chain = line.chain;
    const MIDIEvent on = MIDIEvent::shortMessage(0x90, 60, 100, 3, 1, true);
    const MIDIEvent off = MIDIEvent::shortMessage(0x80, 60, 0, 3, 2, true);
    constexpr int kBatch = 1000;
    // Warm-up: buffers reach their working size, also the diagnostic log
    // queue's post list, which the engine first fills after 16,384 records.
    constexpr int kWarmUpEvents = 40000;
    onEngine(*engine, [&] {
        for (int i = 0; i < kWarmUpEvents; ++i) chain->receive(i % 2 ? off : on);
    });

    std::size_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        onEngine(*engine, [&] {
            tCounting = true;
            tAllocations = tBytes = 0;
            for (int i = 0; i < kBatch; ++i) chain->receive(i % 2 ? off : on);
            tCounting = false;
            allocations += tAllocations;
            bytes += tBytes;
        });
    }
    const double events = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["allocs_per_event"] = static_cast<double>(allocations) / events;
    state.counters["bytes_per_event"] = static_cast<double>(bytes) / events;
    benchmark::DoNotOptimize(line.sent);
}
BENCHMARK(BM_EngineThroughput10Tools)->UseRealTime();

// The cut of a key struck 100,000 times without a note-off (a drum pad), on
// the engine thread: stop-all ends it at each wire of a line of 1 or 10
// pass-through tools and at MIDI out, a bounded number of note-offs each,
// which pass every wire below.
void BM_CutOfAKeyStruck100000Times(benchmark::State& state) {
    DiagnosticLog log{std::nullopt};
    ToolLine line(log, static_cast<int>(state.range(0)));
    auto& engine = line.engine;
    auto& chain = line.chain;
    const MIDIEvent hit = MIDIEvent::shortMessage(0x99, 36, 100, 3, 1, true);
    const int hits = static_cast<int>(qv::bench::iterations(100000));  // 1,000 in a smoke run
    for (auto _ : state) {
        const double seconds = onEngine(*engine, [&] {
            for (int i = 0; i < hits; ++i) chain->receive(hit);
            line.sent = 0;
            const auto start = clock::hostTimeNow();
            engine->execute(C::StopAll{});
            return clock::hostTimeToSeconds(clock::hostTimeNow() - start);
        });
        state.SetIterationTime(seconds);
    }
    state.counters["note_offs_sent"] = static_cast<double>(line.sent);
}
BENCHMARK(BM_CutOfAKeyStruck100000Times)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(qv::bench::iterations(100) + 1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The MIDI-thread half of the road: parsing and the hop onto the engine thread.
void BM_MidiThreadAllocationsPerPacket(benchmark::State& state) {
    Studio studio(10);
    std::uint8_t bytes[3] = {0x90, 60, 100};
    midi::PacketListBuilder list(64);
    std::size_t allocations = 0, total = 0;
    for (auto _ : state) {
        bytes[0] = bytes[0] == 0x90 ? 0x80 : 0x90;
        list.clear();
        list.add(1, bytes);
        tCounting = true;
        tAllocations = 0;
        studio.ports->handleInputPacketList(list.view(), studio.in);
        tCounting = false;
        allocations += tAllocations;
        ++total;
    }
    state.counters["allocs_per_packet"] = static_cast<double>(allocations) / static_cast<double>(total);
}
BENCHMARK(BM_MidiThreadAllocationsPerPacket)->Iterations(qv::bench::iterations(20000));

class Stamp final : public ToolProcessor {
public:
    Stamp() : ToolProcessor(ToolType::transpose) {}
    void reset() override { at.store(clock::hostTimeNow(), std::memory_order_release); }
    std::atomic<clock::HostTime> at{0};
};

void BM_CommandLatency(benchmark::State& state) {
    DiagnosticLog log{std::nullopt};
    auto engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log);
    (void)engine->start();
    auto stamp = std::make_shared<Stamp>();
    const UUID id = UUID::random();
    onEngine(*engine, [&] { engine->execute(C::AddNode{ToolType::transpose, id, {}, box(stamp)}); });
    std::vector<double> micros;
    for (auto _ : state) {
        stamp->at.store(0);
        const auto t0 = clock::hostTimeNow();
        engine->post(C::SetGeneratorRunning{id, false});
        clock::HostTime t1;
        while ((t1 = stamp->at.load(std::memory_order_acquire)) == 0) {
        }
        micros.push_back(static_cast<double>(t1 - t0) / 1000.0);
    }
    reportPercentiles(state, micros);
    (void)engine->stop();
}
BENCHMARK(BM_CommandLatency)->Iterations(qv::bench::iterations(2000))->UseRealTime();

// The engine's drain period: a 1 ms repeating timer on a run loop of its own
// thread, as the engine sets it up. Average and worst gap between fires.
void BM_DrainTimerPeriod(benchmark::State& state) {
    for (auto _ : state) {
        auto loop = runtime::RunLoop::create();
        std::vector<clock::HostTime> fires;
        fires.reserve(4000);
        const double seconds = qv::bench::seconds(1.0);
        std::thread thread([&] {
            const auto start = clock::hostTimeNow();
            loop->addTimer(0.0, EngineThread::kDrainInterval, [&] {
                const auto now = clock::hostTimeNow();
                fires.push_back(now);
                if (clock::hostTimeToSeconds(now - start) >= seconds) loop->stop();
            });
            loop->run();
        });
        thread.join();
        double worst = 0;
        for (std::size_t i = 1; i < fires.size(); ++i)
            worst = std::max(worst, static_cast<double>(fires[i] - fires[i - 1]) / 1000.0);
        state.counters["fires"] = static_cast<double>(fires.size());
        state.counters["mean_period_us"] =
            fires.size() > 1 ? static_cast<double>(fires.back() - fires.front()) / 1000.0 / (fires.size() - 1) : 0.0;
        state.counters["max_period_us"] = worst;
    }
}
BENCHMARK(BM_DrainTimerPeriod)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system time of the process as /proc/self/stat reports it.
double procStatCpuSeconds() {
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return 0;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Fields after the command name, which ends at the last ')': state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(buffer, ')');
    if (!p) return 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Idle studios: nothing is posted, nothing plays. 10 s, from /proc/self/stat.
void BM_IdleStudiosCpu(benchmark::State& state) {
    DiagnosticLog log{std::nullopt};
    std::vector<std::shared_ptr<EngineThread>> engines;
    for (int i = 0; i < state.range(0); ++i) {
        engines.push_back(EngineThread::create(std::make_shared<DefaultProcessorFactory>(), &log));
        (void)engines.back()->start();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past start-up
    auto fireCount = [&] {
        std::uint64_t n = 0;
        for (auto& e : engines) n += e->drainFireCount();
        return n;
    };
    double cpu = 0, statCpu = 0, wall = 0, fires = 0, wakeups = 0;
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const double s0 = procStatCpuSeconds();
        const auto f0 = fireCount();
        const auto x0 = bench::processContextSwitches();
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(qv::bench::seconds(10.0)));
        cpu += processCpuSeconds() - c0;
        statCpu += procStatCpuSeconds() - s0;
        fires += static_cast<double>(fireCount() - f0);
        wakeups += static_cast<double>(bench::processContextSwitches() - x0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    const auto studios = static_cast<double>(state.range(0));
    state.counters["cpu_percent_of_one_core"] = 100.0 * statCpu / wall;
    state.counters["cpu_percent_per_studio"] = 100.0 * statCpu / wall / studios;
    state.counters["cputime_clock_percent"] = 100.0 * cpu / wall;
    // Each studio's drain timer: fires per second (none at rest: it is armed by a post).
    state.counters["fires_per_s_per_studio"] = fires / wall / studios;
    // The whole process's context switches, all threads together.
    state.counters["wakeups_per_s"] = wakeups / wall;
    for (auto& e : engines) (void)e->stop();
}
BENCHMARK(BM_IdleStudiosCpu)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the machine charges for waking a thread every millisecond at all: as
// many bare threads as studios, at the engine's priority, each doing nothing
// but one ppoll to the next whole millisecond. The idle studios above cannot
// cost less than this; the difference is the engine's own work per fire.
void BM_IdleWakeFloor(benchmark::State& state) {
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> fires{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < state.range(0); ++i)
        threads.emplace_back([&] {
            (void)midi::raiseCurrentThreadPriority("qv.bench.floor");
            constexpr clock::HostTime kPeriod = 1'000'000;
            const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            clock::HostTime next = (clock::hostTimeNow() / kPeriod + 1) * kPeriod;
            while (!done.load(std::memory_order_relaxed)) {
                const auto now = clock::hostTimeNow();
                if (now >= next) {
                    fires.fetch_add(1, std::memory_order_relaxed);
                    next += ((now - next) / kPeriod + 1) * kPeriod;
                    continue;
                }
                const auto wait = next - now;
                timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
                pollfd pfd{fd, POLLIN, 0};
                (void)::ppoll(&pfd, 1, &ts, nullptr);
            }
            ::close(fd);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double statCpu = 0, wall = 0, fired = 0;
    for (auto _ : state) {
        const double s0 = procStatCpuSeconds();
        const auto f0 = fires.load();
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(qv::bench::seconds(10.0)));
        statCpu += procStatCpuSeconds() - s0;
        fired += static_cast<double>(fires.load() - f0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    done = true;
    for (auto& t : threads) t.join();
    const auto count = static_cast<double>(state.range(0));
    state.counters["cpu_percent_of_one_core"] = 100.0 * statCpu / wall;
    state.counters["cpu_percent_per_thread"] = 100.0 * statCpu / wall / count;
    state.counters["fires_per_s_per_thread"] = fired / wall / count;
}
BENCHMARK(BM_IdleWakeFloor)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
