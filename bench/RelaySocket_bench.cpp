// Cost of relaying packet lists over a named port: one-way sends (the relay's
// broadcast) and request/reply round trips (the client-id request).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ports/LocalPort.h"
#include "platform/ports/RemotePort.h"

namespace {

// Both ends of the port live in one process: the loop's thread runs the local port's handler while
// the benchmark thread sends.
struct Relay {
    std::string dir;
    std::shared_ptr<qv::runtime::RunLoop> loop = qv::runtime::RunLoop::create();
    std::thread thread;
    std::unique_ptr<qv::ports::LocalPort> local;
    std::unique_ptr<qv::ports::RemotePort> remote;

    Relay() {
        char pattern[] = "/tmp/qv-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        // The thread holds its own reference to the loop, so the loop stays alive for as long as
        // run() is executing.
        thread = std::thread([l = loop] { l->run(); });
        // The reply copies the first four bytes of the request, so no payload may be shorter than
        // that. The smallest used here is 8.
        local = std::move(qv::ports::LocalPort::create("bench", [](std::int32_t, std::span<const std::uint8_t> d) {
                              return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(d.begin(), d.begin() + 4));
                          }).value());
        (void)local->schedule(loop);
        // The name must already be registered by the local port, so connecting comes last.
        remote = std::move(qv::ports::RemotePort::connect("bench").value());
    }
    // Both ports go before the loop stops, and stop() has to precede join(), which would otherwise
    // wait forever on run().
    ~Relay() {
        remote.reset();
        local.reset();
        loop->stop();
        thread.join();
        std::filesystem::remove_all(dir);
    }
};

void BM_OneWaySend(benchmark::State& state) {
    Relay relay;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x90);
    for (auto _ : state) benchmark::DoNotOptimize(relay.remote->send(0, payload, 300).ok());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OneWaySend)->Arg(18)->Arg(1024)->Arg(65536);

void BM_RequestReply(benchmark::State& state) {
    Relay relay;
    std::vector<std::uint8_t> payload(8, 1);
    // The fourth argument sets this apart from the one-way case: the send also waits for the
    // handler's four-byte answer.
    for (auto _ : state) benchmark::DoNotOptimize(relay.remote->send(0, payload, 300, 300.0).ok());
}
BENCHMARK(BM_RequestReply);

}  // namespace
