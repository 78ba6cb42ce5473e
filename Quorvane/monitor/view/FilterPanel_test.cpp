/*
 * Tests the filter model directly on masks and the panel through its accessible buttons. The model
 * tests check section masks, identifiers and section clicks. The panel tests click real buttons,
 * then read back the filter, the rebuilt widgets and the recorded usage events. Rebuilds are
 * normally queued, so a test must call refresh() or run the event loop before it looks at new
 * state, and must look its buttons up again afterwards.
 */
#include "Quorvane/monitor/view/FilterPanel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>

#include <optional>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/monitor/view/FilterPanelModel.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "platform/ui/AccessibilitySupport.h"

namespace qv::monitor {
namespace {

namespace FM = FilterPanelModel;
using Event = qv::testing::RecordedUsageEvent;

// Gives nullptr both when the identifier is not found and when the widget found is not a button,
// so callers assert before they click.
QAbstractButton* button(QWidget* root, const std::string& id) {
    return qobject_cast<QAbstractButton*>(ui::findByIdentifier(root, id));
}

std::string accessibleValue(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Value).toStdString() : std::string();
}

// What a screen reader says of a toggle: "check box, checked" or "not checked".
std::optional<bool> accessibleChecked(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // nullopt means "not a checkable check box", which is kept apart from false. Comparing the
    // result with true or false therefore also fails when the role is wrong.
    if (!a || a->role() != QAccessible::CheckBox || !a->state().checkable) return std::nullopt;
    return bool(a->state().checked);
}

TEST(FilterPanelModel, SectionMasksRowsAndIdentifiers) {
    const auto& sections = FM::sections();
    // Eight bits for the eight Voice rows: 0x7F holds seven and 0x20000 the last. The three masks
    // share no bit, so switching one section cannot disturb another.
    EXPECT_EQ(sections[0].mask.rawValue(), 0x2007Fu);
    EXPECT_EQ(sections[1].mask.rawValue(), 0x780u);
    EXPECT_EQ(sections[2].mask.rawValue(), 0x5F800u);
    EXPECT_EQ(&FM::sections(), &sections);  // computed once
    std::vector<std::string> ids;
    for (const auto& s : sections)
        for (const auto& r : s.rows) ids.push_back(FM::kindIdentifier(r));
    // 8 Voice, 4 System Common and 7 Real-Time rows. The indexes below depend on the table order.
    ASSERT_EQ(ids.size(), 19u);
    EXPECT_EQ(ids.front(), "filter-noteOn");
    EXPECT_EQ(ids[2], "filter-cc");
    EXPECT_EQ(ids[7], "filter-sysex");
    EXPECT_EQ(ids.back(), "filter-invalid");
    // Empty, half full and one channel short all offer "Select All"; 0xFFFF alone flips the
    // wording.
    for (int mask : {0, 0x00FF, 0xFFFE})
        EXPECT_STREQ(FM::selectAllTitle(static_cast<std::uint16_t>(mask)), "Select All");
    EXPECT_STREQ(FM::selectAllTitle(0xFFFF), "Deselect All");
    EXPECT_STREQ(FM::selectAllIdentifier(0xFFFF), "filter-deselect-all-channels");
    EXPECT_STREQ(FM::selectAllIdentifier(0x0001), "filter-select-all-channels");
}

TEST(FilterPanelModel, SectionsSetAllOrClearAllAndLeaveValueUpdateAlone) {
    qv::testing::ScopedRecordingAnalytics analytics;
    MIDIMessageFilter filter;
    const auto& voice = FM::sections()[0];
    const auto& realTime = FM::sections()[2];
    filter.setFilterMask(MessageTypeMask(0x80001));  // Note On and valueUpdate
    ASSERT_FALSE(FM::isSectionOn(voice, filter.filterMask()));
    // One Voice bit is already on, but the section shows off, so the click must fill in the rest
    // and not invert that bit.
    FM::clickSection(filter, voice, false);
    EXPECT_EQ(filter.filterMask().rawValue(), 0x80000u | 0x2007Fu);
    // Reads the shown state afresh, as a rebuilt panel would. It is now on, so this click clears
    // the section and leaves just 0x80000.
    FM::clickSection(filter, voice, FM::isSectionOn(voice, filter.filterMask()));
    EXPECT_EQ(filter.filterMask().rawValue(), 0x80000u);  // SysEx went with Voice
    filter.setFilterMask(MessageTypeMask(0xFFFFF));
    FM::clickSection(filter, realTime, true);
    // The result is 0xA07FF: the seven Real-Time bits are gone and everything else stays.
    EXPECT_EQ(filter.filterMask().rawValue(), 0xFFFFFu & ~0x5F800u);  // Invalid went with Real-Time
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (Event{"filter_section_toggled", {{"section", "Voice"}, {"enabled", "true"}}}));
    EXPECT_EQ(events[1], (Event{"filter_section_toggled", {{"section", "Voice"}, {"enabled", "false"}}}));
    EXPECT_EQ(events[2], (Event{"filter_section_toggled", {{"section", "Real-Time"}, {"enabled", "false"}}}));
}

// One long run on a single panel, so each step starts from the state the previous one left, and
// the event list at the end covers all the clicks in order.
TEST(FilterPanel, EveryRowOnForAFullMaskAndClicksFlipTheFilter) {
    qv::testing::ScopedRecordingAnalytics analytics;
    auto filter = MIDIMessageFilter::create();
    filter->setFilterMask(MessageTypeMask(0xFFFFF));
    filter->setChannelMask(0xFFFF);
    FilterPanel panel(filter, std::nullopt, std::nullopt);
    EXPECT_EQ(panel.sectionTitles(),
              (std::vector<std::string>{"Voice", "System Common", "Real-Time", "MPE", "Channels"}));
    for (const auto& s : FM::sections())
        for (const auto& r : s.rows) {
            QAbstractButton* row = button(&panel, FM::kindIdentifier(r));
            ASSERT_NE(row, nullptr) << FM::kindIdentifier(r);
            EXPECT_EQ(accessibleValue(row), "Enabled") << FM::kindIdentifier(r);
            EXPECT_EQ(accessibleChecked(row), true) << FM::kindIdentifier(r);
        }
    EXPECT_EQ(panel.sectionButton(0)->accessibleName(), "Toggle all Voice filters");

    // Deselect all: the button's title and id follow the mask.
    QAbstractButton* all = button(&panel, "filter-deselect-all-channels");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->text(), "Deselect All");
    all->click();
    EXPECT_EQ(filter->channelMask(), 0);
    // No event loop runs here, so the refresh queued by the click has not happened yet. Without
    // this direct call the panel would still hold the old button under its old identifier.
    panel.refresh();
    QAbstractButton* select = button(&panel, "filter-select-all-channels");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->text(), "Select All");
    select->click();
    EXPECT_EQ(filter->channelMask(), 0xFFFF);
    panel.refresh();

    // Cells are numbered 1 to 16.
    QAbstractButton* first = button(&panel, "filter-ch-1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->accessibleName(), "Channel 1");
    ASSERT_NE(button(&panel, "filter-ch-16"), nullptr);
    EXPECT_EQ(accessibleChecked(first), true);
    first->click();
    EXPECT_FALSE(filter->isChannelEnabled(0));
    panel.refresh();
    // Old content stays a child of the panel until its deferred deletion is delivered, so a search
    // for "filter-ch-1" could otherwise meet the outdated cell, which still says checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the cells before the refresh
    EXPECT_EQ(accessibleChecked(button(&panel, "filter-ch-1")), false);
    EXPECT_EQ(accessibleValue(button(&panel, "filter-ch-1")), "Disabled");

    // A row built before an outside change reports the state it showed.
    QAbstractButton* noteOn = button(&panel, "filter-noteOn");
    filter->setFilterMask(MessageTypeMask(0xFFFFE));
    // The button was built with Note On shown on, and the mask has since become 0xFFFFE. The click
    // flips the live bit back on, giving 0xFFFFF, while its event says "enabled" is "false".
    noteOn->click();
    EXPECT_TRUE(filter->filterMask().contains(MessageTypeMask::noteOn));

    // A zone row flips its bit with no zone detected.
    panel.refresh();
    // The starting mask is read instead of assumed; the XOR with 1 then proves that the lower
    // zone's bit changed and no other did.
    const auto zonesBefore = filter->mpeZoneFilter().rawValue();
    const std::optional<bool> zoneOn = accessibleChecked(panel.zoneButton(0));
    ASSERT_TRUE(zoneOn.has_value());
    panel.zoneButton(0)->click();
    EXPECT_EQ(filter->mpeZoneFilter().rawValue(), zonesBefore ^ 1);
    panel.refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The zone button comes from the panel's list, which the rebuild has refilled, so this reads
    // the new row.
    EXPECT_EQ(accessibleChecked(panel.zoneButton(0)), !*zoneOn);

    const auto events = analytics.events();
    // Five clicks, five events: the direct changes to the filter and the refreshes send none.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], (Event{"channels_select_all", {{"action", "deselect_all"}}}));
    EXPECT_EQ(events[1], (Event{"channels_select_all", {{"action", "select_all"}}}));
    EXPECT_EQ(events[2], (Event{"filter_channel_toggled", {{"channel", "1"}, {"enabled", "false"}}}));
    EXPECT_EQ(events[3], (Event{"filter_toggled", {{"filter", "Note On"}, {"enabled", "false"}}}));
    // "false" here also requires that the lower zone was on in a newly created filter, since the
    // event carries the opposite of the state shown.
    EXPECT_EQ(events[4], (Event{"mpe_zone_toggled", {{"zone", "Lower Zone"}, {"enabled", "false"}}}));
}

TEST(FilterPanel, ChangesReevaluateOncePerTurn) {
    auto filter = MIDIMessageFilter::create();
    FilterPanel panel(filter, std::nullopt, std::nullopt);
    // The constructor has already built once, so the test compares with a count taken here instead
    // of a fixed number.
    const int before = panel.evaluations();
    filter->toggleChannel(3);
    filter->toggleType(MessageTypeMask::clock);
    // Both changes are made before the loop runs. They come from different masks and so from
    // different observers, yet share one queued refresh.
    QApplication::processEvents();
    EXPECT_EQ(panel.evaluations(), before + 1);
}

TEST(FilterPanel, Grab) {
    auto filter = MIDIMessageFilter::create();
    // Leaves 0xF77FF. Both cleared bits belong to Real-Time, so its header is drawn unchecked
    // above a mix of on and off rows, while the other two sections are fully on.
    filter->setFilterMask(MessageTypeMask(0xFFFFF & ~0x800u & ~0x8000u));
    // Twelve of the sixteen bits are set, so the grid shows both cell styles and the link reads
    // "Select All".
    filter->setChannelMask(0xFF0F);
    // Just the lower zone is given as detected, so the two zone rows take different branches of
    // the icon colour choice.
    FilterPanel panel(filter, MPEZone{MPEZoneType::lower, 15, 48}, std::nullopt);
    panel.resize(240, 960);
    panel.show();
    // Asks only that the grab is not empty; this test compares no pixels.
    EXPECT_FALSE(testing::grabDark(&panel, "filter-panel").empty());
}

}  // namespace
}  // namespace qv::monitor
