// The on-node keyboard and the HID device row: legato drags, key hit order,
// the header, the note a teardown ends; the device menu from the monitor,
// re-choosing, the field as the only hit area and the one unbinding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/HIDMonitor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/HIDProcessor.h"
#include "Quorvane/processors/messages/KeyboardProcessor.h"
#include "platform/hid/FakeHIDBackend.h"

#include "Quorvane/controls/messages/HIDDevicePickerControl.h"
#include "Quorvane/controls/messages/KeyboardControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;

class KeyboardRowTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override { setNodeControlScheduler(nullptr); }

    // "on 60", "off 60", ... for the posted notes.
    std::vector<std::string> notes() {
        std::vector<std::string> out;
        for (const auto& command : engine->drainCommandQueueForTesting()) {
            const auto* n = command.as<EngineCommand::SetKeyboardNote>();
            if (!n) {
                out.push_back("other");
                continue;
            }
            EXPECT_EQ(n->nodeID, node);
            out.push_back((n->isOn ? "on " : "off ") + std::to_string(n->note));
        }
        return out;
    }
    // The centre of key `index` in the row's coordinates, at height `y` of the keys.
    ui::Point keyPoint(const KeyboardControl& keys, int index, double y = 20) {
        const ui::Rect area = keys.keyboardLayer()->frame();
        const ui::Rect key = keys.keyLayer(index)->frame();
        return {area.minX() + key.midX(), area.minY() + y};
    }

    ui::VirtualScheduler scheduler;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<KeyboardProcessor> processor = std::make_shared<KeyboardProcessor>();
    UUID node = UUID::random();
};

TEST_F(KeyboardRowTest, KeysAreTwoOctavesWithTheBlackKeysCentredOnTheTemplate) {
    const auto defs = KeyboardControl::keyDefs();
    ASSERT_EQ(defs.size(), 24u);
    EXPECT_EQ(defs.front().note, 60);
    EXPECT_EQ(defs.back().note, 83);
    EXPECT_EQ(std::count_if(defs.begin(), defs.end(), [](const auto& d) { return d.isBlack; }), 10);
    EXPECT_EQ(defs[1].blackOffset, 0.68);
    EXPECT_EQ(defs[13].blackOffset, 7.68);
    EXPECT_EQ(defs[23].whiteIndex, 13);
    EXPECT_EQ(defs[13].whiteIndex, 8);  // C#5 after the eight whites below it
}

TEST_F(KeyboardRowTest, ADragPlaysALegatoLineAndAReleaseEndsIt) {
    auto keys = KeyboardControl::make(processor, node, engine);
    NodeControlTestHost view(240);
    view.setControls({keys});
    EXPECT_EQ(keys->subtitleLayer()->string(), "Ch 1  Vel 100");
    EXPECT_TRUE(view.press(*keys, keyPoint(*keys, 0, 60)));  // C4, low on the key
    view.drag(*keys, keyPoint(*keys, 1));                    // C#4
    view.drag(*keys, keyPoint(*keys, 2, 60));                // D4
    EXPECT_EQ(notes(), (std::vector<std::string>{"on 60", "off 60", "on 61", "off 61", "on 62"}));
    // Pressing the held key again (a missed release) posts nothing.
    EXPECT_TRUE(view.press(*keys, keyPoint(*keys, 2, 60)));
    EXPECT_TRUE(notes().empty());
    view.drag(*keys, {keyPoint(*keys, 2).x, 200});  // off the keyboard
    EXPECT_EQ(notes(), (std::vector<std::string>{"off 62"}));
    EXPECT_FALSE(keys->activeNote());

    // Below the black keys their column plays the white key under it.
    const ui::Rect area = keys->keyboardLayer()->frame();
    const double blackX = area.minX() + keys->keyLayer(1)->frame().midX();
    EXPECT_TRUE(view.press(*keys, {blackX, area.minY() + KeyboardControl::kBlackKeyHeight - 1}));
    view.release(*keys, {blackX, area.minY() + 1});
    EXPECT_TRUE(view.press(*keys, {blackX, area.minY() + KeyboardControl::kBlackKeyHeight + 1}));
    view.release(*keys, {blackX, area.minY() + 1});
    EXPECT_EQ(notes(), (std::vector<std::string>{"on 61", "off 61", "on 60", "off 60"}));
    EXPECT_FALSE(view.press(*keys, {4, 10}));  // the header

    // The header follows the configuration at the next press.
    processor->modifyConfiguration([](auto& c) {
        c.outputChannel = 9;
        c.velocity = 64;
    });
    view.press(*keys, {4, 10});
    EXPECT_EQ(keys->subtitleLayer()->string(), "Ch 10  Vel 64");
}

TEST_F(KeyboardRowTest, ATeardownEndsTheHeldNoteAndANarrowRowTakesNoClicks) {
    auto keys = KeyboardControl::make(processor, node, engine);
    keys->layout(0, 240);
    EXPECT_TRUE(keys->mouseDown(keyPoint(*keys, 4, 60), {}));
    keys->teardown();
    EXPECT_EQ(notes(), (std::vector<std::string>{"on 64", "off 64"}));
    keys->teardown();
    EXPECT_TRUE(notes().empty());

    auto narrow = KeyboardControl::make(processor, node, engine);
    narrow->layout(0, 15);
    for (double x : {0.0, 4.0, 8.0, 12.0}) EXPECT_FALSE(narrow->mouseDown({x, 40}, {}));

    // Without an engine the held key still shows.
    auto offline = KeyboardControl::make(processor, node, nullptr);
    offline->layout(0, 240);
    EXPECT_TRUE(offline->mouseDown(keyPoint(*offline, 0, 60), {}));
    EXPECT_EQ(offline->activeNote(), 60);
    EXPECT_NE(offline->keyLayer(0)->backgroundColor(), offline->keyLayer(2)->backgroundColor());
    EXPECT_TRUE(notes().empty());
}

class HIDRowTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override { setNodeControlScheduler(nullptr); }

    void addPad(const std::string& name) {
        backend->addDevice({name, "Maker", 1, 2, "USB"}, {{hid::kPageGenericDesktop, 5}});
        while (loop->performDue()) {
        }
    }

    ui::VirtualScheduler scheduler;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::shared_ptr<hid::FakeHIDBackend> backend = std::make_shared<hid::FakeHIDBackend>();
    std::shared_ptr<HIDMonitor> monitor = HIDMonitor::create(loop, backend);
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<HIDProcessor> processor = std::make_shared<HIDProcessor>();
    UUID node = UUID::random();
};

TEST_F(HIDRowTest, TheMenuListsTheMonitorsDevicesAndAChoiceGoesThroughIt) {
    addPad("Zeta Pad");
    addPad("Alpha Stick");
    processor->modifyConfiguration([](auto& c) { c.selectedDeviceName = "Gone Pad"; });
    auto row = HIDDevicePickerControl::make(node, processor, engine, monitor);
    EXPECT_TRUE(monitor->hasBinding(node));
    NodeControlTestHost view(220);
    view.setControls({row});
    EXPECT_EQ(row->valueLayer()->string(), "Gone Pad");

    const ui::Rect box = row->valueBoxLayer()->frame();
    EXPECT_FALSE(view.press(*row, {20, 10}));              // the label
    EXPECT_FALSE(view.press(*row, {box.maxX() + 4, 10}));  // right of the field
    EXPECT_EQ(view.presenter().popUpCount(), 0);
    view.presenter().chooseInNextPopUp("Alpha Stick");
    EXPECT_TRUE(view.press(*row, {box.midX(), 10}));
    EXPECT_EQ(view.presenter().popUpLines(),
              (std::vector<std::string>{"\u2014", "Alpha Stick", "Zeta Pad", "Gone Pad (offline)  [checked]"}));
    EXPECT_EQ(processor->configuration().selectedDeviceName, "Alpha Stick");
    EXPECT_EQ(row->valueLayer()->string(), "Alpha Stick");
    EXPECT_EQ(engine->drainCommandQueueForTesting().size(), 1u);

    // Choosing it again posts the same configuration again.
    view.presenter().chooseInNextPopUp("Alpha Stick");
    view.press(*row, {box.midX(), 10});
    EXPECT_EQ(view.presenter().popUpLines(),
              (std::vector<std::string>{"\u2014", "Alpha Stick  [checked]", "Zeta Pad"}));
    EXPECT_EQ(engine->drainCommandQueueForTesting().size(), 1u);
    // "—" clears the device; a menu closed without a choice changes nothing.
    view.presenter().chooseInNextPopUp("\u2014");
    view.press(*row, {box.midX(), 10});
    EXPECT_EQ(processor->configuration().selectedDeviceName, std::nullopt);
    EXPECT_EQ(row->valueLayer()->string(), "\u2014");
    view.press(*row, {box.midX(), 10});
    EXPECT_EQ(engine->drainCommandQueueForTesting().size(), 1u);

    view.host().removeAllControls();  // tears the row down
    EXPECT_TRUE(row->isRemovedFromHost());
    EXPECT_FALSE(monitor->hasBinding(node));
    monitor->registerNode(node, processor->configBox(), std::static_pointer_cast<EngineCommandSink>(engine));
    row->teardown();  // a second teardown does nothing
    EXPECT_TRUE(monitor->hasBinding(node));
    EXPECT_FALSE(row->mouseDown({box.midX(), 10}, {}));
}

TEST_F(HIDRowTest, WithoutDevicesTheMenuHoldsOnlyTheDash) {
    auto row = HIDDevicePickerControl::make(node, processor, engine, monitor);
    NodeControlTestHost view(220);
    view.setControls({row});
    view.press(*row, {row->valueBoxLayer()->frame().midX(), 10});
    EXPECT_EQ(view.presenter().popUpLines(), (std::vector<std::string>{"\u2014  [checked]"}));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

}  // namespace
}  // namespace qv
