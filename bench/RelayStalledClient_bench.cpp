// The driver's relay serving its watchers while one of them never reads:
// lists per second that reach four reading clients with a fifth that takes
// nothing, beside the same figure with five reading clients.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/support/SmokeRun.h"
#include "driver/QVRelay.h"
#include "driver/RelayTestClient.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/RemotePort.h"

namespace {

using namespace qv;
constexpr std::int32_t kDestination = 4242;

// A client as the application's relay client is: its own port on its own
// thread, counting what arrives.
struct CountingClient {
    test::LoopThread loop;
    std::unique_ptr<ports::RemotePort> relay;
    std::unique_ptr<ports::LocalPort> port;
    std::atomic<std::uint64_t> received{0};
    std::mutex m;
    std::condition_variable cv;

    bool join() {
        auto r = ports::RemotePort::connect("com.quorvane.core");
        if (!r) return false;
        relay = std::move(r).value();
        auto reply = relay->send(0, {}, 2.0, 2.0);
        if (!reply || !*reply || (*reply)->size() != 4) return false;
        std::int32_t id;
        std::memcpy(&id, (*reply)->data(), 4);
        auto p = ports::LocalPort::create("com.quorvane.core." + std::to_string(id),
                                          [this](std::int32_t, std::span<const std::uint8_t>) {
                                              received.fetch_add(1, std::memory_order_release);
                                              std::lock_guard lock(m);
                                              cv.notify_all();
                                              return std::optional<std::vector<std::uint8_t>>{};
                                          });
        if (!p || !(*p)->schedule(loop.loop)) return false;
        port = std::move(p).value();
        (void)relay->send(1, test::int32Bytes(id), 2.0);
        (void)relay->send(2, test::int32Bytes(id, kDestination), 2.0);
        return relay->send(99, {}, 2.0, 2.0).ok();
    }
    bool waitFor(std::uint64_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.load() >= n; });
    }
};

struct Rig {
    test::TempRuntimeDir dir;
    test::LoopThread relayLoop;
    std::unique_ptr<QVRelay> relay;
    std::vector<std::unique_ptr<CountingClient>> clients;
    std::unique_ptr<test::RawClientPort> stalled;
    std::unique_ptr<ports::RemotePort> control;

    Rig(int reading, bool withStalled) {
        relayLoop.sync([this] { relay = std::make_unique<QVRelay>("com.quorvane.core", nullptr); });
        for (int i = 0; i < reading; ++i) {
            clients.push_back(std::make_unique<CountingClient>());
            if (!clients.back()->join()) clients.clear();
        }
        if (!withStalled) return;
        // A client port that is only a listening socket: never read.
        control = std::move(ports::RemotePort::connect("com.quorvane.core")).value();
        auto reply = control->send(0, {}, 2.0, 2.0);
        std::int32_t id;
        std::memcpy(&id, (*reply)->data(), 4);
        stalled = std::make_unique<test::RawClientPort>("com.quorvane.core." + std::to_string(id));
        (void)control->send(1, test::int32Bytes(id), 2.0);
        (void)control->send(2, test::int32Bytes(id, kDestination), 2.0);
        (void)control->send(99, {}, 2.0, 2.0);
    }
    ~Rig() {
        clients.clear();
        relayLoop.sync([this] { relay.reset(); });
    }
};

// One note-on list, as the driver relays it: unique ID, then the list.
std::vector<std::uint8_t> record() {
    const std::vector<std::uint8_t> id = test::int32Bytes(kDestination);
    const std::uint8_t list[] = {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0, 0x90, 60, 100};
    // One allocation of the whole size: growing the 4-byte ID in place makes
    // GCC 12 at -O2 see a copy past its end (a false array-bounds warning).
    std::vector<std::uint8_t> r(id.size() + sizeof list);
    std::memcpy(r.data(), id.data(), id.size());
    std::memcpy(r.data() + id.size(), list, sizeof list);
    return r;
}

void relayLists(benchmark::State& state, int reading, bool withStalled) {
    Rig rig(reading, withStalled);
    if (static_cast<int>(rig.clients.size()) != reading) {
        state.SkipWithError("cannot join the relay");
        return;
    }
    const auto list = record();
    constexpr int kBurst = 64;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        rig.relayLoop.loop->post([&] {
            for (int i = 0; i < kBurst; ++i) rig.relay->broadcast(list, kDestination);
        });
        sent += kBurst;
        for (auto& c : rig.clients)
            if (!c->waitFor(sent)) {
                state.SkipWithError("lists were lost");
                return;
            }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));  // lists per second, each to every reader
    state.counters["readers"] = reading;
    state.counters["stalledListed"] = withStalled && rig.relay->clientCount() == static_cast<std::size_t>(reading) + 1;
    state.counters["dropped"] = static_cast<double>(rig.relay->droppedSendCount());
}

void BM_RelayFiveReadingClients(benchmark::State& state) {
    relayLists(state, 5, false);
}
// Measured within the stall time-out, so the fifth is still listed throughout.
void BM_RelayFourReadingClientsAndOneThatNeverReads(benchmark::State& state) {
    relayLists(state, 4, true);
}

BENCHMARK(BM_RelayFiveReadingClients)->MinTime(qv::bench::seconds(0.5))->UseRealTime();
BENCHMARK(BM_RelayFourReadingClientsAndOneThatNeverReads)->MinTime(qv::bench::seconds(0.5))->UseRealTime();

}  // namespace
