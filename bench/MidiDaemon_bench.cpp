// The shared MIDI server daemon: one 3-byte packet list from a virtual source
// of one client process to the read callback of another, through the daemon,
// beside the same list in process; and what the daemon costs while idle with
// three client processes connected; and what a stream of 1,000 messages a
// second costs the side that takes it in. The two client processes are two
// sessions of this program (the daemon tells sessions apart as it tells
// processes): the list crosses the same two sockets and threads it would
// between programs.
//
// With QUORVANE_FEED_SECONDS set, the one case FeedRunningServer is added: it
// feeds the server the user's programs share (under $XDG_RUNTIME_DIR) from a
// virtual source "Feeder" for that long, QUORVANE_FEED_RATE (default 1,000)
// messages a second (note pairs of the twelve keys from C4 up, or, with
// QUORVANE_FEED_MELODY set, of a melody, see Melody), for tools/activity-cpu.sh
// (the melody) and the end-to-end monitor suites (the keys). With
// QUORVANE_FEED_SINK set it also offers a virtual destination "Feeder Sink"
// that takes what it is sent and drops it: a studio's MIDI Out for
// tools/watch-cpu.sh.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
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
    const auto in =
        reader.createInputPort(b, "in", [&](const midi::PacketListView&, void*) { counter.bump(); }).value();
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

// User plus system CPU seconds from a /proc stat file (a process's or a
// thread's); its name goes to `name`.
double statCpuSeconds(const fs::path& path, std::string* name = nullptr) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = line.substr(open + 1, close - open - 1);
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

double cpuSeconds(pid_t pid) {
    return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// The CPU seconds of this process's threads that take deliveries in: the
// shared back ends' MIDI threads (lists, notifications) and any port reader.
double deliveryThreadsCpuSeconds() {
    double total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        const double used = statCpuSeconds(task.path() / "stat", &name);
        if (name == "qv.port" || name == "qv.midi.shared" || name == "qv.midi.notify") total += used;
    }
    return total;
}

// A melody over four octaves that plays no note again within eight, as a
// player would: its recent notes seldom repeat, as a monitor meets them.
class Melody {
public:
    std::uint8_t next() {
        std::uint8_t note;
        do {
            seed_ = seed_ * 1664525u + 1013904223u;
            note = static_cast<std::uint8_t>(36 + (seed_ >> 16) % 48);
        } while (std::find(recent_.begin(), recent_.end(), note) != recent_.end());
        recent_[at_] = note;
        at_ = (at_ + 1) % recent_.size();
        return note;
    }

private:
    std::uint32_t seed_ = 105;
    std::array<std::uint8_t, 8> recent_{};
    std::size_t at_ = 0;
};

// Note pairs from `source`, one message per packet, `rate` messages a second
// for `seconds`, on fixed deadlines so the rate holds whatever a send costs:
// the twelve keys from C4 up in turn, or the melody. Returns how many were sent.
std::uint64_t feedNotes(midi::MidiBackend& backend, midi::EndpointRef source, double rate, double seconds,
                        bool melodic = false) {
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double> step(1.0 / rate);
    const auto total = static_cast<std::uint64_t>(rate * seconds);
    std::uint64_t sent = 0;
    Melody melody;
    std::uint8_t key = 60;
    for (; sent < total; ++sent) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step * static_cast<double>(sent)));
        if (sent % 2 == 0) key = melodic ? melody.next() : static_cast<std::uint8_t>(60 + sent / 2 % 12);
        const std::uint8_t message[] = {static_cast<std::uint8_t>(sent % 2 ? 0x80 : 0x90), key,
                                        static_cast<std::uint8_t>(sent % 2 ? 0 : 100)};
        midi::PacketListBuilder list(64);
        list.add(0, message);
        if (!backend.received(source, list.view())) break;
    }
    return sent;
}

// A stream of 1,000 messages a second, one per packet, from one session's
// virtual source to another's input port: the share of a core the reading
// session's delivery threads take, and the daemon's.
void BM_StreamThroughDaemon(benchmark::State& state) {
    DaemonRig rig(2);
    if (!rig.ok(2)) {
        state.SkipWithError("cannot start the daemon");
        return;
    }
    auto& sender = *rig.sessions[0];
    auto& reader = *rig.sessions[1];
    const auto a = sender.createClient("sender", nullptr).value();
    const auto b = reader.createClient("reader", nullptr).value();
    const auto source = sender.createVirtualSource(a, "Keys").value();
    std::atomic<std::uint64_t> read{0};
    const auto in = reader
                        .createInputPort(b, "in",
                                         [&](const midi::PacketListView& list, void*) {
                                             read.fetch_add(list.count(), std::memory_order_relaxed);
                                         })
                        .value();
    (void)reader.connectSource(in, source.ref, nullptr);
    const double seconds = bench::seconds(5.0);
    double delivery = 0, daemon = 0;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const double d0 = deliveryThreadsCpuSeconds(), s0 = cpuSeconds(rig.daemon);
        sent += feedNotes(sender, source.ref, 1000.0, seconds);
        for (int i = 0; i < 500 && read.load() < sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        delivery += deliveryThreadsCpuSeconds() - d0;
        daemon += cpuSeconds(rig.daemon) - s0;
    }
    (void)reader.disconnectSource(in, source.ref);
    if (read.load() != sent) state.SkipWithError("messages lost");
    const double span = seconds * static_cast<double>(state.iterations());
    state.counters["delivery_cpu_pct"] = 100.0 * delivery / span;
    state.counters["daemon_cpu_pct"] = 100.0 * daemon / span;
}
BENCHMARK(BM_StreamThroughDaemon)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void feedRunningServer(benchmark::State& state) {
    const char* rate = std::getenv("QUORVANE_FEED_RATE");
    const double seconds = std::atof(std::getenv("QUORVANE_FEED_SECONDS"));
    auto backend = midi::SharedMidiBackend::connect();
    if (!backend) {
        state.SkipWithError(backend.error().message.c_str());
        return;
    }
    const auto client = (*backend)->createClient("Feeder", nullptr).value();
    const auto source = (*backend)->createVirtualSource(client, "Feeder").value();
    if (std::getenv("QUORVANE_FEED_SINK"))
        (void)(*backend)->createVirtualDestination(client, "Feeder Sink", [](const midi::PacketListView&) {});
    for (auto _ : state)
        state.counters["sent"] =
            static_cast<double>(feedNotes(**backend, source.ref, rate ? std::atof(rate) : 1000.0, seconds,
                                          std::getenv("QUORVANE_FEED_MELODY") != nullptr));
}
[[maybe_unused]] const bool feedRegistered = [] {
    if (!std::getenv("QUORVANE_FEED_SECONDS")) return false;
    benchmark::RegisterBenchmark("FeedRunningServer", feedRunningServer)->Iterations(1)->UseRealTime();
    return true;
}();

// Another program's ports coming and going: QUORVANE_CHURN_PORTS virtual
// sources made one after another on the running server, kept for
// QUORVANE_CHURN_HOLD seconds (default 5), then disposed one after another
// ("made" and "disposing" on stderr mark the moments).
// Each is a setup change every program on the server hears.
void churnRunningServer(benchmark::State& state) {
    const int ports = std::atoi(std::getenv("QUORVANE_CHURN_PORTS"));
    const char* hold = std::getenv("QUORVANE_CHURN_HOLD");
    auto backend = midi::SharedMidiBackend::connect();
    if (!backend) {
        state.SkipWithError(backend.error().message.c_str());
        return;
    }
    const auto client = (*backend)->createClient("Churn", nullptr).value();
    for (auto _ : state) {
        std::vector<midi::EndpointRef> made;
        for (int i = 0; i < ports; ++i)
            if (auto source = (*backend)->createVirtualSource(client, "Churn " + std::to_string(i + 1)))
                made.push_back(source->ref);
        std::fputs("made\n", stderr);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::duration<double>(hold ? std::atof(hold) : 5.0));
        std::fputs("disposing\n", stderr);
        std::fflush(stderr);
        for (const auto ref : made) (void)(*backend)->disposeEndpoint(ref);
        state.counters["ports"] = static_cast<double>(made.size());
    }
}
[[maybe_unused]] const bool churnRegistered = [] {
    if (!std::getenv("QUORVANE_CHURN_PORTS")) return false;
    benchmark::RegisterBenchmark("ChurnRunningServer", churnRunningServer)->Iterations(1)->UseRealTime();
    return true;
}();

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
