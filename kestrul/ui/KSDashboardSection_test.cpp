/*
 * Drives the section through a real device state and dashboard manager on a virtual clock. Most
 * tests make a section, feed it notes, and drain the loop so the queued refresh runs, then read
 * the section's accessors. What is painted is checked by drawing into a recording painter and
 * searching its text.
 */
#include "kestrul/ui/KSDashboardSection.h"

#include <gtest/gtest.h>

#include "QuorvaneCore/EndpointDashboardManager.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSDashboardLayerView.h"
#include "kestrul/ui/KSPaintedView.h"
#include "platform/runtime/VirtualTimeLoop.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::kestrul {
namespace {

// Member order matters: the manager reference is taken from the device, so the device must be
// declared first.
class KSDashboardSectionTest : public ::testing::Test {
protected:
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};
    std::shared_ptr<KSDeviceState> device = KSDeviceState::create("Keys");
    EndpointDashboardManager& manager = device->dashboard();

    // The channel is zero based and must lie within 0 to 15, because it is merged into the low
    // four bits of the status: channel 9 gives 0x99, a note on.
    void play(int channel) {
        device->feedDashboard({KSMessage::make("Keys", static_cast<std::uint8_t>(0x90 | channel), 60, 90)});
    }
    std::unique_ptr<KSDashboardSection> make(bool compact) {
        auto section = std::make_unique<KSDashboardSection>(device, compact, 110, ui::MainQueueScheduler::shared());
        section->resize(528, 300);
        return section;
    }
};

TEST_F(KSDashboardSectionTest, WithoutKeysOnlyTheHintShowsAtTheDashboardHeight) {
    for (bool compact : {true, false}) {
        auto section = make(compact);
        EXPECT_EQ(section->mode(), KSDashboardSection::Mode::empty);
        // The fixture asked for a height of 300, but the fixed height set by the empty mode holds
        // it at 110.
        EXPECT_EQ(section->height(), 110);
        ASSERT_TRUE(section->emptyHint());
        ui::RecordingPainter p;
        // emptyHint() returns a plain QWidget pointer; the cast is valid because rebuild() makes
        // the hint as a KSPaintedView.
        static_cast<KSPaintedView*>(section->emptyHint())->drawInto(p);
        const std::string drawn = p.text();
        EXPECT_NE(drawn.find("symbol pianokeys"), std::string::npos);
        EXPECT_NE(drawn.find("text \"Play your instrument to see MIDI data\""), std::string::npos);
        EXPECT_NE(drawn.find(ui::dumpColor(ui::helper::hintText)), std::string::npos);
    }
}

// A clock fills the table but gives the dashboard no key: the hint no longer
// says nothing was played, only that no keys are held.
TEST_F(KSDashboardSectionTest, TheHintSaysNoKeysAreHeldOnceMessagesCame) {
    auto section = make(true);
    device->setPanelVisible(true);
    // Fetches and draws the hint afresh at each call, so the checks before and after clear() see
    // its current text.
    const auto drawn = [&] {
        ui::RecordingPainter p;
        static_cast<KSPaintedView*>(section->emptyHint())->drawInto(p);
        return p.text();
    };
    KSMessage clock = KSMessage::make("Keys", 0xF8, 0, 0);
    device->appendMessages(std::vector<KSMessage>(40, clock));
    time.drain();
    EXPECT_EQ(section->mode(), KSDashboardSection::Mode::empty);
    EXPECT_NE(drawn().find("text \"No keys held\""), std::string::npos);
    EXPECT_EQ(drawn().find("Play your instrument"), std::string::npos);
    device->clear();
    // Needs no drain after clear(), because the hint picks its text while it is being drawn.
    EXPECT_NE(drawn().find("text \"Play your instrument to see MIDI data\""), std::string::npos);
}

TEST_F(KSDashboardSectionTest, CompactWithOneKeyIsJustTheDashboard) {
    auto section = make(true);
    play(0);
    time.drain();  // the coalesced refresh
    EXPECT_EQ(section->mode(), KSDashboardSection::Mode::compact);
    EXPECT_EQ(section->tabBar(), nullptr);
    ASSERT_EQ(section->layerViews().size(), 1u);
    // No forced key means that the view follows whichever key the manager has active.
    EXPECT_FALSE(section->layerViews()[0]->forceKey());
    EXPECT_EQ(section->height(), 110);
}

TEST_F(KSDashboardSectionTest, CompactTabsNameChannelsMarkTheActiveOneAndDimIdleOnes) {
    auto section = make(true);
    play(0);
    // By the time channel 9 plays, channel 0 has been silent for 8 seconds, so one tab is idle and
    // the other fresh.
    time.advance(8);
    play(9);
    // Set explicitly, so that the checks do not depend on which key the manager would pick by
    // itself.
    manager.setActiveKey(DashboardKey{"Keys", 9});
    time.drain();
    ASSERT_EQ(section->tabButtons().size(), 2u);
    ASSERT_TRUE(section->tabBar());
    EXPECT_EQ(section->tabBar()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(section->height(), 110 + 29);
    auto* first = section->tabButtons()[0];
    auto* second = section->tabButtons()[1];
    EXPECT_EQ(KSDashboardTabButton::labelText(first->key()), "CH 1");
    EXPECT_EQ(KSDashboardTabButton::labelText(second->key()), "CH 10");
    EXPECT_TRUE(second->isActive());
    EXPECT_FALSE(first->isActive());
    EXPECT_EQ(first->opacity(), 0.4);  // more than 7 s quiet
    EXPECT_EQ(second->opacity(), 1.0);

    ui::RecordingPainter active;
    second->draw(active);
    EXPECT_NE(active.text().find(ui::dumpColor(grey(0.24))), std::string::npos);
    EXPECT_NE(active.text().find("\"CH 10\""), std::string::npos);
    EXPECT_NE(active.text().find(" bold " + ui::dumpColor(ui::Color::white())), std::string::npos);
    ui::RecordingPainter idle;
    first->draw(idle);
    EXPECT_NE(idle.text().find("opacity 0.4"), std::string::npos);
    EXPECT_NE(idle.text().find(" medium " + ui::dumpColor(grey(0.55))), std::string::npos);
    // Only the active tab gets a background, so drawing an inactive one must record no fill.
    EXPECT_EQ(idle.text().find("fillPath"), std::string::npos);

    // The click reaches the manager at once, but the tab's own flag follows only after the drain.
    // Both tab pointers survive that refresh because the key ids are unchanged and nothing is
    // rebuilt.
    ui::testing::click(first);
    EXPECT_EQ(manager.activeKey(), (DashboardKey{"Keys", 0}));
    time.drain();
    EXPECT_TRUE(first->isActive());

    EXPECT_EQ(KSDashboardTabButton::labelText({"Keys", -1}), "MPE");
    EXPECT_EQ((DashboardKey{"Keys", -1}).displayLabel(), "Keys / MPE");
}

TEST_F(KSDashboardSectionTest, TheListShowsAHeaderAndAForcedDashboardPerKey) {
    auto section = make(false);
    // The notes arrive in the order 2, 0, 1 while the headers are expected as CH 1, CH 2, CH 3,
    // which shows that the list goes by channel and not by arrival.
    play(2);
    time.advance(8);
    play(0);
    play(1);
    time.drain();
    EXPECT_EQ(section->mode(), KSDashboardSection::Mode::list);
    EXPECT_EQ(section->headerTexts(), (std::vector<std::string>{"Keys / CH 1", "Keys / CH 2", "Keys / CH 3"}));
    ASSERT_EQ(section->layerViews().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(section->layerViews()[i]->forceKey(), (DashboardKey{"Keys", i}));
    // Channel 2 played 8 seconds before the others, so only the last view is dimmed.
    EXPECT_EQ(section->layerViewOpacities(), (std::vector<double>{1.0, 1.0, 0.4}));
    // Takes effect because the list mode, unlike the other two, leaves the height free.
    section->resize(528, 430);
    section->show();
    for (auto* view : section->layerViews()) view->renderFrame();
    ui::testing::grabPng(section.get(), "dashboard-list", QUORVANE_TEST_ARTIFACTS);
}

}  // namespace
}  // namespace qv::kestrul
