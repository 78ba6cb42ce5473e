// A chain built from a template plays through real engine threads and the
// built-in MIDI server; forcing its output channel rebuilds the engine, and
// Undo takes the forcing back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using midi::EndpointKind;

class ChainsEndToEnd : public testing::RootSessionFixture {
protected:
    void SetUp() override {
        keys = plug(EndpointKind::source, "Keys", 7101);
        synth = plug(EndpointKind::destination, "Synth A", 7102);
        observer = server->addSendObserver([this](midi::EndpointRef to, const midi::PacketListView& list) {
            if (to != synth) return;
            std::lock_guard lock(mutex);
            for (const auto packet : list) sent.emplace_back(packet.data.begin(), packet.data.end());
            arrived.notify_all();
        });
    }
    void TearDown() override { server->removeSendObserver(observer); }

    // Waits until the engine has carried out everything posted so far.
    static void settle(EngineThread& engine) {
        testing::runOnEngine(engine, [&] {
            for (const auto& command : engine.drainCommandQueueForTesting()) engine.execute(command);
        });
    }
    // Plays a note from the keys and returns what the synth got for it.
    Bytes play(const Modular& studio) {
        settle(*DocumentBridge::engineOf(studio));
        std::size_t before;
        {
            std::lock_guard lock(mutex);
            before = sent.size();
        }
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), Bytes{0x90, 0x3C, 0x64});
        EXPECT_TRUE(server->injectFromSource(keys, list.view()).ok());
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() > before; });
        return sent.size() > before ? sent[before] : Bytes{};
    }

    // A studio in chains mode with a capo chain from the keys to the synth,
    // bound as the chain's endpoint pickers bind it; its chain's anchor.
    std::pair<std::shared_ptr<Modular>, UUID> capoStudio() {
        makeSetUp();
        const auto studio = model->createTab(true, false)->modular();
        EXPECT_EQ(studio->displayMode(), ModularDisplayMode::chains);
        const auto& capo = *std::find_if(PresetTemplate::builtIn().begin(), PresetTemplate::builtIn().end(),
                                         [](const auto& t) { return t.name == "Capo (+2 Semitones)"; });
        model->applyChainTemplate(capo, studio);
        model->syncChainsCanvas(studio, true);
        const UUID anchor = studio->chainOrder().at(0);
        const auto chain = resolveChain(anchor, graphSnapshot(*studio));
        EXPECT_TRUE(chain);
        if (!chain) return {studio, anchor};
        const auto engine = DocumentBridge::engineOf(*studio);
        engine->post(EngineCommand::ConfigureMidiEndpoint{chain->midiInNode.id, 7101});
        engine->post(EngineCommand::ConfigureMidiEndpoint{chain->midiOutNode.id, 7102});
        return {studio, anchor};
    }

    midi::EndpointRef keys = 0, synth = 0;
    midi::MidiServer::ObserverId observer = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> sent;
};

TEST_F(ChainsEndToEnd, ACapoChainPlaysForcesChannelTenAndUndoes) {
    const auto [studio, anchor] = capoStudio();
    const auto engine = DocumentBridge::engineOf(*studio);
    EXPECT_EQ(play(*studio), (Bytes{0x90, 0x3E, 0x64}));

    model->setChainOutputChannel(10, anchor, studio);
    model->syncChainsCanvas(studio, true);
    EXPECT_NE(DocumentBridge::engineOf(*studio), engine);
    EXPECT_EQ(play(*studio), (Bytes{0x99, 0x3E, 0x64}));

    model->undo();
    EXPECT_EQ(resolveChain(anchor, graphSnapshot(*studio))->channelRouterNode, std::nullopt);
    EXPECT_EQ(play(*studio), (Bytes{0x90, 0x3E, 0x64}));
}

// Switching a chain off while a key is held ends the note at the synth, from
// the engine thread that plays it.
TEST_F(ChainsEndToEnd, SwitchingAChainOffEndsItsSoundingNote) {
    const auto [studio, anchor] = capoStudio();
    const auto engine = DocumentBridge::engineOf(*studio);
    ASSERT_EQ(play(*studio), (Bytes{0x90, 0x3E, 0x64}));

    model->setChainEnabled(anchor, false, studio);
    settle(*engine);
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= 2; });
        EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 0x3E, 0x64}, {0x90, 0x3E, 0x00}}));
    }
    // The key's own release then ends nothing more.
    model->setChainEnabled(anchor, true, studio);
    settle(*engine);
    midi::PacketListBuilder release(64);
    release.add(clock::hostTimeNow(), Bytes{0x80, 0x3C, 0x00});
    EXPECT_TRUE(server->injectFromSource(keys, release.view()).ok());
    EXPECT_EQ(play(*studio), (Bytes{0x90, 0x3E, 0x64}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent.size(), 3u);
}

// Switched on and off while the keys play, from this thread as the view
// does, the chain leaves nothing sounding at the synth, and only the engine
// thread touches the live tools (ThreadSanitizer checks that).
TEST_F(ChainsEndToEnd, SwitchingAChainWhileItPlaysLeavesNoNoteSounding) {
    const auto [studio, anchor] = capoStudio();
    ASSERT_EQ(play(*studio), (Bytes{0x90, 0x3E, 0x64}));
    for (int i = 0; i < 40; ++i) {
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), Bytes{static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x90), 0x3C, 0x64});
        EXPECT_TRUE(server->injectFromSource(keys, list.view()).ok());
        model->setChainEnabled(anchor, i % 3 == 2, studio);
    }
    model->setChainEnabled(anchor, true, studio);
    // A note of another key, played last, arrives after everything before it.
    settle(*DocumentBridge::engineOf(*studio));
    midi::PacketListBuilder last(64);
    last.add(clock::hostTimeNow(), Bytes{0x90, 0x40, 0x64});
    EXPECT_TRUE(server->injectFromSource(keys, last.view()).ok());
    std::unique_lock lock(mutex);
    const Bytes lastOn{0x90, 0x42, 0x64};
    arrived.wait_for(lock, std::chrono::seconds(10),
                     [&] { return std::find(sent.begin(), sent.end(), lastOn) != sent.end(); });
    int sounding = 0;
    for (const auto& m : sent) {
        if (m == lastOn) break;
        if (m.size() == 3 && m[1] == 0x3E) sounding += m[2] > 0 ? 1 : -1;
        EXPECT_GE(sounding, 0);
    }
    EXPECT_EQ(sounding, 0);
}

}  // namespace
}  // namespace qv
