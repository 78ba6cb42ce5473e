// The shared MIDI server daemon: one 3-byte packet list from a virtual source
// of one client process to the read callback of another, through the daemon,
// beside the same list in process; and what the daemon costs while idle with
// three client processes connected. The two client processes are two sessions
// of this program (the daemon tells sessions apart as it tells processes):
// the list crosses the same two sockets and threads it would between programs.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/support/SmokeRun.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiServerLauncher.h"
#include "platform/ports/RemotePort.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

constexpr const char* kPort = "qv-bench-midiserver";

// In the application's bundle folder of the build, beside build/bench.
std::string daemonProgram() {
    if (const char* env = std::getenv("QV_MIDI_SERVER_PROGRAM")) return env;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Quorvane.app" / "Contents" /
            "MacOS" / midi::kMidiServerProgramName)
        .string();
}

// Waits for the read callback's count to reach a value.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t n = 0;
    void bump() {
        std::lock_guard lock(m);
        ++n;
        cv.notify_all();
    }
    bool waitFor(std::uint64_t want) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return n >= want; });
    }
};

struct DaemonRig {
    fs::path dir;
    std::vector<std::shared_ptr<midi::SharedMidiBackend>> sessions;
    pid_t daemon = 0;

    explicit DaemonRig(int count) {
        char pattern[] = "/tmp/qv-daemon-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        fs::create_directories(dir / "drivers");
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        midi::MidiServerLaunch launch;
        launch.portName = kPort;
        launch.programs = {daemonProgram()};
        launch.extraArguments = {"--grace", "0.2", "--driver-root", (dir / "drivers").string()};
        launch.timeout = 10.0;
        for (int i = 0; i < count; ++i) {
            auto s = midi::connectToMidiServer(launch);
            if (!s) return;
            daemon = static_cast<pid_t>((*s)->serverPid());
            sessions.push_back(std::move(s.value()));
        }
    }
    bool ok(int count) const { return static_cast<int>(sessions.size()) == count; }
    ~DaemonRig() {
        sessions.clear();
        if (daemon > 0) {
            // Gone after its grace; the socket file with it.
            for (int i = 0; i < 500 && ports::RemotePort::connect(kPort, 0).ok(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fs::remove_all(dir);
    }
};

midi::PacketListBuilder noteOn() {
    midi::PacketListBuilder b(64);
    const std::uint8_t on[] = {0x90, 0x3C, 0x64};
    b.add(0, on);
    return b;
}

void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// Source in one backend, read callback in another: both sessions of one daemon,
// or both clients of one in-process server.
void latency(benchmark::State& state, midi::MidiBackend& sender, midi::MidiBackend& reader) {
    Counter counter;
    const auto a = sender.createClient("sender", nullptr).value();
    const auto b = reader.createClient("reader", nullptr).value();
    const auto source = sender.createVirtualSource(a, "Keys").value();
    const auto in = reader.createInputPort(b, "in", [&](const midi::PacketListView&, void*) { counter.bump(); }).value();
    (void)reader.connectSource(in, source.ref, nullptr);
    const auto list = noteOn();
    std::vector<double> micros;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = clock::hostTimeNow();
        (void)sender.received(source.ref, list.view());
        if (!counter.waitFor(++sent)) {
            state.SkipWithError("list lost");
            return;
        }
        micros.push_back(static_cast<double>(clock::hostTimeNow() - t0) / 1000.0);
    }
    (void)reader.disconnectSource(in, source.ref);
    report(state, micros);
}

void BM_ThroughDaemonLatency(benchmark::State& state) {
    DaemonRig rig(2);
    if (!rig.ok(2)) {
        state.SkipWithError("cannot start the daemon");
        return;
    }
    latency(state, *rig.sessions[0], *rig.sessions[1]);
}
BENCHMARK(BM_ThroughDaemonLatency)->UseRealTime();

void BM_InProcessLatency(benchmark::State& state) {
    auto server = midi::MidiServer::create();
    latency(state, *server, *server);
}
BENCHMARK(BM_InProcessLatency)->UseRealTime();

// The daemon's user+system CPU ticks, from /proc.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) {
            stime = std::stoull(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Three client processes, each with a client and a connected input port,
// and nothing playing: what the daemon burns over 10 s.
void BM_DaemonIdleCpu(benchmark::State& state) {
    DaemonRig rig(3);
    if (!rig.ok(3)) {
        state.SkipWithError("cannot start the daemon");
        return;
    }
    const auto owner = rig.sessions[0]->createClient("keys", nullptr).value();
    const auto source = rig.sessions[0]->createVirtualSource(owner, "Keys").value();
    for (auto& s : rig.sessions) {
        const auto c = s->createClient("listener", [](const midi::Notification&) {}).value();
        const auto in = s->createInputPort(c, "in", [](const midi::PacketListView&, void*) {}).value();
        (void)s->connectSource(in, source.ref, nullptr);
    }
    const double span = bench::seconds(10.0);
    for (auto _ : state) {
        const double before = cpuSeconds(rig.daemon);
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        const double used = cpuSeconds(rig.daemon) - before;
        state.counters["cpu_ms"] = used * 1000.0;
        state.counters["cpu_percent"] = 100.0 * used / span;
    }
}
BENCHMARK(BM_DaemonIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
