/*
 * Checks the host's stacking, press and menu routing, hover highlighting and removal through fake
 * rows that log the calls they get. Tests set the rows, lay them out where frames matter, send
 * events and then compare logs, frames or the active control. Time is virtual: the delayed release
 * runs only when a test advances the scheduler that the fixture installs.
 */
#include "Quorvane/controls/NodeControlHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

// A row that records what the host asks of it.
class ProbeControl : public NodeControl,
                     public MIDILearnControllable,
                     public ValuePortHighlightable,
                     public PressFeedbackControllable,
                     public BodyHeightAwareControl {
public:
    // With takes false the row still logs a press but declines it, which lets a test watch the
    // press move on.
    ProbeControl(std::string name, double height, bool takes = true)
        : name_(std::move(name)), h_(height), takes_(takes) {}

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return h_; }
    void layout(double y, double width) override { layer_->setFrame({{0, y}, {width, h_}}); }
    // Logs the local y cut to an integer, which shows whether the host converted the point to row
    // coordinates.
    bool mouseDown(ui::Point at, ui::Rect) override {
        log.push_back("down " + std::to_string(int(at.y)));
        return takes_;
    }
    void mouseUp(ui::Point, ui::Rect) override { log.push_back("up"); }
    std::shared_ptr<ui::Menu> contextMenu(ui::Point, ui::Rect) override {
        log.push_back("menu");
        return std::make_shared<ui::Menu>(name_);
    }
    void teardown() override { log.push_back("teardown"); }

    std::string midiLearnDisplayName() const override { return name_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::picker; }
    MIDILearnRange midiLearnRange() const override { return {}; }
    // An empty port stands for a row that is bound to nothing, so no hovered port can match it.
    std::optional<std::string> midiLearnPortID() const override { return port; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor>) override {}
    void applyMIDILearnLiveValue(std::optional<double>) override {}
    void refreshMIDILearnState() override { log.push_back("refresh"); }
    void setValuePortHighlighted(bool on) override { log.push_back(on ? "highlight on" : "highlight off"); }
    // Keeps both the current state and the call order, as some tests check the look and others the
    // sequence.
    void setPressed(bool on) override {
        pressed = on;
        log.push_back(on ? "pressed" : "released");
    }
    void setBodyHeight(double height) override { bodyHeight = height; }

    std::vector<std::string> log;
    std::optional<std::string> port;
    bool pressed = false;
    // Starts at -1 so that a row that was never given a height differs from the expected 6.
    double bodyHeight = -1;

private:
    std::shared_ptr<ui::Layer> layer_ = ui::Layer::make();
    std::string name_;
    double h_;
    bool takes_;
};

// The scheduler is declared before the host, so it is destroyed after it.
class NodeControlHostTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    // Uninstalls the scheduler while it still exists, since the fixture's member dies after this
    // call.
    void TearDown() override { setNodeControlScheduler(nullptr); }

    ui::VirtualScheduler scheduler;
    NodeControlHost host;
};

// The second row starts at 2 + 22 = 24, and the body height handed on is 10 - 4 = 6. Rows are not
// shrunk to the body: they run past its height of 10, and the masking container clips them.
TEST_F(NodeControlHostTest, StacksRowsFromTwoWithoutGapsAndGivesBodyHeight) {
    auto a = std::make_shared<ProbeControl>("a", 22);
    auto b = std::make_shared<ProbeControl>("b", 28);
    host.setControls({a, b});
    host.layout({120, 10});
    EXPECT_EQ(a->layer()->frame(), (ui::Rect{{0, 2}, {120, 22}}));
    EXPECT_EQ(b->layer()->frame(), (ui::Rect{{0, 24}, {120, 28}}));
    EXPECT_EQ(a->bodyHeight, 6);
    EXPECT_TRUE(host.containerLayer()->masksToBounds());
    EXPECT_EQ(a->layer()->superlayer(), host.containerLayer().get());
}

TEST_F(NodeControlHostTest, PressesGoFirstToLastPastDecliningRows) {
    auto declining = std::make_shared<ProbeControl>("a", 22, false);
    auto later = std::make_shared<ProbeControl>("b", 22);
    host.setControls({declining, later});
    host.layout({100, 100});
    // Set by hand after layout, because stacked rows never overlap and one point must hit both.
    later->layer()->setFrame({{0, 2}, {100, 22}});  // overlaps the declining row
    EXPECT_FALSE(host.mouseDown({10, 1}, 1));       // the band above row 1
    EXPECT_FALSE(host.mouseDown({10, 30}, 1));      // below the last row
    EXPECT_TRUE(host.mouseDown({10, 5}, 1));
    EXPECT_EQ(host.activeControl(), later);
    // Host y 5 less the frame's top of 2 gives 3, so the first row was asked before it declined.
    EXPECT_EQ(declining->log.back(), "down 3");
    EXPECT_EQ(later->log.back(), "pressed");
}

// Rows lie at y 2 to 24 and 24 to 46, so the presses at 5 and 30 hit a and then b. Only b, the
// active control at the time, hears the release.
TEST_F(NodeControlHostTest, SecondPressReplacesTheActiveControlWithoutARelease) {
    auto a = std::make_shared<ProbeControl>("a", 22);
    auto b = std::make_shared<ProbeControl>("b", 22);
    host.setControls({a, b});
    host.layout({100, 100});
    ASSERT_TRUE(host.mouseDown({5, 5}, 1));
    ASSERT_TRUE(host.mouseDown({5, 30}, 1));
    EXPECT_EQ(host.activeControl(), b);
    host.mouseUp({5, 30});
    EXPECT_EQ(std::count(a->log.begin(), a->log.end(), "up"), 0);
    EXPECT_EQ(b->log.back(), "up");
    EXPECT_EQ(host.activeControl(), nullptr);
    EXPECT_TRUE(b->pressed);
    // Just short of the 0.12 delay the pressed look must hold; the next step reaches 0.121 and
    // ends it.
    scheduler.advance(0.119);
    EXPECT_TRUE(b->pressed);
    scheduler.advance(0.002);
    EXPECT_FALSE(b->pressed);
    const auto before = b->log.size();
    host.mouseUp({5, 30});  // no active control: nothing is called
    EXPECT_EQ(b->log.size(), before);
}

// Both rows cover the point and both would offer a menu, so the title shows which was asked first,
// and a's log shows that it was not asked at all.
TEST_F(NodeControlHostTest, MenusAskTheLaterRowFirst) {
    auto a = std::make_shared<ProbeControl>("a", 22);
    auto b = std::make_shared<ProbeControl>("b", 22);
    host.setControls({a, b});
    host.layout({100, 100});
    b->layer()->setFrame({{0, 2}, {100, 22}});
    auto menu = host.contextMenu({5, 5});
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "b");
    EXPECT_EQ(std::count(a->log.begin(), a->log.end(), "menu"), 0);
}

TEST_F(NodeControlHostTest, HoveredPortHighlightsOnlyTheMatchingLearnedRow) {
    auto bound = std::make_shared<ProbeControl>("a", 22);
    bound->port = "gain";
    auto unbound = std::make_shared<ProbeControl>("b", 22);
    // Set while the host has no rows, so the highlight can reach them only through setControls.
    host.setHoveredValuePortID("gain");
    host.setControls({bound, unbound});
    // The order matters here: the MIDI-learn refresh comes while rows are being attached, the
    // highlight after all are in place.
    EXPECT_EQ(bound->log, (std::vector<std::string>{"refresh", "highlight on"}));
    EXPECT_EQ(unbound->log, (std::vector<std::string>{"refresh", "highlight off"}));
    const auto calls = bound->log.size();
    host.setHoveredValuePortID("gain");  // unchanged: nothing is called
    EXPECT_EQ(bound->log.size(), calls);
    // Clearing the hover is a change too, so the bound row is told to switch off.
    host.setHoveredValuePortID(std::nullopt);
    EXPECT_EQ(bound->log.back(), "highlight off");
}

// The release is scheduled by mouseUp and then overtaken by the removal, with no time passing
// between them. Teardown comes last in the log, after the pressed look is cleared.
TEST_F(NodeControlHostTest, ReplacingAPressedRowClearsItsLookAtOnceAndTheLateReleaseDoesNothing) {
    auto a = std::make_shared<ProbeControl>("a", 22);
    host.setControls({a});
    host.layout({100, 100});
    ASSERT_TRUE(host.mouseDown({5, 5}, 1));
    host.mouseUp({5, 5});
    host.setControls({});
    EXPECT_FALSE(a->pressed);
    EXPECT_EQ(a->log.back(), "teardown");
    EXPECT_EQ(a->layer()->superlayer(), nullptr);
    // Expiry after the reset proves that neither the host nor the scheduled release still owns the
    // row.
    std::weak_ptr<ProbeControl> weak = a;
    a.reset();  // the row is gone before its release falls due: held weakly, never touched
    EXPECT_TRUE(weak.expired());
    // Removal does not cancel the scheduled release; it stays queued, runs when time advances and
    // finds its weak pointer expired.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(1);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace qv
