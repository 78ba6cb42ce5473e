// Packet lists from a sender of the built-in MIDI server through the driver
// host, the loaded QVDriver module and its relay to one watching client:
// throughput, and the latency the relay adds over plain delivery.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/HostClock.h"
#include "platform/midi/DriverHost.h"
#include "platform/midi/MidiServer.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/RunLoop.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

// Given to the endpoint when the rig adds it, and sent again by tap() to say which endpoint to
// watch, so both uses must carry the same value.
constexpr midi::UniqueID kSynthID = 4242;

// The bundle the build made: build/driver/QVDriver.plugin beside build/bench.
fs::path builtBundle() {
    // The variable names the bundle directory itself, since manifest.json and QVDriver.so are
    // looked up directly under it.
    if (const char* env = std::getenv("QV_DRIVER_BUNDLE_DIR")) return env;
    // With the program at build/bench/X, the first parent_path gives build/bench and the second
    // build, to which driver/QVDriver.plugin is added.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "driver" / "QVDriver.plugin";
}

// Holds both ends of the path: the server, sender port and driver host on one side, the relay's
// client on the other. The constructor starts everything but the client, and tap() must succeed
// before waitFor() can see lists arrive. The client's port is scheduled on clientLoop, which
// clientThread runs, so the benchmark thread is free to send and block.
struct Rig {
    fs::path dir;
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::unique_ptr<midi::DriverHost> host;
    midi::EndpointRef synth = 0;
    midi::PortRef out = 0;
    std::shared_ptr<runtime::RunLoop> clientLoop;
    std::thread clientThread;
    std::unique_ptr<ports::RemotePort> relay;
    std::unique_ptr<ports::LocalPort> port;
    // Counts callbacks over the rig's whole life and is not reset, so callers compare it with a
    // running total of sends.
    std::atomic<std::uint64_t> received{0};
    std::mutex m;
    std::condition_variable cv;

    Rig() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/qv-driver-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        // The host is given root, and the bundle lies one folder further down, in MIDI Drivers.
        const fs::path bundle = dir / "root" / "MIDI Drivers" / "QVDriver.plugin";
        fs::create_directories(bundle);
        fs::copy_file(builtBundle() / "manifest.json", bundle / "manifest.json");
        fs::copy_file(builtBundle() / "QVDriver.so", bundle / "QVDriver.so");
        midi::MidiServer::DeviceEndpoint info;
        info.name = "Synth A";
        info.uniqueID = kSynthID;
        synth = server->addDeviceEndpoint(midi::EndpointKind::destination, info).value();
        auto client = server->createClient("bench", nullptr).value();
        out = server->createOutputPort(client, "out").value();
        host = std::move(midi::DriverHost::start(server, {(dir / "root").string()})).value();

        // RunLoop::current() has to be called on the thread that will run the loop, so the new
        // thread hands its loop back through the promise and the constructor waits for it.
        std::promise<std::shared_ptr<runtime::RunLoop>> made;
        auto loop = made.get_future();
        clientThread = std::thread([&made] {
            auto l = runtime::RunLoop::current();
            made.set_value(l);
            l->run();
        });
        clientLoop = loop.get();
    }

    // Registers and watches "Synth A", as the application's relay client does.
    bool tap() {
        auto r = ports::RemotePort::connect("com.quorvane.core");
        if (!r) return false;
        relay = std::move(r).value();
        auto reply = relay->send(0, {}, 2.0, 2.0);
        // Three things can be missing: the result, the reply inside it, or its exact length of
        // four bytes, which the copy below relies on.
        if (!reply || !*reply || (*reply)->size() != 4) return false;
        std::int32_t id;
        std::memcpy(&id, (*reply)->data(), 4);
        // The id from the reply completes the name of the client's own port: id 7 gives
        // com.quorvane.core.7.
        port = std::move(ports::LocalPort::create("com.quorvane.core." + std::to_string(id),
                                                  [this](std::int32_t, std::span<const std::uint8_t>) {
                                                      // The count rises before the lock is taken. A waiter
                                                      // that saw the old count is then already waiting
                                                      // when the notification comes, so no wake-up is
                                                      // lost.
                                                      received.fetch_add(1, std::memory_order_release);
                                                      std::lock_guard lock(m);
                                                      cv.notify_all();
                                                      return std::optional<std::vector<std::uint8_t>>{};
                                                  }))
                   .value();
        (void)port->schedule(clientLoop);
        // Bytes 0 to 3 hold the client id and 4 to 7 the endpoint's. Message 1 sends the first
        // half, message 2 both.
        std::uint8_t payload[8];
        std::memcpy(payload, &id, 4);
        (void)relay->send(1, std::span(payload, 4), 2.0);
        std::memcpy(payload + 4, &kSynthID, 4);
        (void)relay->send(2, std::span(payload, 8), 2.0);
        // The results of messages 1 and 2 are discarded, so tap() reports whether this last
        // request succeeded.
        return relay->send(99, {}, 2.0, 2.0).ok();
    }

    // Returns at once if n lists have already come, and false if they have not within ten seconds.
    bool waitFor(std::uint64_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.load() >= n; });
    }

    ~Rig() {
        // The port goes while its loop still runs. The loop must be stopped before the join, which
        // would otherwise not return, and the directory goes last because the host loaded the
        // module from it.
        port.reset();
        relay.reset();
        host.reset();
        clientLoop->stop();
        clientThread.join();
        fs::remove_all(dir);
    }
};

midi::PacketListBuilder noteList() {
    midi::PacketListBuilder b(64);
    const std::uint8_t on[] = {0x90, 60, 100};
    b.add(0, on);
    return b;
}

// Lists per second the tapping client receives, sending in bursts of 64.
void BM_DriverRelayThroughput(benchmark::State& state) {
    Rig rig;
    if (!rig.tap()) {
        state.SkipWithError("cannot tap the relay");
        return;
    }
    const auto list = noteList();
    std::uint64_t sent = 0;
    for (auto _ : state) {
        // Waiting for the running total after each burst, 64, then 128, then 192, keeps at most 64
        // lists under way.
        for (int i = 0; i < 64; ++i) (void)rig.server->send(rig.out, rig.synth, list.view());
        sent += 64;
        if (!rig.waitFor(sent)) {
            state.SkipWithError("lists were lost");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
// Wall time is needed because this thread mostly sleeps in waitFor() while others do the work,
// which its CPU time would not show.
BENCHMARK(BM_DriverRelayThroughput)->UseRealTime();

// One list at a time: from send to the client's callback. With the driver
// tapped, against the cost of the same send with no driver loaded.
void BM_DriverRelayLatency(benchmark::State& state) {
    Rig rig;
    if (!rig.tap()) {
        state.SkipWithError("cannot tap the relay");
        return;
    }
    const auto list = noteList();
    std::vector<double> micros;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = clock::hostTimeNow();
        (void)rig.server->send(rig.out, rig.synth, list.view());
        // The next send waits for this arrival, so no sample includes queueing behind an earlier
        // list. Each does include waking this thread.
        if (!rig.waitFor(++sent)) {
            state.SkipWithError("list lost");
            return;
        }
        // Dividing by 1000 turns nanoseconds into microseconds: 2,500 becomes 2.5.
        micros.push_back(static_cast<double>(clock::hostTimeNow() - t0) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        // For 1,000 sorted samples these are indexes 500 and 990. Both stay below the size for any
        // non-empty set.
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
BENCHMARK(BM_DriverRelayLatency)->UseRealTime();

// The baseline times only the send call, with no driver host and no wait for a receiver.
void BM_SendWithoutDriver(benchmark::State& state) {
    auto server = midi::MidiServer::create();
    midi::MidiServer::DeviceEndpoint info;
    info.name = "Synth A";
    const auto synth = server->addDeviceEndpoint(midi::EndpointKind::destination, info).value();
    const auto out = server->createOutputPort(server->createClient("bench", nullptr).value(), "out").value();
    const auto list = noteList();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = clock::hostTimeNow();
        (void)server->send(out, synth, list.view());
        micros.push_back(static_cast<double>(clock::hostTimeNow() - t0) / 1000.0);
        // Empties the endpoint's delivered lists every 1,024 sends. It runs after the sample is
        // stored, so the percentiles leave it out, though the benchmark's own time includes it.
        if (micros.size() % 1024 == 0) (void)server->takeDelivered(synth);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
BENCHMARK(BM_SendWithoutDriver);

}  // namespace
