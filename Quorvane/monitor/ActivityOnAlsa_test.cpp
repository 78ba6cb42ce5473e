// The activity pipeline on the ALSA sequencer, in the rig (tools/alsa-tests.sh):
// another program's ports, as a virtual keyboard's or a DAW's would be (a
// plain alsa-lib client in a process of its own), are watched as the kernel
// clients' are.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/midi/testing/AlsaMidiSession.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/testing/AlsaPeer.h"
#include "platform/midi/testing/AlsaRig.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using midi::testing::AlsaPeer;
using midi::testing::runProgram;
using test_support::eventually;

// Runs the tab's runtime against ports owned by separate processes and counts the rows that reach
// the table. SetUp() opens one ALSA session and hands its backend to the runtime settings; a test
// then starts a peer, waits until the manager lists its port, calls startTab() and signals the
// peer to play. Peers and input threads work in real time, while drains and flushes wait for the
// virtual clock, so the polls passed to eventually() advance that clock themselves. Endpoint
// references change when a peer restarts, and the tests then rescan and call applySelection() to
// follow them.
class ActivityOnAlsa : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_ALSA_RIG();
        testing::AlsaMidiSession session;
        const auto failure = session.open(dir.path().string(), diag);
        ASSERT_EQ(failure, "");
        backend = session.backend;
        manager = session.manager;
        ports = session.ports;
        ActivityTabRuntime::Settings settings;
        // The tab connects by the endpoint references the manager hands out, so the gateway has to
        // talk to the same backend as the manager.
        settings.gateway.backend = backend;
        settings.gateway.log = &diag;
        settings.radarLogs = {(dir / "loop.log").string(), (dir / "radar.log").string()};
        // The runtime copies these process-wide settings in its constructor, so they must be in
        // place before startTab() asks for a runtime.
        ActivityTabRuntime::setSettings(std::move(settings));
        manager->setUp();
    }
    void TearDown() override {
        // TearDown() also runs when SetUp() skipped or failed, or when a test ended before
        // startTab(); state is still null then.
        if (state && state->hasRuntime()) state->runtime().stop();
        state.reset();
        // The settings hold a raw pointer to diag and a share of the backend. Left in place, they
        // would outlast this fixture and leave the next runtime with a dangling log.
        ActivityTabRuntime::setSettings({});
    }
    template <typename List>
    static auto find(const List& list, const std::string& name) {
        // With no match this stays default-constructed, which callers recognise by an endpointRef
        // of 0. With several matches the last one wins.
        typename List::value_type found;
        for (const auto& e : list)
            if (e.displayName == name) found = e;
        return found;
    }
    // On a timeout this returns an entry whose endpointRef is 0 instead of failing, so each caller
    // asserts on the reference itself.
    MIDISourceInfo waitForSource(const std::string& name) {
        MIDISourceInfo found;
        (void)eventually([&] {
            time.drain();  // the manager's notifications
            manager->rescan();
            found = find(manager->sources(), name);
            return found.endpointRef != 0;
        });
        return found;
    }
    MIDIDestinationInfo waitForDestination(const std::string& name) {
        MIDIDestinationInfo found;
        (void)eventually([&] {
            time.drain();
            manager->rescan();
            found = find(manager->destinations(), name);
            return found.endpointRef != 0;
        });
        return found;
    }
    // Each call makes a new tab with an empty table. When `everything` is true the two sets are
    // ignored.
    void startTab(bool everything, const std::set<std::int32_t>& sources = {},
                  const std::set<std::int32_t>& destinations = {}) {
        state = ActivityTabState::create(100'000);
        if (everything) {
            state->selectAllEndpoints(manager->sources(), manager->destinations(), {}, {});
        } else {
            state->setSelectedSources(sources);
            state->setSelectedListenerDestinations(destinations);
        }
        // Set before start(), which would otherwise open a system map session and, through it,
        // also connect the application's own ports.
        state->runtime().setWantsRadar(false);
        // start() ends by applying the selection, so the selection must already be in the state.
        state->runtime().start(manager, ports);
    }
    // Drains and ticks until the table holds `n` rows or nothing more comes.
    std::size_t rowsAfterTraffic(std::size_t n) {
        (void)eventually([&] {
            time.advance(PortInputStream::kDrainInterval);
            // Watched sources wait for the drain interval and listened destinations for the flush
            // interval. Advancing both lets one helper serve either road before refreshDisplay()
            // moves the queue into the table.
            time.advance(MIDIInterceptor::kFlushInterval);
            state->runtime().refreshDisplay(*manager, false);
            return state->displayedMessages().size() >= n;
        });
        // The real count is returned, so a shortfall after a timeout and a surplus in the last
        // poll both show up in the caller's comparison.
        return state->displayedMessages().size();
    }

    midi::testing::ScratchDir dir;
    runtime::VirtualTimeLoop time;
    // Declared before the objects that log to it: members are destroyed in reverse order, so the
    // tab, manager and backend are released first.
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<midi::MidiBackend> backend;
    std::shared_ptr<MIDIManager> manager;
    std::shared_ptr<VirtualPortManager> ports;
    std::shared_ptr<ActivityTabState> state;
};

TEST_F(ActivityOnAlsa, AnotherProgramsOutputDeliversEveryMessageWatchedAllOrBySavedSelection) {
    // Below the gateway's flood threshold: every message is kept.
    constexpr int kMessages = 400;
    AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kMessages), dir / "sender.txt");
    ASSERT_TRUE(sender.ready()) << sender.output();
    const auto keys = waitForSource("Keys Out");
    ASSERT_NE(keys.endpointRef, 0u);
    for (const bool everything : {true, false}) {
        SCOPED_TRACE(everything ? "watching everything" : "a saved selection");
        // The set matters only in the second round. In the first, finding the source selected
        // shows that selectAllEndpoints() chose it.
        startTab(everything, {keys.uniqueID});
        EXPECT_TRUE(state->selectedSources().contains(keys.uniqueID));
        ASSERT_TRUE(state->runtime().gateway()->portInputStream()->connectedEndpoints().contains(keys.endpointRef));
        const auto before = sender.output();
        sender.signal(SIGUSR1);
        // The sender's report from the first round is still in its output, so a search for the
        // text would succeed at once in the second; growth is what marks a new report.
        ASSERT_TRUE(eventually([&] { return sender.output().size() > before.size(); })) << sender.output();
        EXPECT_EQ(rowsAfterTraffic(kMessages), static_cast<std::size_t>(kMessages));
        for (const auto& m : state->displayedMessages()) EXPECT_EQ(m->originatingEndpointName(), "Keys Out");
        state->runtime().stop();
    }
}

// A stream the program cannot read in time (here its reader is held up):
// what the sequencer dropped before the tab's input read it is counted in
// the tab, which says so beside its other counts.
TEST_F(ActivityOnAlsa, WhatTheSequencerDroppedBeforeTheTabReadItIsCountedInTheTab) {
    constexpr int kMessages = 100'000;
    AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kMessages), dir / "sender.txt");
    ASSERT_TRUE(sender.ready()) << sender.output();
    const auto keys = waitForSource("Keys Out");
    ASSERT_NE(keys.endpointRef, 0u);
    startTab(false, {keys.uniqueID});
    auto* stream = state->runtime().gateway()->portInputStream();
    ASSERT_TRUE(stream->connectedEndpoints().contains(keys.endpointRef));
    // Another port on the same reader, whose user is busy until the stream is over.
    std::mutex m;
    std::condition_variable released;
    // Guarded by m, as the callback reads it on a MIDI thread while the test thread clears it.
    bool held = true;
    auto client = backend->createClient("busy", nullptr);
    auto busy = backend->createInputPort(*client, "busy", [&](const midi::PacketListView&, void*) {
        std::unique_lock lock(m);
        released.wait(lock, [&] { return !held; });
    });
    ASSERT_TRUE(busy.ok());
    const auto release = [&] {
        {
            std::lock_guard lock(m);
            held = false;
        }
        released.notify_all();
    };
    // Unblocks the callback before disposing of its client on every way out, including a failed
    // ASSERT, which returns early. It is declared after m, released and held, so it is destroyed
    // while they still exist.
    struct Done {
        std::function<void()> release;
        midi::MidiBackend& midi;
        midi::ClientRef client;
        ~Done() {
            release();
            (void)midi.disposeClient(client);
        }
    } done{release, *backend, *client};
    ASSERT_TRUE(backend->connectSource(*busy, keys.endpointRef, nullptr).ok());
    sender.signal(SIGUSR1);
    // The reader stays blocked until the sender reports the whole stream sent; releasing it sooner
    // could let it catch up and lose nothing.
    ASSERT_TRUE(eventually([&] { return sender.output().find("sent ") != std::string::npos; }, 120.0))
        << sender.output();
    release();
    // Its last note comes after all that survived of the stream.
    ASSERT_TRUE(eventually(
        [&] {
            // The closing note can itself be dropped while the queue is full, so it is asked for
            // again each time two seconds pass without it.
            sender.signal(SIGHUP);
            return eventually(
                [&] {
                    time.advance(PortInputStream::kDrainInterval);
                    state->runtime().refreshDisplay(*manager, false);
                    const auto& rows = state->displayedMessages();
                    // Masking off the channel leaves the message kind: 0x93 & 0xF0 is 0x90, a
                    // note-on.
                    return !rows.empty() && (rows.back()->statusByte() & 0xF0) == 0x90;
                },
                2.0);
        },
        120.0));
    const auto lost = static_cast<std::int64_t>(backend->lostInputEventCount(stream->inputPortRef()));
    std::printf("shown %zu, skipped in the flood %lld, lost before the tab read them %lld\n",
                state->displayedMessages().size(), static_cast<long long>(state->skippedInFlood()),
                static_cast<long long>(state->lostOnInput()));
    EXPECT_GT(lost, 0);
    // refreshDisplay() adds only the growth since its last look, so the sum over many ticks must
    // equal the backend's running total.
    EXPECT_EQ(state->lostOnInput(), lost);
    state->clearMessages();
    EXPECT_EQ(state->lostOnInput(), 0) << "cleared with the table's other counts";
}

TEST_F(ActivityOnAlsa, AProgramStartedAgainIsWatchedAgainAndEveryMessageArrivesOnce) {
    constexpr int kMessages = 200;
    const std::string spec = "sender:Peer Keys:Keys Out:" + std::to_string(kMessages);
    std::optional<AlsaPeer> sender;
    sender.emplace(spec, dir / "sender1.txt");
    ASSERT_TRUE(sender->ready()) << sender->output();
    const auto first = waitForSource("Keys Out");
    ASSERT_NE(first.endpointRef, 0u);
    startTab(true);
    // Killed, and started again under the same names (often at the same client number).
    sender->signal(SIGKILL);
    sender->child().wait();
    // The manager must first drop the old port, or waitForSource() below could return the stale
    // entry straight away.
    ASSERT_TRUE(eventually([&] {
        time.drain();
        manager->rescan();
        return find(manager->sources(), "Keys Out").endpointRef == 0;
    }));
    sender.emplace(spec, dir / "sender2.txt");
    ASSERT_TRUE(sender->ready()) << sender->output();
    const auto second = waitForSource("Keys Out");
    ASSERT_NE(second.endpointRef, 0u);
    EXPECT_EQ(second.uniqueID, first.uniqueID);  // the same program by name
    EXPECT_NE(second.endpointRef, first.endpointRef) << "a new port, with none of the old one's subscriptions";
    // What the view model does on an endpoint change: the tab watches what is there.
    state->runtime().applySelection(*manager, ports.get());
    // The selection holds unique IDs, and the restarted program has the same one. applySelection()
    // therefore disconnects the vanished reference and connects the new one without a new choice.
    const auto& connected = state->runtime().gateway()->portInputStream()->connectedEndpoints();
    ASSERT_TRUE(connected.contains(second.endpointRef));
    EXPECT_FALSE(connected.contains(first.endpointRef));
    sender->signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return sender->output().find("sent") != std::string::npos; })) << sender->output();
    EXPECT_EQ(rowsAfterTraffic(kMessages), static_cast<std::size_t>(kMessages));
    // rowsAfterTraffic() stops as soon as enough rows are there, so a second copy still queued
    // would be missed without this extra time.
    time.advance(0.5);
    state->runtime().refreshDisplay(*manager, false);
    EXPECT_EQ(state->displayedMessages().size(), static_cast<std::size_t>(kMessages));  // none twice
}

TEST_F(ActivityOnAlsa, AListenedProgramStartedAgainIsHeardOnceForEachMessage) {
    constexpr int kMessages = 100;
    AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kMessages), dir / "sender.txt");
    std::optional<AlsaPeer> synth;
    synth.emplace("receiver:Peer Synth:Synth In", dir / "synth1.txt");
    ASSERT_TRUE(sender.ready() && synth->ready());
    const auto first = waitForDestination("Synth In");
    ASSERT_NE(first.endpointRef, 0u);
    startTab(false, {}, {first.uniqueID});
    auto* listener = dynamic_cast<MIDIInterceptor*>(state->runtime().gateway()->interceptor());
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->activeEndpoints().contains(first.endpointRef));

    // The synth quits and starts again, often under its old client number.
    synth->signal(SIGKILL);
    synth->child().wait();
    synth.emplace("receiver:Peer Synth:Synth In", dir / "synth2.txt");
    ASSERT_TRUE(synth->ready());
    MIDIDestinationInfo second;
    // The old port may still be listed for a while, so a match counts only once its reference
    // differs from the first.
    ASSERT_TRUE(eventually([&] {
        time.drain();
        manager->rescan();
        second = find(manager->destinations(), "Synth In");
        return second.endpointRef != 0 && second.endpointRef != first.endpointRef;
    }));
    state->runtime().applySelection(*manager, ports.get());
    EXPECT_EQ(listener->activeEndpoints().count(first.endpointRef), 0u);
    ASSERT_TRUE(listener->activeEndpoints().contains(second.endpointRef));
    auto [code, text] = runProgram({"aconnect", "Peer Keys:0", "Peer Synth:0"}, dir / "c.txt");
    ASSERT_EQ(code, 0) << text;
    // Until the listener has followed the new subscription: the sender's port
    // then feeds one of ours too. Nothing is sent before, so nothing sent
    // earlier can still be on its way to the table when it is cleared.
    const auto ours = std::dynamic_pointer_cast<midi::AlsaMidiBackend>(backend)->alsaClient();
    ASSERT_TRUE(eventually([&] {
        const auto list = runProgram({"aconnect", "-l"}, dir / "l.txt").second;
        const auto at = list.find("'Peer Keys'");
        if (at == std::string::npos) return false;
        // Cuts out this client's part, up to the next client header. For the last client find()
        // returns npos, and substr() clamps the oversized length to the end of the text.
        const auto block = list.substr(at, list.find("\nclient ", at) - at);
        const auto to = block.find("Connecting To:");
        // The leading space or comma keeps a longer number from matching: for client 12, " 12:0"
        // and ",12:0" match but "112:0" does not.
        return to != std::string::npos && std::regex_search(block.substr(to, block.find('\n', to) - to),
                                                            std::regex("[ ,]" + std::to_string(ours) + ":"));
    })) << runProgram({"aconnect", "-l"}, dir / "l.txt").second;
    state->clearMessages();
    const auto before = synth->received().count;
    sender.signal(SIGUSR1);
    // Waiting for the synth's own count shows that the messages really reached the destination
    // before the table is judged.
    ASSERT_TRUE(eventually([&] { return synth->received().count >= before + kMessages; })) << synth->output();
    EXPECT_EQ(rowsAfterTraffic(kMessages), static_cast<std::size_t>(kMessages));
    time.advance(0.5);
    state->runtime().refreshDisplay(*manager, false);
    EXPECT_EQ(state->displayedMessages().size(), static_cast<std::size_t>(kMessages)) << "each heard once";
    // The arrow after the name marks traffic heard on its way to a destination, unlike the plain
    // name of a source.
    for (const auto& m : state->displayedMessages()) EXPECT_EQ(m->originatingEndpointName(), "Synth In \u2192");
}

}  // namespace
}  // namespace qv
