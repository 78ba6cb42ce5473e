/*
 * Runs the monitor against a fake HID back end and an engine that only records its commands. A
 * test attaches devices, binds nodes, emits raw element values and drains the run loop, then
 * compares the recorded commands, the open devices and the per-node state with what it expects.
 * The drain matters, because device and value callbacks arrive on that loop, while calls such as
 * registerNode and refreshDevices act before they return. The last two tests need no monitor and
 * cover the device menu and the decoding of the configuration.
 */
#include "Quorvane/processors/messages/HIDMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "platform/hid/FakeHIDBackend.h"

namespace qv {
namespace {

using hid::HIDElement;
using Inject = EngineCommand::InjectHIDValue;

// Keeps commands in push order and runs none of them, so a configuration command sent here changes
// nothing but the list.
class RecordingEngine final : public EngineCommandSink {
public:
    void push(EngineCommand command) override { commands.push_back(std::move(command)); }
    // Storing the queue length shows the order as well as the number: a push followed by its wake
    // gives 1, 2, 3, while a wake that came before its push would give 0 first.
    void wake() override { wakes.push_back(commands.size()); }

    // Leaves out commands of other kinds, such as the configuration sent by setDevice. Tests that
    // must show that nothing at all was sent look at `commands` instead.
    std::vector<Inject> injected() const {
        std::vector<Inject> out;
        for (const auto& c : commands)
            if (auto i = c.as<Inject>()) out.push_back(*i);
        return out;
    }
    std::vector<int> injectedValues() const {
        std::vector<int> out;
        for (const auto& i : injected()) out.push_back(i.midiValue);
        return out;
    }

    std::vector<EngineCommand> commands;
    std::vector<std::size_t> wakes;  // queue length at each wake
};

// Holds the strong references to the box and the engine, which the monitor keeps only weakly. A
// test must keep the returned node alive for its binding to stay live, and resets one of the two
// pointers to end it.
struct FakeNode {
    UUID id = UUID::random();
    std::shared_ptr<HIDProcessorConfigBox> box;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
};

// An axis reporting 0..127, so raw values are the 7-bit values.
HIDElement axis(std::uint32_t cookie, std::int64_t min = 0, std::int64_t max = 127) {
    return HIDElement{cookie, hid::kPageGenericDesktop, 0x30, min, max, 4};
}

class HIDMonitorTest : public ::testing::Test {
protected:
    // The loop and the back end must be declared before the monitor, since members are initialised
    // in declaration order and the monitor is created from both.
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::shared_ptr<hid::FakeHIDBackend> fake = std::make_shared<hid::FakeHIDBackend>();
    std::shared_ptr<HIDMonitor> monitor = HIDMonitor::create(loop, fake);

    // Repeats until performDue returns false, so that work queued by a callback during one pass is
    // also done.
    void drain() {
        while (loop->performDue()) {
        }
    }
    // Drains before returning, so the device has already been matched, and opened if a node wants
    // it, when the test goes on.
    hid::DeviceId addPad(const std::string& product, std::vector<HIDElement> elements = {axis(1), axis(2)},
                         const std::string& transport = "USB", const std::string& manufacturer = "Maker") {
        auto id = fake->addDevice({product, manufacturer, 1, 2, transport}, {{hid::kPageGenericDesktop, 5}},
                                  std::move(elements));
        drain();
        return id;
    }
    // The default range of 0 means no dead zone, so even a value of 64, the default centre, is
    // sent. An attached device is opened inside registerNode, without a drain.
    FakeNode node(std::optional<std::string> device, std::int64_t center = 64, std::int64_t range = 0) {
        FakeNode n;
        n.box = std::make_shared<HIDProcessorConfigBox>(HIDProcessorConfig{0, std::move(device), center, range});
        monitor->registerNode(n.id, n.box, n.engine);
        return n;
    }
    // Emits the whole series before draining, so the values wait together and must still be
    // handled in order.
    void play(hid::DeviceId id, std::uint32_t cookie, std::initializer_list<std::int64_t> values) {
        for (auto v : values) EXPECT_TRUE(fake->emit(id, cookie, v));
        drain();
    }
};

TEST_F(HIDMonitorTest, ScalesToSevenBitsAndSendsAControlChangeCommandPerValue) {
    struct Case {
        std::int64_t min, max, raw;
        int expected;
    };
    // The value is the clamped raw value's distance from the lower bound, divided by the span and
    // multiplied by 127. With bounds 255 and 0, a raw 128 must give 64; an inverted scale would
    // give 63.25 and so 63. In the last row the span is exactly the largest signed 64-bit integer,
    // the widest that still fits.
    const Case cases[] = {
        {0, 255, 128, 64},  // 63.75 rounds to 64
        {0, 255, 0, 0},
        {0, 255, 255, 127},
        {255, 0, 128, 64},   // bounds in either order
        {0, 255, 999, 127},  // clamped into the range
        {-127, 127, 0, 64},  // 63.5: halves away from zero
        {0, 1, 1, 127},
        {5, 5, 5, 0},  // minimum equals maximum
        {std::numeric_limits<std::int64_t>::min() / 2, std::numeric_limits<std::int64_t>::max() / 2, 0, 64},
    };
    std::vector<HIDElement> elements;
    // Each case gets a cookie of its own, because several expect the same result (64 or 127) and
    // the repeat filter would drop the later ones on a shared cookie.
    for (std::uint32_t i = 0; i < std::size(cases); ++i) elements.push_back(axis(i + 1, cases[i].min, cases[i].max));
    elements.push_back(axis(300));
    const auto pad = addPad("Pad", elements);
    const auto n = node("Pad");
    for (std::uint32_t i = 0; i < std::size(cases); ++i) play(pad, i + 1, {cases[i].raw});
    play(pad, 300, {100});

    const auto sent = n.engine->injected();
    ASSERT_EQ(sent.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // 0xB0 is the control change status with a channel nibble of 0; the monitor leaves the
        // output channel to the processor.
        EXPECT_EQ(sent[i], (Inject{n.id, static_cast<std::int64_t>(i + 1), static_cast<std::uint8_t>(cases[i].expected),
                                   0xB0, static_cast<std::uint8_t>(i + 1)}));
    }
    EXPECT_EQ(sent.back().cookie, 300);
    EXPECT_EQ(sent.back().data1, 255) << "the data byte is the cookie limited to 255";
    EXPECT_EQ(n.engine->wakes.size(), n.engine->commands.size()) << "every command is followed by a wake";
    EXPECT_EQ(n.engine->wakes.back(), n.engine->commands.size());
}

TEST_F(HIDMonitorTest, UnsuitableDevicesAreNotVisible) {
    addPad("Pad");
    addPad("", {axis(1)}, "Bluetooth Low Energy", "Acme");  // listed under its maker
    addPad("Serial", {axis(1)}, "SPI");
    addPad("", {axis(1)}, "USB", "");
    fake->addDevice({"Sensor", "", 0, 0, "USB"}, {{0x20, 1}});  // not a desktop control
    drain();
    std::vector<std::string> names;
    // The map iterates in name order, so the expected list is alphabetical and not in order of
    // attachment.
    for (const auto& [name, device] : monitor->visibleDevices()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Acme", "Pad"}));
}

TEST_F(HIDMonitorTest, DeadZoneSendsNothingUntilLeftThenTheCentreOnceOnReturn) {
    const auto pad = addPad("Pad");
    const auto n = node("Pad", 64, 5);
    // Centre 64 with half-width 5 covers 59 to 69 inclusive: 69 is at distance 5 and still inside.
    // An element counts as inside until it first leaves, so no centre value is sent here.
    play(pad, 1, {60, 61, 65, 69});
    EXPECT_TRUE(n.engine->injected().empty()) << "resting in the zone after start";
    // 80 leaves the zone and is sent, its repeat is dropped, and 75 is sent. 66 re-enters, which
    // sends the centre 64 instead of 66, and 62, 68 and 64 then stay silent.
    play(pad, 1, {80, 80, 75, 66, 62, 68, 64});
    EXPECT_EQ(n.engine->injectedValues(), (std::vector<int>{80, 75, 64}));
    play(pad, 2, {70, 50});  // each cookie has its own state
    play(pad, 1, {100});
    EXPECT_EQ(n.engine->injectedValues(), (std::vector<int>{80, 75, 64, 70, 50, 100}));
}

TEST_F(HIDMonitorTest, ReturningIntoAZoneCentredAbove127SendsAControllerValue) {
    const auto pad = addPad("Pad", {axis(1, 0, 127)});
    const auto n = node("Pad", 200, 80);
    // The zone spans 120 to 280. 0 is at distance 200 and is sent as it is; 127 is at distance 73,
    // so the centre is due, and 200 is limited to 127.
    play(pad, 1, {0, 127});  // 0 is outside, 127 is back inside
    EXPECT_EQ(n.engine->injectedValues(), (std::vector<int>{0, 127}));
    // The state holds the limited value that was sent, not the configured centre.
    EXPECT_EQ(monitor->nodeState(n.id)->lastSentValue.at(1), 127);
}

TEST_F(HIDMonitorTest, RepeatsVendorPagesAndOversizedValuesAreNotSent) {
    const auto pad = addPad("Pad");
    const auto n = node("Pad");
    // The filter compares with the last sent value only, so the final 10 goes out again after 11.
    play(pad, 1, {10, 10, 11, 11, 10});
    EXPECT_EQ(n.engine->injectedValues(), (std::vector<int>{10, 11, 10}));

    auto value = [&](std::uint32_t page, std::uint32_t length) {
        hid::HIDValue v{pad, HIDElement{9, page, 1, 0, 127, length}, 50, length, 0};
        fake->emitValue(v);
    };
    // Pages from 0xFF00 up are ignored, and so are lengths of 0 or above 4 bytes.
    value(0xFF00, 4);
    value(0xFFFF, 1);
    value(hid::kPageButton, 5);
    value(hid::kPageButton, 0);
    drain();
    EXPECT_EQ(n.engine->injected().size(), 3u);
    // This has the same cookie and value as the four ignored ones. It is sent only because an
    // ignored value leaves no last value behind; otherwise it would count as a repeat.
    value(0xFEFF, 4);
    drain();
    EXPECT_EQ(n.engine->injected().size(), 4u) << "just below the vendor pages still counts";

    // A logical range no 64-bit integer can measure gives no value.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
    fake->emitValue({pad, HIDElement{10, hid::kPageGenericDesktop, 0x31, kMin, kMax, 4}, 0, 4, 0});
    drain();
    EXPECT_EQ(n.engine->injected().size(), 4u);
}

TEST_F(HIDMonitorTest, ACentreWhoseDistanceOverflowsSkipsTheValue) {
    const auto pad = addPad("Pad");
    // The distance from 10 to this centre is 2^63 + 10, which does not fit a signed 64-bit
    // integer. The range of 1 is needed to switch the dead zone on.
    const auto odd = node("Pad", std::numeric_limits<std::int64_t>::min(), 1);
    const auto plain = node("Pad");
    play(pad, 1, {10});
    EXPECT_TRUE(odd.engine->commands.empty());
    EXPECT_EQ(plain.engine->injectedValues(), std::vector<int>{10}) << "other nodes still get it";
}

TEST_F(HIDMonitorTest, TwoNodesOnOneDeviceKeepTheirOwnState) {
    const auto pad = addPad("Pad");
    const auto plain = node("Pad");
    const auto zoned = node("Pad", 64, 5);
    const auto elsewhere = node("Other");
    // Without a zone, only the second 64 is dropped as a repeat. In the zone of 59 to 69 both 64s
    // are silent, 90 is sent, and 66 comes back inside and becomes 64.
    play(pad, 1, {64, 64, 90, 66});
    EXPECT_EQ(plain.engine->injectedValues(), (std::vector<int>{64, 90, 66}));
    EXPECT_EQ(zoned.engine->injectedValues(), (std::vector<int>{90, 64}));
    EXPECT_TRUE(elsewhere.engine->commands.empty());
    for (const auto& i : zoned.engine->injected()) EXPECT_EQ(i.nodeID, zoned.id);
    EXPECT_EQ(fake->openCount(pad), 1) << "one device is opened once however many nodes want it";
}

TEST_F(HIDMonitorTest, DevicesAreOpenExactlyWhileAttachedAndWanted) {
    const auto n = node("Pad");
    EXPECT_TRUE(monitor->openedDevices().empty()) << "wanted but not attached yet";
    auto pad = addPad("Pad");
    EXPECT_TRUE(fake->isOpen(pad)) << "opened once it is matched";

    fake->removeDevice(pad);
    drain();
    EXPECT_TRUE(monitor->openedDevices().empty());
    // The selection stays in the node's configuration after the device is gone, so the menu still
    // lists it, last and marked as current.
    EXPECT_EQ(monitor->deviceMenu(n.id).back(), (HIDDeviceMenuItem{"Pad (offline)", "Pad", true}));

    // Devices are selected by display name, so the node gets the pad back whatever id the new
    // attachment has.
    pad = addPad("Pad");
    EXPECT_TRUE(fake->isOpen(pad)) << "plugging it in again reopens it";

    monitor->unregisterNode(n.id);
    EXPECT_FALSE(fake->isOpen(pad));
    EXPECT_FALSE(monitor->nodeState(n.id));
}

TEST_F(HIDMonitorTest, ADeviceThatFailsToOpenIsRetriedAtTheNextRefresh) {
    auto pad = addPad("Pad");
    // Must come before the node is bound, because registering it already tries to open the pad.
    fake->setOpenFails(pad, true);
    const auto n = node("Pad");
    EXPECT_TRUE(monitor->openedDevices().empty());
    fake->setOpenFails(pad, false);
    monitor->refreshDevices();
    EXPECT_TRUE(fake->isOpen(pad));
}

TEST_F(HIDMonitorTest, SettingADeviceWritesTheConfigurationTellsTheEngineAndResetsState) {
    const auto pad = addPad("Pad");
    addPad("Stick");
    auto n = node("Pad", 30, 2);
    // Creates element state first, so that the reset by setDevice can be seen below.
    play(pad, 1, {100});
    ASSERT_FALSE(monitor->nodeState(n.id)->lastSentValue.empty());

    monitor->setDevice("Stick", n.id);
    EXPECT_EQ(n.box->value(), (HIDProcessorConfig{0, "Stick", 30, 2}));
    const auto* apply = n.engine->commands.back().as<EngineCommand::ApplyToolConfigData>();
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->nodeID, n.id);
    EXPECT_FALSE(apply->needsRebuild);
    // Compares the exact text, which pins the order of the keys and the absence of spaces.
    EXPECT_EQ(std::string(apply->configData.begin(), apply->configData.end()),
              R"({"outputChannel":0,"selectedDeviceName":"Stick","deadzoneCenter":30,"deadzoneRange":2})");
    EXPECT_EQ(decodeHIDProcessorConfig(apply->configData).value(), n.box->value());
    EXPECT_EQ(monitor->nodeState(n.id), HIDMonitor::NodeCookieState{});
    EXPECT_FALSE(fake->isOpen(pad)) << "nobody wants the old device";

    // Choosing "—" in the menu clears the device.
    HIDMenuHandler handler;
    // The front item carries an empty device name. Applying it must store no name at all, not an
    // empty string.
    handler.itemSelected(monitor->deviceMenu(n.id).front());
    monitor->applyMenuChoice(handler, n.id);
    EXPECT_EQ(n.box->value().selectedDeviceName, std::nullopt);
    EXPECT_TRUE(monitor->openedDevices().empty());

    monitor->setDevice("Pad", UUID::random());  // an unbound node: nothing happens
    EXPECT_TRUE(monitor->openedDevices().empty());
}

TEST_F(HIDMonitorTest, BindingsWhoseProcessorOrEngineIsGoneArePruned) {
    const auto pad = addPad("Pad");
    auto a = node("Pad");
    auto b = node("Pad");
    const auto engineOfA = std::weak_ptr<RecordingEngine>(a.engine);
    a.engine.reset();
    // No public call of the monitor runs between the loss of the engine and the checks, so the
    // dead binding must go while this value is handled.
    play(pad, 1, {5});
    EXPECT_FALSE(monitor->hasBinding(a.id));
    EXPECT_FALSE(monitor->nodeState(a.id));
    EXPECT_EQ(b.engine->injectedValues(), std::vector<int>{5});

    b.box.reset();
    monitor->setDevice("Pad", b.id);  // processor gone: no effect
    // The one command is the value 5 injected earlier; the engine is still alive, so a
    // configuration sent by mistake would show up here.
    EXPECT_TRUE(b.engine->injected().size() == 1 && b.engine->commands.size() == 1);
    monitor->refreshDevices();
    EXPECT_FALSE(fake->isOpen(pad));
}

TEST_F(HIDMonitorTest, RegisteringAgainKeepsTheNodesElementState) {
    const auto pad = addPad("Pad");
    auto n = node("Pad");
    play(pad, 1, {42});
    monitor->registerNode(n.id, n.box, n.engine);
    play(pad, 1, {42});
    EXPECT_EQ(n.engine->injectedValues(), std::vector<int>{42});
}

TEST(HIDDeviceMenu, ListsNoneSortedNamesAndAnOfflineCurrentDevice) {
    struct Case {
        std::vector<std::string> visible;
        std::optional<std::string> current;
        std::vector<HIDDeviceMenuItem> items;
    };
    // Names are sorted whatever order they come in, a current device that is not visible goes
    // last, and an empty current name selects the first item just as no name does.
    const Case cases[] = {
        {{}, std::nullopt, {{"—", "", true}}},
        {{"Stick", "Pad"}, "Stick", {{"—", "", false}, {"Pad", "Pad", false}, {"Stick", "Stick", true}}},
        {{"Pad"}, "Gone", {{"—", "", false}, {"Pad", "Pad", false}, {"Gone (offline)", "Gone", true}}},
        {{"Pad"}, "", {{"—", "", true}, {"Pad", "Pad", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(makeHIDDeviceMenu(c.visible, c.current), c.items);

    HIDMenuHandler handler;
    EXPECT_EQ(handler.chosenDevice(), std::nullopt);
    handler.itemSelected({"Gone (offline)", "Gone", true});
    EXPECT_EQ(handler.chosenDevice(), "Gone");
    EXPECT_EQ(hidDevicePickerValueText(std::nullopt), "—");
    EXPECT_EQ(hidDevicePickerValueText(""), "—");
    EXPECT_EQ(hidDevicePickerValueText("Pad"), "Pad");
}

TEST(HIDProcessorConfig, DecodingNeedsEveryKeyButTheDeviceName) {
    const auto decode = [](const std::string& text) {
        return decodeHIDProcessorConfig(ConfigData(text.begin(), text.end()));
    };
    EXPECT_EQ(decode(R"({"outputChannel":3,"deadzoneCenter":64,"deadzoneRange":5})").value(),
              (HIDProcessorConfig{3, std::nullopt, 64, 5}));
    // In turn: no output channel, a channel too large for its 8-bit field, a device name that is
    // not a string, broken JSON, and no dead-zone range.
    for (const char* bad : {R"({"deadzoneCenter":64,"deadzoneRange":5})",
                            R"({"outputChannel":300,"deadzoneCenter":64,"deadzoneRange":5})",
                            R"({"outputChannel":1,"selectedDeviceName":7,"deadzoneCenter":64,"deadzoneRange":5})", "[",
                            R"({"outputChannel":1,"deadzoneCenter":64})"})
        EXPECT_FALSE(decode(bad).ok()) << bad;
}

}  // namespace
}  // namespace qv
