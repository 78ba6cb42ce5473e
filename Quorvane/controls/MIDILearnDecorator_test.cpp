/*
 * Drives decorators against the shared coordinator, binding store and registry, with time from a
 * virtual scheduler and analytics from a recording sink. Bindings and learning are often changed
 * behind the decorator's back, so the cases call setHovered before they look at its layers. A
 * learned binding arrives through the main run loop: a case passes a message to observeMessage,
 * drains the loop and then reads the store. The shared objects outlive a case, so tear-down has to
 * undo what it left there.
 */
#include "Quorvane/controls/MIDILearnDecorator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/midi/MIDILearnCoordinator.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/AnimatedShapeLayer.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv {
namespace {

using ui::testing::ScriptedMenuPresenter;

// Each case works on a random node of its own, so what it puts into the shared store and registry
// does not mix with other cases.
class MIDILearnDecoratorTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        MIDILearnCoordinator::shared().cancelLearning();
        // Drained before the bindings are removed, so that a completion still queued cannot leave
        // one behind. The scheduler is unset last, while the member it points to is still alive.
        drainMain();
        removeAllMIDILearnBindings(node);
        setNodeControlScheduler(nullptr);
    }
    static void drainMain() {
        // Repeats until a pass returns false, so that work queued by other work runs too.
        while (runtime::RunLoop::main()->performDue()) {
        }
    }
    // The display name is "Volume" whatever the port, so the learn entry for port "run" also reads
    // "MIDI Learn Volume".
    std::shared_ptr<MIDILearnDecorator> make(std::string port = "volume",
                                             MIDILearnDotPlacement placement = MIDILearnDotPlacement::picker,
                                             MIDILearnTriggerMode mode = MIDILearnTriggerMode::continuous) {
        MIDILearnDescriptor d;
        d.nodeID = node;
        d.portID = std::move(port);
        d.displayName = "Volume";
        d.range = {0, 127};
        d.defaultTriggerMode = mode;
        d.placement = placement;
        // Counts how often unbinding asks for the live value to be cleared. It captures the
        // fixture, so a decorator must not unbind after its test has ended.
        d.clearLiveValue = [this] { ++clears; };
        return MIDILearnDecorator::make(std::move(d));
    }
    void bind(std::string port, std::uint8_t cc, MIDILearnTriggerMode mode) {
        // The range 0 to 1 differs from the 0 to 127 of the descriptor, which tells a binding made
        // here from a learned one.
        setMIDILearnBinding({cc, std::move(port), 0, 1, mode}, node);
    }
    static std::vector<std::string> lines(const ui::Menu& menu) { return ScriptedMenuPresenter::describe(menu); }

    UUID node = UUID::random();
    // Starting at 100 instead of 0 shows that a begin time really came from this clock.
    ui::VirtualScheduler scheduler{100};
    testing::ScopedRecordingAnalytics analytics;
    int clears = 0;
};

TEST_F(MIDILearnDecoratorTest, DotSitsAtTheAnchorsRightEdgeByPlacement) {
    const std::pair<MIDILearnDotPlacement, double> cases[] = {
        {MIDILearnDotPlacement::stepper, 4}, {MIDILearnDotPlacement::checkbox, 4}, {MIDILearnDotPlacement::picker, -2},
        {MIDILearnDotPlacement::knob, -2},   {MIDILearnDotPlacement::toggle, -2},  {MIDILearnDotPlacement::button, -2},
    };
    for (const auto& [placement, offset] : cases) {
        auto d = make("p", placement);
        d->layout({{10, 20}, {50, 16}});
        // The anchor ends at 10 + 50 = 60, so x is 57 for an offset of 4 and 51 for -2; y is 20 +
        // 2 = 22.
        EXPECT_EQ(d->containerLayer()->frame(), (ui::Rect{{60 + offset - 7, 22}, {14, 14}}));
    }
    auto d = make();
    // Here y would be -5 + 2 = -3, which layout raises to 0.
    d->layout({{0, -5}, {40, 16}});
    EXPECT_EQ(d->containerLayer()->frame().origin.y, 0);
}

TEST_F(MIDILearnDecoratorTest, HiddenUnlessHoveredBoundOrLearningThisPort) {
    auto mine = make("volume");
    auto other = make("pan");
    EXPECT_TRUE(mine->containerLayer()->isHidden());
    mine->setHovered(true);
    EXPECT_FALSE(mine->containerLayer()->isHidden());
    // Hover alone shows the dimmed dot; the bound port further down gets full strength.
    EXPECT_EQ(mine->dotLayer()->fillColor().alpha, 0.7);
    mine->setHovered(false);
    EXPECT_TRUE(mine->containerLayer()->isHidden());

    MIDILearnCoordinator::shared().startLearning(LearnType::ccNumber, other->descriptor().learnIdentifier(), {});
    mine->setHovered(false);
    EXPECT_TRUE(mine->containerLayer()->isHidden());  // another port of the node is learning
    // Not hovered and not bound, so learning is the one reason left for this dot to show.
    other->setHovered(false);
    EXPECT_FALSE(other->containerLayer()->isHidden());
    EXPECT_FALSE(other->ringLayer()->isHidden());
    // A session for another port does not change this menu: it still offers to learn.
    EXPECT_EQ(lines(*mine->makeMenu()), (std::vector<std::string>{"MIDI Learn Volume"}));
    EXPECT_EQ(lines(*other->makeMenu()), (std::vector<std::string>{"Stop Learning"}));

    MIDILearnCoordinator::shared().cancelLearning();
    bind("volume", 7, MIDILearnTriggerMode::continuous);
    mine->setHovered(false);
    EXPECT_FALSE(mine->containerLayer()->isHidden());
    EXPECT_EQ(mine->dotLayer()->fillColor().alpha, 1.0);
    EXPECT_TRUE(mine->ringLayer()->isHidden());
}

TEST_F(MIDILearnDecoratorTest, LearnIdentifierIsUpperCaseNodeColonPort) {
    auto d = make("volume");
    const std::string id = d->descriptor().learnIdentifier();
    EXPECT_EQ(id, node.string() + ":volume");
    // The text of a UUID has 36 characters, so the check ends before the colon and the port, which
    // keeps its lower case.
    for (char c : id.substr(0, 36)) EXPECT_FALSE(c >= 'a' && c <= 'z');
}

TEST_F(MIDILearnDecoratorTest, BoundMenusOfferUnbindAndTriggerModesOnlyWhenNotContinuous) {
    auto d = make("volume");
    bind("volume", 7, MIDILearnTriggerMode::continuous);
    EXPECT_EQ(lines(*d->makeMenu()), (std::vector<std::string>{"Volume: CC 7  [disabled]", "Unbind CC 7"}));
    // Binding the same port again replaces its binding, so the menu differs only through the mode.
    bind("volume", 7, MIDILearnTriggerMode::momentary);
    auto menu = d->makeMenu();
    EXPECT_EQ(lines(*menu),
              (std::vector<std::string>{"Volume: CC 7  [disabled]", "Unbind CC 7", "---", "Trigger Mode  >",
                                        "Trigger Mode/Momentary  [checked]", "Trigger Mode/Toggle"}));
    ASSERT_TRUE(menu->find("Toggle"));
    menu->find("Toggle")->handler();
    EXPECT_EQ(midiLearnBindingsForNode(node)->at("volume").triggerMode, MIDILearnTriggerMode::toggle);
    // The menu was built before the mode changed, but its action still works because it goes to
    // the store when it runs.
    EXPECT_TRUE(menu->perform("Unbind CC 7"));
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
    EXPECT_EQ(clears, 1);
    menu->find("Momentary")->handler();  // its binding went meanwhile: nothing
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
}

TEST_F(MIDILearnDecoratorTest, LearningKeepsTheBindingsTriggerModeElseTheDefault) {
    auto trigger = make("run", MIDILearnDotPlacement::button, MIDILearnTriggerMode::momentary);
    EXPECT_TRUE(trigger->makeMenu()->perform("MIDI Learn Volume"));
    // A control change message on the first MIDI channel: controller 21 with value 100.
    const std::uint8_t cc[] = {0xB0, 21, 100};
    MIDILearnCoordinator::observeMessage(cc, 3);
    drainMain();
    // Only the 21 comes from the message. The range and the momentary mode come from the
    // descriptor, as the port had no binding yet.
    EXPECT_EQ(midiLearnBindingsForNode(node)->at("run"),
              (MIDILearnBinding{21, "run", 0, 127, MIDILearnTriggerMode::momentary}));

    bind("run", 21, MIDILearnTriggerMode::toggle);
    // Started directly with an empty completion, since this session is only there to be cancelled.
    // The port is bound at the same time, which shows that a click stops learning before it would
    // unbind.
    MIDILearnCoordinator::shared().startLearning(LearnType::ccNumber, trigger->descriptor().learnIdentifier(), {});
    trigger->handleDotClick();  // learning this port: the click stops it
    EXPECT_FALSE(MIDILearnCoordinator::shared().isLearning().get());
    const auto events = analytics.events();
    // Exactly one event, although the port was also bound: the click took a single branch.
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "midi_learn_cancelled"; }), 1);

    // The dot of the bound port unbinds; a second click learns, and the
    // binding made meanwhile (elsewhere) keeps its toggle mode.
    trigger->handleDotClick();
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
    EXPECT_EQ(clears, 1);
    // The port is now neither learning nor bound, so the same click starts a session.
    trigger->handleDotClick();
    EXPECT_TRUE(trigger->isLearningThisPort());
    bind("run", 21, MIDILearnTriggerMode::toggle);
    const std::uint8_t cc2[] = {0xB0, 22, 1};
    MIDILearnCoordinator::observeMessage(cc2, 3);
    drainMain();
    EXPECT_EQ(midiLearnBindingsForNode(node)->at("run").ccNumber, 22);
    // The descriptor's default is momentary, so toggle can only come from the binding stored after
    // learning began.
    EXPECT_EQ(midiLearnBindingsForNode(node)->at("run").triggerMode, MIDILearnTriggerMode::toggle);
}

TEST_F(MIDILearnDecoratorTest, PulseRunsOnceWhileLearningAndStopsWhenHidden) {
    auto d = make();
    MIDILearnCoordinator::shared().startLearning(LearnType::ccNumber, d->descriptor().learnIdentifier(), {});
    // The pointer is elsewhere; learning alone has to start the pulse.
    d->setHovered(false);
    const auto* scale = d->ringLayer()->animation("pulseScale");
    const auto* opacity = d->ringLayer()->animation("pulseOpacity");
    ASSERT_TRUE(scale && opacity);
    EXPECT_EQ(scale->property, ui::Animation::Property::scale);
    EXPECT_EQ(std::pair(scale->from, scale->to), std::pair(1.0, 1.35));
    EXPECT_EQ(std::pair(opacity->from, opacity->to), std::pair(0.9, 0.25));
    EXPECT_EQ(scale->duration, 0.9);
    EXPECT_TRUE(scale->autoreverses);
    EXPECT_EQ(scale->timing, ui::Animation::Timing::easeInEaseOut);
    EXPECT_EQ(scale->beginTime, 100);
    scheduler.advance(0.3);
    d->setHovered(true);  // starting again does not restart or stack
    // A restarted pulse would begin at 100.3 instead.
    EXPECT_EQ(d->ringLayer()->animation("pulseScale")->beginTime, 100);
    EXPECT_EQ(d->ringLayer()->animations().keys().size(), 2u);
    // One way takes 0.9, so the peak is at 100 + 0.9 and the round trip ends at 100 + 1.8.
    EXPECT_EQ(*scale->valueAt(100.9), 1.35);  // the top of the pulse
    EXPECT_EQ(*scale->valueAt(101.8), 1.0);   // and back
    MIDILearnCoordinator::shared().cancelLearning();
    // With no hover, binding or session left, this takes the hidden branch, which also removes
    // both animations.
    d->setHovered(false);
    EXPECT_TRUE(d->ringLayer()->animations().empty());
}

TEST_F(MIDILearnDecoratorTest, RegistryHoldsTheDescriptorWhileTheDecoratorLives) {
    auto& registry = MIDILearnBindingRegistry::shared();
    auto first = make("volume");
    auto d = registry.descriptor(node, "volume");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->displayName, "Volume");
    auto second = make("volume");  // a rebuilt row makes its own before the old one goes
    // Removes the entry with the first decorator's token only; erasing by port would have lost the
    // second one's as well.
    first.reset();
    EXPECT_TRUE(registry.descriptor(node, "volume"));
    EXPECT_EQ(registry.descriptors(node).size(), 1u);
    second.reset();
    EXPECT_FALSE(registry.descriptor(node, "volume"));
    EXPECT_TRUE(registry.descriptors(node).empty());

    // From here the registry is used without a decorator, through the calls that keep one entry
    // per port.
    MIDILearnDescriptor value;
    value.nodeID = node;
    value.portID = "value";
    registry.registerDescriptor(value);
    value.displayName = "Value";
    registry.registerDescriptor(value);  // the same pair: replaced
    ASSERT_EQ(registry.descriptors(node).size(), 1u);
    EXPECT_EQ(registry.descriptors(node)[0].displayName, "Value");
    registry.unregister(node, "value");
    registry.unregister(node, "value");  // none left: nothing happens
    EXPECT_TRUE(registry.descriptors(node).empty());
}

TEST_F(MIDILearnDecoratorTest, MenuActionsOfAReleasedDecoratorDoNothing) {
    auto d = make();
    auto menu = d->makeMenu();
    // The menu refers to the decorator weakly, so this destroys it while the menu lives on.
    d.reset();
    // The item is still found and performed, hence true; its handler sees the expired reference
    // and starts nothing.
    EXPECT_TRUE(menu->perform("MIDI Learn Volume"));
    EXPECT_FALSE(MIDILearnCoordinator::shared().isLearning().get());
}

}  // namespace
}  // namespace qv
