// The MIDI in and out panels: one endpoint picker set from the stored
// endpoint fields, and a pick stored as a group and followed by the
// connection command, reached through the dispatcher once installed.
#include <gtest/gtest.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

#include <QApplication>
#include <thread>

#include "platform/base/testing/Eventually.h"

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/NodeControlBuilderRegistry.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "Quorvane/endpoints/EndpointChoiceRowView.h"
#include "Quorvane/endpoints/EndpointPickerControl.h"
#include "Quorvane/endpoints/EndpointPickerPopoverController.h"
#include "Quorvane/endpoints/FlippedContainerView.h"
#include "Quorvane/endpoints/MidiEndpointPanels.h"
#include "Quorvane/endpoints/testing/EndpointPickerFixture.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

// Each test gets its own engine thread and node id. The panels post to that engine, and the tests
// drain its queue themselves to see what a pick sent, so the commands can be checked one by one.
class MidiEndpointPanelsTest : public testing::EndpointPickerFixture {
protected:
    void SetUp() override { installMidiEndpointPanels(); }
    // The builders sit in a registry outside the fixture, so both are taken out again here.
    // Installing a null builder is how one is removed, as the dispatcher test shows.
    void TearDown() override {
        installNodeControlBuilder(ToolType::midiIn, nullptr);
        installNodeControlBuilder(ToolType::midiOut, nullptr);
    }
    // Both steps throw instead of handing back something unusable: at(0) on an empty list, and the
    // reference cast on a row of another type. The picker belongs to the list, so the list must
    // outlive the reference.
    template <typename Processor>
    EndpointPickerControl& pickerOf(const NodeControlList& rows) {
        EXPECT_EQ(rows.size(), 1u);
        return dynamic_cast<EndpointPickerControl&>(*rows.at(0));
    }
    // Draining empties the queue, so each call sees just the commands posted since the last one. A
    // test that expects silence relies on this.
    std::vector<EngineCommand> posted() { return engine->drainCommandQueueForTesting(); }
    // Applies the posted configurations as the engine thread does; answers
    // the other commands in order.
    std::vector<EngineCommand> apply(ToolProcessor& processor) {
        // A pick only posts its new configuration; the processor changes when the command is
        // imported here. Tests must therefore call this before they compare configuration() with
        // the pick.
        std::vector<EngineCommand> rest;
        for (auto& c : posted()) {
            if (const auto* a = c.as<EngineCommand::ApplyToolConfigData>()) {
                // A connection command posted ahead of its configuration would already be in the
                // list at this point, which is how the order is checked.
                EXPECT_TRUE(rest.empty()) << "the configuration comes first";
                EXPECT_FALSE(a->needsRebuild);
                processor.importConfig(a->configData);
            } else {
                rest.push_back(std::move(c));
            }
        }
        return rest;
    }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    // The same id must come back in the posted commands and at the end of the accessibility
    // identifiers.
    UUID node = UUID::random();
};

TEST_F(MidiEndpointPanelsTest, ThePickerShowsTheStoredEndpointFields) {
    auto in = std::make_shared<MidiInProcessor>();
    in->modifyConfiguration([](auto& c) {
        // All three fields are set at once, which a pick never does, so that each getter is seen
        // to read its own field. The negative id checks that the sign survives the change to text:
        // -3 becomes "-3".
        c.endpointUniqueID = 77;
        c.endpointName = "Keys";
        c.selectedVirtualInputID = -3;
    });
    const auto rows = makeMidiInControls(in, node, engine);
    auto& picker = pickerOf<MidiInProcessor>(rows);
    EXPECT_EQ(picker.mode(), EndpointPickerMode::input);
    EXPECT_EQ(picker.height(), 28);
    EXPECT_EQ(picker.endpointUID(), 77);
    EXPECT_EQ(picker.selectedVirtualID(), "-3");
    EXPECT_EQ(picker.endpointName(), "Keys");
    // The picker is laid out at a width of 220 before its accessibility items are read.
    picker.layout(0, 220);
    const auto items = picker.accessibilityTextItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].identifier, "midi-in-endpoint-status-" + node.string());
    // The identifier ends in the node id's text, so that text is pinned down too: it parses back
    // to itself and holds no lower-case hex digits.
    EXPECT_EQ(node.string(), UUID::parse(node.string())->string());
    for (const char ch : node.string()) EXPECT_FALSE(ch >= 'a' && ch <= 'f') << "upper case";

    auto out = std::make_shared<MidiOutProcessor>();
    const auto outRows = makeMidiOutControls(out, node, engine);
    auto& outPicker = pickerOf<MidiOutProcessor>(outRows);
    EXPECT_EQ(outPicker.mode(), EndpointPickerMode::output);
    EXPECT_EQ(outPicker.selectedVirtualID(), std::nullopt) << "no virtual port stored";
    outPicker.layout(0, 220);
    EXPECT_EQ(outPicker.accessibilityTextItems().at(0).identifier, "midi-out-endpoint-status-" + node.string());
    EXPECT_TRUE(posted().empty()) << "building posts nothing";
}

// What a MIDI Out could not deliver, and what a MIDI In's source sent that
// was dropped before the studio read it.
TEST_F(MidiEndpointPanelsTest, WhatAMidiNodesEndpointLostShowsAfterTheNameAndInTheStatus) {
    // One body serves both directions: it takes the processor, the function that makes its panel,
    // and a pointer to the member that reports a loss. The status text differs, and also labels
    // the failures.
    const auto check = [&](auto processor, auto makeControls, auto note, const std::string& status) {
        using Processor = typename decltype(processor)::element_type;
        SCOPED_TRACE(status);
        processor->modifyConfiguration([](auto& c) {
            c.endpointUniqueID = 9;
            c.endpointName = "Synth";
        });
        const auto rows = makeControls(processor, node, engine);
        auto& picker = pickerOf<Processor>(rows);
        picker.layout(0, 220);
        EXPECT_EQ(picker.nameLabel()->string(), "Synth");
        // No device with id 9 has been set up, so the picker is offline before any loss is
        // reported.
        EXPECT_EQ(picker.accessibilityTextItems().at(0).value, "Offline");
        // From the thread that learns it; shown on the main loop.
        std::thread([&] { ((*processor).*note)(19480); }).join();
        // The thread has ended by now, but the label changes only when the main loop handles the
        // notice. Each try therefore runs the pending events before it looks. The count is grouped
        // by thousands, 19480 becoming "19,480".
        EXPECT_TRUE(qv::test_support::eventually([&] {
            QApplication::processEvents();
            return picker.nameLabel()->string() == "Synth \u00B7 19,480 lost";
        })) << picker.nameLabel()->string();
        EXPECT_EQ(picker.accessibilityTextItems().at(0).value, "Offline, 19,480 " + status);
    };
    check(std::make_shared<MidiOutProcessor>(), makeMidiOutControls, &MidiOutProcessor::noteUndelivered,
          "events not delivered");
    check(std::make_shared<MidiInProcessor>(), makeMidiInControls, &MidiInProcessor::noteLost,
          "events lost before they were read");
}

TEST_F(MidiEndpointPanelsTest, APickIsStoredAsAGroupThenConnected) {
    auto in = std::make_shared<MidiInProcessor>();
    // Starting from a stored device makes the first pick prove that it replaces the old id and
    // name, not only that it adds a virtual port.
    in->modifyConfiguration([](auto& c) {
        c.endpointUniqueID = 5;
        c.endpointName = "Old";
    });
    const auto rows = makeMidiInControls(in, node, engine);
    auto& picker = pickerOf<MidiInProcessor>(rows);

    // A virtual pick sets the device id to 0 and stores 12 as the virtual port. The configuration
    // keeps the number, while the command carries it as the text "12".
    picker.applySelection(EndpointSelection::Virtual{12, "Port 12"});
    auto rest = apply(*in);
    EXPECT_EQ(in->configuration(), (MidiInProcessorConfig{0, "Port 12", 12}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(*rest[0].as<EngineCommand::ConfigureVirtualPort>(), (EngineCommand::ConfigureVirtualPort{node, "12"}));

    // The other way round: picking a device must clear the virtual port 12 stored just before, so
    // that one of the two is set and not both.
    picker.applySelection(EndpointSelection::Endpoint{42, "Keys"});
    rest = apply(*in);
    EXPECT_EQ(in->configuration(), (MidiInProcessorConfig{42, "Keys", std::nullopt}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(*rest[0].as<EngineCommand::ConfigureMidiEndpoint>(), (EngineCommand::ConfigureMidiEndpoint{node, 42}));

    // Disconnecting empties all three fields. The command is the virtual port one with no port,
    // even though a device was connected before.
    picker.applySelection(EndpointSelection::Disconnect{});
    rest = apply(*in);
    EXPECT_EQ(in->configuration(), (MidiInProcessorConfig{0, "", std::nullopt}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(*rest[0].as<EngineCommand::ConfigureVirtualPort>(),
              (EngineCommand::ConfigureVirtualPort{node, std::nullopt}));
}

TEST_F(MidiEndpointPanelsTest, MidiOutKeepsItsOtherFieldsAndNoEngineMeansNoCommands) {
    auto out = std::make_shared<MidiOutProcessor>();
    // Two fields the picker knows nothing about are switched on first. A pick that built its
    // configuration from defaults, and not from the current one, would switch them off.
    out->modifyConfiguration([](auto& c) {
        c.passThrough = true;
        c.noteOffVelocity = true;
    });
    const auto rows = makeMidiOutControls(out, node, engine);
    // The three kinds of pick run one after another on the same processor, each starting from what
    // the last one stored. Each must leave exactly one command besides the configuration.
    for (const SelectionResult& s :
         {SelectionResult(EndpointSelection::Endpoint{9, "Synth"}),
          SelectionResult(EndpointSelection::Virtual{3, "Mine"}), SelectionResult(EndpointSelection::Disconnect{})}) {
        pickerOf<MidiOutProcessor>(rows).applySelection(s);
        EXPECT_EQ(apply(*out).size(), 1u);
        EXPECT_TRUE(out->configuration().passThrough);
        EXPECT_TRUE(out->configuration().noteOffVelocity);
    }
    EXPECT_EQ(out->configuration().selectedVirtualOutputID, std::nullopt);

    // Without an engine there is nowhere to post, so the pick must have no effect at all. The id
    // stays at the 0 left by the disconnect above; a stored pick would make it 9.
    const auto quiet = makeMidiOutControls(out, node, nullptr);
    pickerOf<MidiOutProcessor>(quiet).applySelection(EndpointSelection::Endpoint{9, "Synth"});
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(out->configuration().endpointUniqueID, 0) << "nothing stored either";
}

TEST_F(MidiEndpointPanelsTest, TheDispatcherBuildsThePanelsOnceInstalled) {
    // Wraps a processor in a canvas node of a freely chosen type, so that type and processor can
    // also be made to disagree.
    const auto nodeOf = [](ToolType type, std::shared_ptr<ToolProcessor> p) {
        return CanvasNode::make(UUID::random(), type, "MIDI", {0, 0}, {180, 60}, true, true, false, {}, std::move(p));
    };
    const auto inRows = makeNodeControls(nodeOf(ToolType::midiIn, std::make_shared<MidiInProcessor>()), engine);
    ASSERT_EQ(inRows.size(), 1u);
    EXPECT_TRUE(dynamic_cast<EndpointPickerControl*>(inRows[0].get()));
    const auto outRows = makeNodeControls(nodeOf(ToolType::midiOut, std::make_shared<MidiOutProcessor>()), engine);
    ASSERT_EQ(outRows.size(), 1u);
    EXPECT_EQ(dynamic_cast<EndpointPickerControl&>(*outRows[0]).mode(), EndpointPickerMode::output);
    // The node type alone is not enough. A builder found by type gives no rows when the processor
    // is of another kind, here a MIDI Out under midiIn and a velocity processor under midiOut.
    EXPECT_TRUE(makeNodeControls(nodeOf(ToolType::midiIn, std::make_shared<MidiOutProcessor>()), engine).empty());
    EXPECT_TRUE(makeNodeControls(nodeOf(ToolType::midiOut, std::make_shared<VelocityProcessor>()), engine).empty());

    // With the builder gone, the same matching node that gave one row above gives none.
    installNodeControlBuilder(ToolType::midiIn, nullptr);
    EXPECT_TRUE(makeNodeControls(nodeOf(ToolType::midiIn, std::make_shared<MidiInProcessor>()), engine).empty());
}

TEST_F(MidiEndpointPanelsTest, APickInThePanelsPopoverReachesTheEngine) {
    makeSetUp();
    device(midi::EndpointKind::source, "Keyboard", 31, "Acme");
    auto in = std::make_shared<MidiInProcessor>();
    const auto rows = makeMidiInControls(in, node, engine);
    auto& picker = pickerOf<MidiInProcessor>(rows);
    testing::NodeControlTestHost host(240);
    host.setControls(rows);
    host.show();
    // The press lands at half the picker's height of 28.
    ASSERT_TRUE(host.press(picker, {100, 14}));
    auto* controller = picker.popoverController();
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(ui::testing::grabPng(controller->window(), "midi_in_panel_picker_open", artifacts()).empty());
    EndpointChoiceRowView* row = nullptr;
    // Row ids join a prefix for the kind with the unique id, so source 31 is "src-31". The loop
    // looks for that id and not for a position in the list.
    for (auto* r : controller->documentView()->findChildren<EndpointChoiceRowView*>())
        if (r->row().id == "src-31") row = r;
    ASSERT_NE(row, nullptr);
    controller->choose(row->row());
    EXPECT_FALSE(picker.isPopoverShown());
    // The label shows the new name before the configuration has been applied; that happens only in
    // the next step.
    EXPECT_EQ(picker.nameLabel()->string(), "Keyboard");
    const auto rest = apply(*in);
    EXPECT_EQ(in->configuration(), (MidiInProcessorConfig{31, "Keyboard", std::nullopt}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(*rest[0].as<EngineCommand::ConfigureMidiEndpoint>(), (EngineCommand::ConfigureMidiEndpoint{node, 31}));
    EXPECT_FALSE(host.grab("midi_in_panel", artifacts()).empty());
    // Empties the host while the rows are still alive.
    host.setControls({});
}

TEST_F(MidiEndpointPanelsTest, ThePanelsShowADeviceThatGoesAsOfflineAndOnlineAgainWhenItIsBack) {
    makeSetUp();
    auto keys = device(midi::EndpointKind::source, "Keys", 5);
    auto synth = device(midi::EndpointKind::destination, "Synth", 6);
    auto in = std::make_shared<MidiInProcessor>();
    in->modifyConfiguration([](auto& c) {
        c.endpointUniqueID = 5;
        c.endpointName = "Keys";
    });
    auto out = std::make_shared<MidiOutProcessor>();
    out->modifyConfiguration([](auto& c) {
        c.endpointUniqueID = 6;
        c.endpointName = "Synth";
    });
    const auto inRows = makeMidiInControls(in, node, engine);
    const auto outRows = makeMidiOutControls(out, node, engine);
    auto& inPicker = pickerOf<MidiInProcessor>(inRows);
    auto& outPicker = pickerOf<MidiOutProcessor>(outRows);
    testing::NodeControlTestHost host(240);
    // Only the input panel is put in a host. The output picker is never shown, yet must follow its
    // device just the same.
    host.setControls(inRows);
    host.show();
    // What the panel draws, not only what a query would find now.
    const auto shows = [](const EndpointPickerControl& p, bool online, const std::string& name) {
        EXPECT_EQ(p.statusDot()->fillColor(), online ? ui::Theme::systemGreen() : ui::Theme::systemRed().withAlpha(0.6))
            << name;
        EXPECT_EQ(p.nameLabel()->string(), name);
        EXPECT_EQ(p.accessibilityTextItems().at(0).value, online ? "Online" : "Offline") << name;
    };
    shows(inPicker, true, "Keys");
    shows(outPicker, true, "Synth");

    // Unplugged while the panels show: gone, the choice kept.
    ASSERT_TRUE(server->removeDeviceEndpoint(keys).ok());
    ASSERT_TRUE(server->removeDeviceEndpoint(synth).ok());
    // The checks follow directly, with no event processing in between, so the pickers must have
    // updated by the time the rescan returns.
    manager->rescan();
    shows(inPicker, false, "Keys");
    shows(outPicker, false, "Synth");
    EXPECT_FALSE(host.grab("midi_in_panel_device_gone", artifacts()).empty());
    // The stored id must survive the loss, since it is what matches the device when it returns
    // with the same id 5.
    EXPECT_EQ(in->configuration().endpointUniqueID, 5);

    // Back (under a new reference): online again.
    keys = device(midi::EndpointKind::source, "Keys", 5);
    synth = device(midi::EndpointKind::destination, "Synth", 6);
    shows(inPicker, true, "Keys");
    shows(outPicker, true, "Synth");
    EXPECT_TRUE(posted().empty()) << "showing posts nothing";
    host.setControls({});
}

}  // namespace
}  // namespace qv
