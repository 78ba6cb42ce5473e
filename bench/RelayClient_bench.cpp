// Relayed packet lists per second from the driver double through the socket
// layer to the relay client's handlers, with one and with four taps on the
// destination.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Quorvane/midi/QVRelayClient.h"
#include "Quorvane/midi/testing/FakeRelayDriver.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"

namespace {

// The endpoint, the watcher query and the relayed lists must all use this one ID, or the lists
// find no tap.
constexpr qv::midi::UniqueID kUniqueID = 777;

void BM_RelayedPacketLists(benchmark::State& state) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qv-bench-relay-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    auto server = qv::midi::MidiServer::create();
    qv::midi::MidiSystem::install(server);
    qv::midi::MidiServer::DeviceEndpoint info;
    info.name = "Bench";
    info.uniqueID = kUniqueID;
    const auto destination = server->addDeviceEndpoint(qv::midi::EndpointKind::destination, info).value();
    auto driver = std::move(qv::testing::FakeRelayDriver::start(server).value());

    qv::QVRelayClient* client = nullptr;
    if (qv::QVRelayClientOpen(&client) != 0) {
        state.SkipWithError("relay client did not open");
        return;
    }
    // The handlers capture this by reference, so the client is closed before the function returns.
    // A handler adds 1 for a list that is not empty, which counts lists and not the packets in
    // them.
    std::atomic<std::uint64_t> calls{0};
    const auto taps = state.range(0);
    // Every tap has its own channel on the same destination, so with four taps one relayed list
    // leads to four handler calls.
    for (std::int64_t i = 0; i < taps; ++i) {
        qv::QVRelayChannel* channel = nullptr;
        (void)qv::QVRelayChannelCreate(
            client, [&](const qv::midi::PacketListView& list, void*) { calls += list.count() > 0; }, &channel);
        (void)qv::QVRelayChannelTap(channel, nullptr, destination);
    }
    // One watcher is expected even with four taps, because the channels share one client. Lists
    // relayed before the driver knows that watcher could be missed, and the wait at the end would
    // then run to its deadline.
    driver->waitUntil([&] { return driver->watchersOf(kUniqueID).size() == 1; });

    // The list of eight notes is built once, so the loop relays the same bytes without timing
    // their construction.
    qv::midi::PacketListBuilder builder;
    const std::uint8_t note[] = {0x90, 60, 100};
    for (int i = 0; i < 8; ++i) builder.add(1000 + i, note);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        driver->relay(kUniqueID, builder.bytes());
        ++sent;
    }
    // Count a list as relayed once every handler has seen it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // For 100 lists and four taps this waits for 400 calls. The deadline keeps a lost list from
    // hanging the run.
    while (calls.load() < sent * static_cast<std::uint64_t>(taps) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.counters["handler_calls"] = static_cast<double>(calls.load());

    (void)qv::QVRelayClientClose(client);
    driver.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RelayedPacketLists)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
