// The system map on the real monitor roads: the built-in MIDI server, the
// gateway's input stream and its interceptor over the relay of a stand-in
// driver. A destination "Loop Bus" echoes everything back out of the source
// "Loop Bus", as a virtual cable or a through port does; a program plays into
// it. By itself the bus only passes traffic on; it loops once something
// takes what comes out of it back in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/testing/FakeRelayDriver.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiSystem.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using testing::Batch;
using testing::contains;

// The MIDI and relay threads hand messages over in real time; virtual time
// waits for them before it moves.
using qv::test_support::eventually;

class SystemMapEndToEndTest : public testing::SystemMapFixture {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        midi::MidiSystem::install(server);
        auto started = qv::testing::FakeRelayDriver::start(server);
        ASSERT_TRUE(started.ok()) << started.error().message;
        driver = std::move(started.value());
        gateway = MIDIGateway::create({server, [] { return MIDIInterceptor::create(); }, &diag});

        busSource = addSource("Loop Bus").endpointRef;
        busDest = addDestination("Loop Bus").endpointRef;
        echo = server->addSendObserver([this](midi::EndpointRef to, const midi::PacketListView& list) {
            if (to == busDest) (void)server->injectFromSource(busSource, list);
        });
        program = server->createClient("Player", nullptr).value();
        out = server->createOutputPort(program, "out").value();

        gatewayStart = time.clock().hostTime();
        startState();  // starts the gateway: its drain and flush timers begin together
        listener = dynamic_cast<MIDIInterceptor*>(gateway->interceptor());
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(listener->isAvailable());
        busID = manager->destinations().at(0).uniqueID;
        ASSERT_TRUE(driver->waitUntil([&] { return driver->watchersOf(busID).size() == 1; }));

        for (auto* road : {&gateway->sourceSubscribers(), &gateway->listenerSubscribers()}) {
            const bool sources = road == &gateway->sourceSubscribers();
            (*road)["probe"] = {[this, sources](const Batch& batch) {
                deliveries.push_back({sources, time.clock().hostTime(), batch.size()});
            }};
        }
    }
    void TearDown() override {
        server->removeSendObserver(echo);
        if (state) state->stopSession();
        gateway->stop();
        driver.reset();
    }

    // `copies` messages (note-ons 90 3C 64 by default) in one packet list into
    // the bus, then waits until both roads have buffered them.
    void burst(int copies, std::vector<std::uint8_t> message = {0x90, 0x3C, 0x64}) {
        midi::PacketListBuilder list;
        for (int i = 0; i < copies; ++i) ASSERT_TRUE(list.add(0, message));
        const auto sourceBefore = gateway->portInputStream()->pendingMessageCount();
        const auto destBefore = listener->pendingMessageCount();
        ASSERT_TRUE(server->send(out, busDest, list.view()).ok());
        ASSERT_TRUE(eventually([&] {
            return gateway->portInputStream()->pendingMessageCount() >= sourceBefore + copies &&
                   listener->pendingMessageCount() >= destBefore + copies;
        }));
    }
    // Moves virtual time to `seconds` after the gateway started.
    void advanceTo(double seconds) {
        time.advance(seconds - static_cast<double>(time.clock().hostTime() - gatewayStart) / 1e9);
    }
    std::size_t delivered() const {
        std::size_t n = 0;
        for (const auto& d : deliveries) n += d.messages;
        return n;
    }

    struct Delivery {
        bool fromSources;
        clock::HostTime at;
        std::size_t messages;
    };
    std::unique_ptr<qv::testing::FakeRelayDriver> driver;
    midi::EndpointRef busSource = 0, busDest = 0;
    midi::UniqueID busID = 0;
    midi::MidiServer::ObserverId echo = 0;
    midi::ClientRef program = 0;
    midi::PortRef out = 0;
    clock::HostTime gatewayStart = 0;
    MIDIInterceptor* listener = nullptr;
    std::vector<Delivery> deliveries;
};

// What an echoing bus carries without anything feeding it back: each message
// is heard going in and coming out at once, and repeats fast, but never more
// often than it was sent.
TEST_F(SystemMapEndToEndTest, AnEchoingBusIsNotALoop) {
    struct Shape {
        const char* what;
        double every;  // seconds between sends
        int copies;    // per send
        int sends;
    };
    const Shape shapes[] = {
        {"a burst of ten note-ons, twice", 0.1, 10, 2},
        {"a controller repeating its value every 4 ms", 0.004, 1, 100},
        {"... and every 1.3 ms", 0.0013, 1, 300},
    };
    double at = 0.07;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        for (int i = 0; i < shape.sends; ++i) {
            advanceTo(at + i * shape.every);
            burst(shape.copies, shape.copies > 1 ? std::vector<std::uint8_t>{0x90, 0x3C, 0x64}
                                                 : std::vector<std::uint8_t>{0xB0, 0x07, 0x64});
        }
        at += shape.sends * shape.every + 0.5;
        advanceTo(at);
        EXPECT_FALSE(state->routeCorrelationWindow().empty());  // the repeats were counted
        EXPECT_TRUE(state->detectedLoops().empty());
        EXPECT_TRUE(gateway->mutedEndpoints().empty());
        EXPECT_EQ(gateway->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{busSource});
        EXPECT_EQ(listener->activeEndpoints(), std::set<std::uint32_t>{busDest});
        at += 1.0;
    }
    const auto lines = loopLog();
    EXPECT_FALSE(contains(lines, "[LOOP] Disconnected source: Loop Bus"));
    // The repeats reached the count that confirmed a loop before.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.ends_with("so the repeats do not multiply (a pass-through, not a loop)");
    }));
}

TEST_F(SystemMapEndToEndTest, AnEchoingBusFedBackIsConfirmedAsALoopMutedAndReconnectedThirtySecondsLater) {
    // A studio of the program reads the bus and plays into it: what the
    // bursts below bring is what would go round.
    state->setCarriesTraffic(
        [](const std::string& from, const std::string& to) { return from == "Loop Bus" && to == "Loop Bus"; });
    // Bursts land just before the passes where the third drain meets a flush.
    advanceTo(0.07);
    burst(10);
    advanceTo(0.1);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[0].fromSources);  // the drain runs first, the flush right after
    EXPECT_FALSE(deliveries[1].fromSources);
    EXPECT_LT(deliveries[1].at - deliveries[0].at, 5'000'000u);
    const RouteKey bus{"Loop Bus", "Loop Bus"};
    // Refreshed to full heat; the decay tick of the same pass may follow it.
    EXPECT_NEAR(state->workRoutes().at(bus).heat, 1.0, 0.05);
    EXPECT_EQ(state->routeCorrelationWindow().at(RouteHashKey{bus, {0x90, 0x3C, 0x64}}).count, 50);
    EXPECT_TRUE(state->detectedLoops().empty());

    advanceTo(0.17);
    burst(10);
    advanceTo(0.2);  // 100 correlations 100 ms after the window began
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"Loop Bus", "Loop Bus"}));
    EXPECT_TRUE(state->workRoutes().at(bus).isLoop);
    EXPECT_EQ(gateway->mutedEndpoints(), MIDIGateway::NameSet{"Loop Bus"});
    EXPECT_EQ(state->loopEndpoints(), std::set<std::string>{"Loop Bus"});
    EXPECT_TRUE(gateway->portInputStream()->connectedEndpoints().empty());
    EXPECT_TRUE(listener->activeEndpoints().empty());
    const auto lines = loopLog();
    EXPECT_TRUE(contains(lines, "[LOOP] *** CONFIRMED (fast): Loop Bus \u2192 Loop Bus rate=1000 totalDetected=1"));
    EXPECT_TRUE(contains(lines, "[LOOP] Disconnected source: Loop Bus"));
    EXPECT_TRUE(contains(lines, "[LOOP] Disconnected listener: Loop Bus"));

    // Muted: the gateway delivers none of what the loop still carries.
    ASSERT_TRUE(driver->waitUntil([&] { return driver->watchersOf(busID).empty(); }));
    const auto before = delivered();
    advanceTo(0.27);
    midi::PacketListBuilder list;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(list.add(0, std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
    ASSERT_TRUE(server->send(out, busDest, list.view()).ok());
    EXPECT_FALSE(server->takeDelivered(busDest).empty());  // the bus itself still gets it
    advanceTo(1.0);
    EXPECT_EQ(delivered(), before);
    EXPECT_EQ(listener->pendingMessageCount() + gateway->portInputStream()->pendingMessageCount(), 0);

    // 30 s after the confirmation the reconnect timer brings both sides back.
    advanceTo(30.1);
    EXPECT_FALSE(gateway->mutedEndpoints().empty());
    advanceTo(30.21);
    EXPECT_TRUE(gateway->mutedEndpoints().empty());
    EXPECT_EQ(gateway->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{busSource});
    EXPECT_EQ(listener->activeEndpoints(), std::set<std::uint32_t>{busDest});
    EXPECT_TRUE(driver->waitUntil([&] { return driver->watchersOf(busID).size() == 1; }));
    EXPECT_TRUE(contains(loopLog(), "[LOOP] Auto-reconnect: trying [\"Loop Bus\"]..."));
    EXPECT_EQ(state->detectedLoops().size(), 1u);  // held until 10 s pass without a new confirmation
    advanceTo(41.0);
    EXPECT_TRUE(state->detectedLoops().empty());
}

TEST_F(SystemMapEndToEndTest, APassReachesTheLoopWatchOnBothSidesBeforeAnyViewAndTheViewsKeepTheirOrder) {
    // A flood's rows take the views long: a loop is judged before they take
    // any, and they still get a pass's sources before its destinations.
    state->setCarriesTraffic(
        [](const std::string& from, const std::string& to) { return from == "Loop Bus" && to == "Loop Bus"; });
    std::vector<std::string> order;
    for (auto* road : {&gateway->sourceSubscribers(), &gateway->listenerSubscribers()}) {
        const std::string side = road == &gateway->sourceSubscribers() ? "sources" : "destinations";
        MIDIGateway::Subscription watch{[&order, side](const Batch&) { order.push_back("watch: " + side); }};
        watch.wholeTraffic = true;
        (*road)["zz watch"] = watch;  // listed after the view
        (*road)["probe"] = {[this, &order, side](const Batch&) {
            order.push_back("view: " + side + (state->detectedLoops().empty() ? "" : ", the loop caught"));
        }};
    }
    advanceTo(0.07);
    burst(10);
    advanceTo(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"watch: sources", "watch: destinations", "view: sources",
                                               "view: destinations"}));
    order.clear();
    advanceTo(0.17);
    burst(10);
    advanceTo(0.2);
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(order,
              (std::vector<std::string>{"watch: sources", "watch: destinations", "view: sources, the loop caught",
                                        "view: destinations, the loop caught"}));
}

TEST_F(SystemMapEndToEndTest, ASlowSourcePassStillJudgesWhatItsDestinationHeardInIt) {
    // A table's work on a flood takes its time after the loop watch's share:
    // what the listener gives in the same pass lies 10 ms later by the clock.
    gateway->sourceSubscribers()["table"] = {[this](const Batch&) { time.clock().advanceSeconds(0.01); }};
    state->setCarriesTraffic(
        [](const std::string& from, const std::string& to) { return from == "Loop Bus" && to == "Loop Bus"; });
    for (const double at : {0.07, 0.17}) {
        advanceTo(at);
        burst(10);
        advanceTo(at + 0.03);
    }
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"Loop Bus", "Loop Bus"}));
}

}  // namespace
}  // namespace qv
