// The listener road on the ALSA sequencer, in the rig (tools/alsa-tests.sh):
// with no driver there, the gateway's interceptor hears a destination through
// the senders subscribed to it, and hands what it hears on as the relay does.
#include <gtest/gtest.h>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/MIDIManager.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/testing/AlsaRig.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using midi::testing::Child;
using midi::testing::runProgram;
using test_support::eventually;

TEST(MIDIInterceptorOnAlsa, ListenToOutputHearsWhatASubscribedSenderSendsToAnotherProgram) {
    QV_REQUIRE_ALSA_RIG();
    midi::testing::ScratchDir dir;
    runtime::VirtualTimeLoop time;
    auto opened = midi::AlsaMidiBackend::open("Quorvane test");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    std::shared_ptr<midi::MidiBackend> backend = opened.value();
    DiagnosticLog diag{std::nullopt};
    auto manager = MIDIManager::create(backend, &diag);
    manager->setUp();

    Child dump({"stdbuf", "-oL", "aseqdump"}, dir / "dump.txt");
    // stdbuf makes aseqdump write line by line; with its output going to a file, the C library
    // would otherwise hold text back in a block buffer and the waits on the dump would run out.
    // This first line also shows that its port is open.
    ASSERT_TRUE(eventually([&] { return dump.output().find("Waiting for data") != std::string::npos; }));
    MIDIDestinationInfo target;
    // The port may not show up in the first scan, so each try scans again; an endpointRef of 0
    // means it has not been found yet.
    ASSERT_TRUE(eventually([&] {
        manager->rescan();
        for (const auto& d : manager->destinations())
            if (d.displayName == "aseqdump") target = d;
        return target.endpointRef != 0;
    }));
    // The listener hears a destination through its subscribed senders, so this subscription must
    // exist for the bytes sent later to be heard at all.
    auto [code, text] = runProgram({"aconnect", "Virtual Raw MIDI 0-0:0", "aseqdump:0"}, dir / "c.txt");
    ASSERT_EQ(code, 0) << text;

    // The gateway's own interceptor: nothing injected.
    auto gateway = MIDIGateway::create({backend, nullptr, &diag});
    std::vector<MessagePtr> heard;
    gateway->listenerSubscribers()["probe"] = {
        [&](const std::vector<MessagePtr>& batch) { heard.insert(heard.end(), batch.begin(), batch.end()); }};
    gateway->start(manager->clientRef().get());
    auto* listener = dynamic_cast<MIDIInterceptor*>(gateway->interceptor());
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->isAvailable());
    listener->tapDestination(target);
    ASSERT_EQ(listener->activeEndpoints(), std::set<std::uint32_t>{target.endpointRef});

    auto [sent, out] = runProgram({"amidi", "-p", "hw:0,0", "--send-hex", "90 3C 64 80 3C 00"}, dir / "a.txt");
    ASSERT_EQ(sent, 0) << out;
    // The bytes travel in real time while the flush timer runs on virtual time. Both messages, the
    // note on and the note off, must be buffered before the clock moves, or the flush could hand
    // on fewer than two.
    ASSERT_TRUE(eventually([&] { return listener->pendingMessageCount() >= 2; }));
    time.advance(MIDIInterceptor::kFlushInterval);
    ASSERT_EQ(heard.size(), 2u);
    const auto* on = dynamic_cast<const VoiceMessage*>(heard[0].get());
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->statusByte(), 0x90);
    EXPECT_EQ(on->dataBytes(), (std::array<std::uint8_t, 2>{0x3C, 0x64}));
    EXPECT_EQ(on->originatingEndpointName(), "aseqdump \u2192");
    EXPECT_TRUE(eventually([&] { return dump.output().find("Note off") != std::string::npos; }));  // it got them too

    // Untapped: heard no more.
    listener->untapDestination(target);
    // The new note, 0x3E, is 62 in the dump's decimal output, which tells it apart from the
    // earlier 0x3C, 60.
    ASSERT_EQ(runProgram({"amidi", "-p", "hw:0,0", "--send-hex", "90 3E 64"}, dir / "a.txt").first, 0);
    // Once aseqdump has printed the note, it has surely passed through the destination, so an
    // unchanged count of two means the listener let it go by.
    EXPECT_TRUE(eventually([&] { return dump.output().find("note 62") != std::string::npos; }));
    time.advance(MIDIInterceptor::kFlushInterval);
    EXPECT_EQ(heard.size(), 2u);
    gateway->stop();
}

}  // namespace
}  // namespace qv
