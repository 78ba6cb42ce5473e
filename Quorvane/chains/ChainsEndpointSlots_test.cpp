/*
 * Checks the input and output endpoint slots of a chain row against a built-in MIDI server, a
 * stored processor configuration and an idle engine. A test builds a slot through the fixture,
 * makes a choice on it, then follows that choice outward: into the slot's config, the processor,
 * the engine's command queue, the recorded analytics and finally the row's callbacks. Reading the
 * command queue empties it, so the order in which a test reads commands matters. Widget state is
 * read after the event loop has run, since labels on the endpoint button follow a choice later
 * than the slot's own values do.
 */
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

#include "Quorvane/chains/ChainsEndpointSlots.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/chains/ChainsEndpointSlotLabels.h"
#include "Quorvane/endpoints/MIDIEndpointButtonView.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Popover.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using qv::testing::RecordedUsageEvent;

TEST(ChainsEndpointSlotLabels, ChannelAndEndpointTexts) {
    // Bit 0 of the mask stands for channel 1. So 0x0010 has bit 4 set and reads "Ch 5", 0x8000 has
    // bit 15 and reads "Ch 16", and 0x0025 has bits 0, 2 and 5 and is shown as a count. A missing
    // mask reads the same as a full one, while 0 lets no channel through and reads "None".
    const std::vector<std::pair<std::optional<std::uint16_t>, std::string>> inputs{
        {std::nullopt, "All ch"}, {0xFFFF, "All ch"}, {0, "None"},
        {0x0025, "3 ch"},         {0x0010, "Ch 5"},   {0x8000, "Ch 16"}};
    for (const auto& [mask, label] : inputs) EXPECT_EQ(chainsInputChannelLabel(mask), label);
    // The output channel is a plain number counted from 1, with 0 kept for passing channels
    // through unchanged; it is not a bit mask like the input's.
    EXPECT_EQ(chainsOutputChannelLabel(0), "Thru");
    EXPECT_EQ(chainsOutputChannelLabel(10), "Ch 10");
    EXPECT_EQ(chainsEndpointLabel(""), "None");
    EXPECT_EQ(chainsEndpointLabel("Keys"), "Keys");
    // A chosen virtual port decides by the ports alone, also with an endpoint id.
    EXPECT_TRUE(chainsEndpointIsOnline(7, 3, {}, {3}));
    // Endpoint 7 is online here, yet the answer is false because port 3 was chosen and is missing
    // from the port list.
    EXPECT_FALSE(chainsEndpointIsOnline(7, 3, {7}, {}));
    // An id of 0 means that no endpoint is chosen, so it stays offline even when 0 turns up among
    // the online ids.
    EXPECT_FALSE(chainsEndpointIsOnline(0, std::nullopt, {0}, {}));
    EXPECT_TRUE(chainsEndpointIsOnline(7, std::nullopt, {7}, {}));
}

// Owns what a slot needs from its row: processors, node ids, an engine whose queue can be read,
// and vectors that collect the callbacks. Slots keep callbacks that capture the fixture, so they
// are held as locals of a test and go before it does.
class ChainsEndpointSlotsTest : public qv::testing::BuiltInServerFixture {
protected:
    ChainsEndpointSlotsTest() : BuiltInServerFixture("qv-chains-slots", true) {
        // The scratch config home has to be in place before the manager is set up, so that the
        // setup runs against it and not the user's own settings.
        qv::testing::useScratchConfigHome();
        manager->setUp();
    }

    // Adds a device to the server and rescans, so the manager knows it by the time this returns.
    // The returned reference is what a test needs to unplug the device again.
    midi::EndpointRef plug(midi::EndpointKind kind, const std::string& name, midi::UniqueID id) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        const auto ref = server->addDeviceEndpoint(kind, info).value();
        manager->rescan();
        return ref;
    }
    // The second pass picks up work that was queued while the first one ran.
    static void settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // The slot takes its starting config from the argument, not from inProcessor. A test that
    // shows the slot must therefore put the same values into the processor too, because showing
    // makes the slot reread it. A filter has to be assigned before this call to reach the slot.
    std::unique_ptr<ChainsInputSlot> input(MidiInProcessorConfig config = {}, bool withEngine = true) {
        ChainsInputSlot::Inputs in;
        in.processor = inProcessor;
        in.channelFilterProcessor = filter;
        in.nodeID = inID;
        in.engine = withEngine ? engine : nullptr;
        in.midiManager = manager;
        in.virtualPortManager = ports;
        // Stores how many analytics events existed at the moment of the call, which lets a test
        // prove that the event came before the callback.
        in.onEndpointChanged = [this] { changedAfter.push_back(analytics.events().size()); };
        in.onChannelChanged = [this](std::uint16_t mask) { masks.push_back(mask); };
        in.config = std::move(config);
        return std::make_unique<ChainsInputSlot>(std::move(in));
    }
    // Mirrors input() for the sending side; the channel callback here carries a channel number
    // instead of a mask.
    std::unique_ptr<ChainsOutputSlot> output(MidiOutProcessorConfig config = {}) {
        ChainsOutputSlot::Inputs in;
        in.processor = outProcessor;
        in.channelRouterProcessor = router;
        in.nodeID = outID;
        in.engine = engine;
        in.midiManager = manager;
        in.virtualPortManager = ports;
        in.onEndpointChanged = [this] { changedAfter.push_back(analytics.events().size()); };
        in.onChannelChanged = [this](int channel) { channels.push_back(channel); };
        in.config = std::move(config);
        return std::make_unique<ChainsOutputSlot>(std::move(in));
    }
    // Draining removes the commands, so a call returns just what was posted since the previous
    // call.
    std::vector<EngineCommand> commands() { return engine->drainCommandQueueForTesting(); }

    qv::testing::ScopedRecordingAnalytics analytics;
    std::shared_ptr<EngineThread> engine = qv::testing::idleEngine();
    std::shared_ptr<MidiInProcessor> inProcessor = std::make_shared<MidiInProcessor>();
    std::shared_ptr<MidiOutProcessor> outProcessor = std::make_shared<MidiOutProcessor>();
    // Both stay null unless a test assigns them, and a slot without them reads "All ch" or "Thru".
    std::shared_ptr<ChannelFilterProcessor> filter;
    std::shared_ptr<ChannelRouterProcessor> router;
    UUID inID = UUID::random();
    UUID outID = UUID::random();
    std::vector<std::size_t> changedAfter;  // events recorded when the row was told
    std::vector<std::uint16_t> masks;
    std::vector<int> channels;
};

TEST_F(ChainsEndpointSlotsTest, WithNoEndpointTheSlotReadsNoneOfflineAndAllChannels) {
    auto slot = input();
    EXPECT_EQ(slot->endpointLabel(), "None");
    EXPECT_FALSE(slot->isOnline());
    EXPECT_EQ(slot->channelLabel(), "All ch");
    EXPECT_EQ(ui::accessibilityIdentifier(slot.get()), "chains_input_slot");
    EXPECT_EQ(slot->chrome()->width(), ChainsEndpointSlotChrome::kWidth);
    ASSERT_TRUE(slot->endpointButton());
    EXPECT_EQ(slot->endpointButton()->config().label, "None");
    EXPECT_EQ(slot->endpointButton()->width(), ChainsEndpointSlotChrome::kPickerWidth);
    // The slots never offer renaming or removing ports.
    const auto& closures = slot->endpointButton()->config().closures;
    // One expectation covers four callbacks: the expression turns true, and the test fails, as
    // soon as one of them is set.
    EXPECT_FALSE(closures.onRemoveVirtualInput || closures.onRenameVirtualInput || closures.onRemoveVirtualOutput ||
                 closures.onRenameVirtualOutput);
    EXPECT_EQ(slot->chrome()->accessibleName().toStdString(), "MIDI Input, None, offline");

    auto out = output();
    EXPECT_EQ(out->channelLabel(), "Thru");
    EXPECT_EQ(ui::accessibilityIdentifier(out.get()), "chains_output_slot");
    router = std::make_shared<ChannelRouterProcessor>();
    router->modifyConfiguration([](ChannelRouterProcessorConfig& c) {
        // Source channels 0 and 3 both go to destination 9. Router channels count from 0, so the
        // label shows 9 as "Ch 10".
        c = ChannelRouterProcessorConfig(
            {{0, ChannelRouteDestination::channel(9)}, {3, ChannelRouteDestination::channel(9)}});
    });
    EXPECT_EQ(output()->channelLabel(), "Ch 10");
}

TEST_F(ChainsEndpointSlotsTest, AHardwareSourceIsStoredPostedReboundCountedThenTold) {
    plug(midi::EndpointKind::source, "Keys", 4101);
    auto slot = input();
    slot->selectSource(4101);
    // The caller passes an id alone; the name "Keys" is looked up from the plugged device and
    // stored beside it.
    EXPECT_EQ(slot->config(), (MidiInProcessorConfig{4101, "Keys", std::nullopt}));
    EXPECT_EQ(inProcessor->configuration(), slot->config());
    const auto posted = commands();
    // A choice posts two commands in a fixed order: the stored config first, then the binding to
    // the endpoint.
    ASSERT_EQ(posted.size(), 2u);
    const auto* config = posted[0].as<EngineCommand::ApplyToolConfigData>();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->nodeID, inID);
    EXPECT_FALSE(config->needsRebuild);
    // Importing the posted data into a fresh processor compares its meaning, without tying the
    // test to the encoding.
    auto copy = std::make_shared<MidiInProcessor>();
    copy->importConfig(config->configData);
    EXPECT_EQ(copy->configuration(), slot->config());
    EXPECT_EQ(posted[1], (EngineCommand{EngineCommand::ConfigureMidiEndpoint{inID, 4101}}));
    EXPECT_EQ(analytics.events(), (std::vector<RecordedUsageEvent>{
                                      {"chains_input_endpoint_changed", {{"endpointKind", std::string("hardware")}}}}));
    EXPECT_EQ(changedAfter, (std::vector<std::size_t>{1}));  // after the event
    EXPECT_TRUE(slot->isOnline());
    settle();
    EXPECT_EQ(slot->endpointButton()->config().label, "Keys");
    EXPECT_EQ(slot->endpointButton()->config().selection.sourceUID, 4101);

    // Without an engine: an id that matches nothing keeps the name, the
    // label and the event follow, nothing is posted.
    auto bare = input({4101, "Keys", std::nullopt}, false);
    // No device has id 777, so there is no name to look up and the previous one stays.
    bare->selectSource(777);
    EXPECT_EQ(bare->config(), (MidiInProcessorConfig{777, "Keys", std::nullopt}));
    EXPECT_EQ(bare->endpointLabel(), "Keys");
    EXPECT_FALSE(bare->isOnline());
    // The first slot's commands were drained above, so an empty queue shows that this slot posted
    // nothing.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(analytics.events().size(), 2u);
    EXPECT_EQ(changedAfter.size(), 2u);
}

// An endpoint is saved with the document, so the studio's canvas hears of
// every choice made on a slot.
TEST_F(ChainsEndpointSlotsTest, EndpointChoicesMarkTheStudioChanged) {
    plug(midi::EndpointKind::source, "Keys", 4101);
    const auto port = ports->createOutput("Pads");
    settle();
    const auto studio = CanvasState::create();
    // The canvas must be attached to the same engine the slots post to, or it would not hear of
    // their choices.
    studio->attach(engine);
    int edits = 0;
    studio->setOnEdited([&edits] { ++edits; });

    auto in = input();
    // Building a slot must not count as an edit, or opening the view would mark the document
    // changed.
    EXPECT_EQ(edits, 0);
    in->selectSource(4101);
    // The test compares growth and not exact totals, because one choice may report more than one
    // edit.
    const int afterSource = edits;
    EXPECT_GT(afterSource, 0);
    in->selectNone();
    EXPECT_GT(edits, afterSource);
    const int afterNone = edits;
    auto out = output();
    out->selectVirtualOutput(static_cast<std::int32_t>(port->uniqueID()));
    EXPECT_GT(edits, afterNone);
    studio->detach();
}

TEST_F(ChainsEndpointSlotsTest, VirtualInputAndNoneOnTheInput) {
    const auto port = ports->createInput("Loop In");
    settle();
    auto slot = input();
    const auto id = static_cast<std::int32_t>(port->uniqueID());
    slot->selectVirtualInput(id);
    // A virtual port leaves the endpoint id at 0 and stores its own id in the third field, so the
    // two kinds of choice exclude each other.
    EXPECT_EQ(slot->config(), (MidiInProcessorConfig{0, "Loop In", id}));
    auto posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    // The config holds the port id as a number, while the command carries it as decimal text.
    EXPECT_EQ(posted[1], (EngineCommand{EngineCommand::ConfigureVirtualPort{inID, std::to_string(id)}}));
    EXPECT_EQ(slot->isOnline(), port->isActive());

    slot->selectNone();
    EXPECT_EQ(slot->config(), MidiInProcessorConfig{});
    posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    // Choosing none posts a port command with no id, which unbinds the node.
    EXPECT_EQ(posted[1], (EngineCommand{EngineCommand::ConfigureVirtualPort{inID, std::nullopt}}));
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].properties.at("endpointKind"), UsageValue("virtual"));
    EXPECT_EQ(events[1].properties.at("endpointKind"), UsageValue("none"));
}

TEST_F(ChainsEndpointSlotsTest, AVirtualOutputRemovedMeanwhileKeepsItsNameAndShowsOffline) {
    const auto port = ports->createOutput("Pads");
    settle();
    // The id is read before the port is removed, to stand for a picker entry that went stale.
    const auto id = static_cast<std::int32_t>(port->uniqueID());
    ports->removeOutput(port);
    settle();
    auto slot = output({0, "Old Synth", true, false, std::nullopt});
    slot->selectVirtualOutput(id);
    EXPECT_EQ(slot->config(), (MidiOutProcessorConfig{0, "Old Synth", true, false, id}));
    // Both commands are still posted for a port that is gone; the slot keeps the choice and merely
    // shows it as offline.
    const auto posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].as<EngineCommand::ApplyToolConfigData>());
    EXPECT_EQ(posted[1], (EngineCommand{EngineCommand::ConfigureVirtualPort{outID, std::to_string(id)}}));
    EXPECT_FALSE(slot->isOnline());
    EXPECT_EQ(analytics.events(), (std::vector<RecordedUsageEvent>{
                                      {"chains_output_endpoint_changed", {{"endpointKind", std::string("virtual")}}}}));
}

TEST_F(ChainsEndpointSlotsTest, OutputNoneKeepsTheFlagsAndReleasesThePort) {
    plug(midi::EndpointKind::destination, "Synth", 5202);
    auto slot = output({0, "", true, true, std::nullopt});
    slot->selectDestination(5202);
    EXPECT_EQ(slot->config(), (MidiOutProcessorConfig{5202, "Synth", true, true, std::nullopt}));
    EXPECT_TRUE(slot->isOnline());
    (void)commands();
    // The queue was emptied just before, so the two commands checked below belong to this call.
    slot->selectNone();
    // Id and name are cleared while the two flags stay true, as they are not part of the endpoint
    // choice.
    EXPECT_EQ(slot->config(), (MidiOutProcessorConfig{0, "", true, true, std::nullopt}));
    EXPECT_EQ(outProcessor->configuration(), slot->config());
    EXPECT_EQ(slot->endpointLabel(), "None");
    const auto posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    // The release is a virtual port command even though the endpoint given up was a hardware one.
    EXPECT_EQ(posted[1], (EngineCommand{EngineCommand::ConfigureVirtualPort{outID, std::nullopt}}));
    EXPECT_EQ(analytics.events().back().properties.at("endpointKind"), UsageValue("none"));
}

TEST_F(ChainsEndpointSlotsTest, UnpluggingGoesOfflineAndShowingAgainReloads) {
    const auto ref = plug(midi::EndpointKind::source, "Keys", 4101);
    // The row passes the processor's configuration, which the slot rereads when shown.
    inProcessor->modifyConfiguration([](MidiInProcessorConfig& c) { c = {4101, "Keys", std::nullopt}; });
    auto slot = input({4101, "Keys", std::nullopt});
    slot->show();
    settle();
    EXPECT_TRUE(slot->isOnline());
    ASSERT_TRUE(server->removeDeviceEndpoint(ref));
    manager->rescan();
    settle();
    // Unplugging changes the online state but not the stored name, so the user still sees which
    // device is missing.
    EXPECT_FALSE(slot->isOnline());
    EXPECT_EQ(slot->endpointLabel(), "Keys");
    EXPECT_FALSE(slot->endpointButton()->config().isOnline);
    EXPECT_EQ(slot->endpointButton()->config().label, "Keys");
    EXPECT_EQ(slot->chrome()->accessibleName().toStdString(), "MIDI Input, Keys, offline");

    // Edited elsewhere while the chains view was away.
    slot->hide();
    inProcessor->modifyConfiguration([](MidiInProcessorConfig& c) { c = {0, "Pads", 12}; });
    slot->show();
    // The config is read straight after show(), with no event loop turn between, so the reload has
    // to happen within the show itself.
    EXPECT_EQ(slot->config(), (MidiInProcessorConfig{0, "Pads", 12}));
    EXPECT_EQ(slot->endpointLabel(), "Pads");
}

TEST_F(ChainsEndpointSlotsTest, ChannelButtonsOpenThePickerAndChoicesGoToTheRow) {
    filter = std::make_shared<ChannelFilterProcessor>();
    // 0x0011 has bits 0 and 4 set, channels 1 and 5, which gives the "2 ch" label checked below.
    filter->modifyConfiguration([](ChannelFilterProcessorConfig& c) { c.channelMask = 0x0011; });
    plug(midi::EndpointKind::source, "Keys", 4101);
    inProcessor->modifyConfiguration([](MidiInProcessorConfig& c) { c = {4101, "Keys", std::nullopt}; });
    outProcessor->modifyConfiguration([](MidiOutProcessorConfig& c) {
        c.endpointName = "Synth";
        c.endpointUniqueID = 9;
    });
    // Declared before the two slots on purpose: the layout makes them children of the window, and
    // as later locals they are destroyed first, which takes them out of it and avoids a double
    // delete.
    QWidget window;
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    window.setPalette(dark);
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    auto in = input({4101, "Keys", std::nullopt});
    auto out = output({0, "Synth", false, false, std::nullopt});
    row->addWidget(in.get());
    row->addWidget(out.get());
    row->addStretch(1);
    window.resize(420, 140);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    settle();
    EXPECT_EQ(in->channelLabel(), "2 ch");
    auto* button = qobject_cast<QAbstractButton*>(ui::testing::find(in.get(), "chains_input_channel_button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), "Choose input channels");
    ui::testing::grabPng(&window, "chains-endpoint-slots", QUORVANE_TEST_ARTIFACTS);

    button->click();
    EXPECT_TRUE(in->showingChannelPicker());
    ASSERT_TRUE(in->channelPopover()->isShown());
    EXPECT_EQ(in->channelPopover()->arrowEdge(), ui::Edge::bottom);
    auto* five = qobject_cast<QAbstractButton*>(ui::testing::find(in->channelPopover()->content(), "chains_channel_5"));
    ASSERT_TRUE(five);
    five->click();
    auto* all =
        qobject_cast<QAbstractButton*>(ui::testing::find(in->channelPopover()->content(), "chains_channel_all"));
    ASSERT_TRUE(all);
    all->click();
    // Clicking 5 while channels 1 and 5 are set yields 0x0010, channel 5 alone: a choice replaces
    // the mask. Toggling would have given 0x0001.
    EXPECT_EQ(masks, (std::vector<std::uint16_t>{0x0010, 0xFFFF}));
    EXPECT_TRUE(in->showingChannelPicker());  // a choice leaves it open
    in->setShowingChannelPicker(false);

    auto* outButton = qobject_cast<QAbstractButton*>(ui::testing::find(out.get(), "chains_output_channel_button"));
    ASSERT_TRUE(outButton);
    EXPECT_EQ(outButton->toolTip(), "Choose output channel");
    outButton->click();
    auto* ten =
        qobject_cast<QAbstractButton*>(ui::testing::find(out->channelPopover()->content(), "chains_channel_10"));
    ASSERT_TRUE(ten);
    ten->click();
    // The output picker reports the channel number as shown, counted from 1, not a mask or a
    // zero-based index.
    EXPECT_EQ(channels, (std::vector<int>{10}));
    out->setShowingChannelPicker(false);
}

}  // namespace
}  // namespace qv
