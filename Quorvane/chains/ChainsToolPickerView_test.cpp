/*
 * Checks the section filter alone, then the picker as a bare widget, then the picker inside a
 * popover host. The filter tests compare whole results, so adding, moving or reordering a palette
 * tool means updating the lists here. The widget tests find tiles by accessibility identifier and
 * observe the picker through its callback, its public state and a recording analytics sink. Since
 * a change of text rebuilds the tiles before the setter returns, most checks need no waiting;
 * keyboard focus in a real window is the exception.
 */
#include "Quorvane/chains/ChainsToolPickerView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/chains/ChainsToolPickerSections.h"
#include "Quorvane/chains/testing/ChainsPopoverHost.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using T = ToolType;
namespace uit = ui::testing;

// Keeps the order of the sections, so a comparison also checks that they come out in palette
// order.
std::vector<std::string> names(const std::vector<PaletteSection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) out.push_back(s.category);
    return out;
}

// Merges the kinds of all sections into a set, which drops order and duplicates; the cases that
// use it check membership only.
std::set<T> everyKind(const std::vector<PaletteSection>& sections) {
    std::set<T> out;
    for (const auto& s : sections) out.insert(s.kinds.begin(), s.kinds.end());
    return out;
}

// The comparison covers the order of sections and of the kinds within them, not just their
// presence.
TEST(ChainsToolPickerSections, EmptySearchOffersEveryChainTool) {
    const std::vector<PaletteSection> expected = {
        {"Generate", {T::looper, T::playheads, T::noteSequencer, T::ccSequencer, T::timingClock, T::midiGenerator}},
        {"Notes",
         {T::transpose, T::split, T::monophonic, T::keyMapper, T::microTuner, T::durationTool, T::chord, T::scale,
          T::arp, T::latch, T::strum}},
        {"Dynamics", {T::velocityModifier, T::curveTransformer, T::randomizer}},
        {"Channel", {T::channelFilter, T::channelRouter}},
        {"Control",
         {T::voiceFilter, T::sysCommonFilter, T::realTimeFilter, T::clockDivider, T::controlSplit, T::set, T::toggle,
          T::ccMap, T::smooth, T::lfo, T::threshold}},
        {"Convert", {T::eventConverter, T::pnMapper}},
        {"Time", {T::delay, T::humanize, T::quantize}},
        {"Utility", {T::roundRobin, T::duplicate, T::panic, T::keystroke, T::notes}},
        {"MPE", {T::mpeDistributor, T::mpeMerge, T::mpeZoneSetup}},
        {"NRPN / RPN", {T::nrpnAssembler, T::nrpnDisassembler, T::rpnAssembler, T::rpnDisassembler}},
    };
    EXPECT_EQ(chainsToolPickerVisibleSections(""), expected);
    // Spaces are text, so nothing is filtered, yet every tool matches them.
    EXPECT_EQ(chainsToolPickerVisibleSections("   "), expected);
}

TEST(ChainsToolPickerSections, SearchesNeverOfferExcludedKinds) {
    // Covers both ways out: kinds that go with an excluded category, and script, which is excluded
    // by its own type. It also holds kinds such as the AUv3 host that neither exclusion set names
    // as a kind.
    const std::set<T> neverOffered = {T::midiIn,        T::midiOut, T::messageList, T::chordDetector, T::keyboard,
                                      T::keyboardInput, T::hid,     T::constant,    T::manipulator,   T::logic,
                                      T::dataReader,    T::counter, T::script,      T::auv3Host,      T::filter};
    struct Case {
        std::string search;
        std::vector<std::string> sections;  // empty: compare only the exclusions
        std::set<T> kinds;
    };
    // "ball" finds bounceArp, which the unfiltered list above does not contain, while "bounce"
    // finds nothing. So a search can offer a tool that the empty text leaves out. "SEQ" shows that
    // case is ignored.
    const std::vector<Case> cases = {
        {"ball", {"Generate"}, {T::bounceArp}},
        {"bounce", {}, {}},
        {"script", {}, {}},
        {"input", {}, {}},
        {"nothing matches this", {}, {}},
        {"SEQ", {"Generate"}, {T::noteSequencer, T::ccSequencer}},
        {"arp", {"Notes"}, {T::arp}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        const auto sections = chainsToolPickerVisibleSections(c.search);
        // Compared for the empty lists as well, so "script" and "input" must give no sections at
        // all.
        EXPECT_EQ(names(sections), c.sections);
        EXPECT_EQ(everyKind(sections), c.kinds);
    }
    // Short fragments such as "e" and "in" match many names, which gives an excluded kind the best
    // chance to slip through. Only the ban is checked here, not what else is found.
    for (const char* search : {"", "in", "out", "key", "script", "input", "display", "counter", "ball", "host", "e"})
        for (T t : everyKind(chainsToolPickerVisibleSections(search))) EXPECT_FALSE(neverOffered.contains(t)) << search;
}

// Members are destroyed in reverse order, so the picker goes first, while the list its callback
// writes to and the analytics recorder still exist. The recorder is also in place before the
// picker is built. Keep the picker last.
struct PickerFixture : ::testing::Test {
    std::vector<T> chosen;
    qv::testing::ScopedRecordingAnalytics analytics;
    ChainsToolPickerView picker{[this](T t) { chosen.push_back(t); }};

    // Looks the tiles up afresh on each call. A change of the search text deletes the old ones, so
    // a returned pointer must not be kept across it.
    std::vector<QAbstractButton*> tiles() {
        std::vector<QAbstractButton*> out;
        for (auto* b : picker.findChildren<QAbstractButton*>())
            if (ui::accessibilityIdentifier(b).starts_with("chains_tool_picker_")) out.push_back(b);
        return out;
    }
    // The cast gives null if the field is not found or is no line edit. The search field shares
    // the tiles' identifier prefix, but as a line edit it is not picked up by tiles().
    QLineEdit* search() { return qobject_cast<QLineEdit*>(uit::find(&picker, "chains_tool_picker_search")); }
};

TEST_F(PickerFixture, TilesCarryIdsAndLabelsAndChooseWithoutEvents) {
    EXPECT_EQ(picker.size(), QSize(300, 380));
    picker.show();
    QApplication::processEvents();
    // The sum of the ten sections in the unfiltered list: 6 + 11 + 3 + 2 + 11 + 2 + 3 + 5 + 3 + 4.
    EXPECT_EQ(tiles().size(), 50u);
    auto* transpose = uit::find(&picker, "chains_tool_picker_Transpose");
    ASSERT_TRUE(transpose);
    EXPECT_EQ(transpose->accessibleName().toStdString(), "Add Transpose");
    auto* filter = uit::find(&picker, "chains_tool_picker_ChannelFilter");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->accessibleName().toStdString(), "Add " + std::string(displayName(T::channelFilter)));
    EXPECT_FALSE(uit::find(&picker, "chains_tool_picker_Script"));
    EXPECT_FALSE(uit::find(&picker, "chains_tool_picker_AUv3Host"));
    EXPECT_FALSE(uit::find(&picker, "chains_tool_picker_MidiIn"));

    // Showing the picker has already recorded an event, so the count is taken here and compared
    // after the click; a choice must add none.
    const auto before = analytics.events().size();
    uit::click(transpose);
    EXPECT_EQ(chosen, std::vector<T>{T::transpose});
    EXPECT_EQ(analytics.events().size(), before);
}

TEST_F(PickerFixture, SearchFiltersTilesAndReturnReportsTheTypedLength) {
    picker.show();
    QApplication::processEvents();
    // Typing letter by letter rebuilds the tiles at each key; the count that follows sees the
    // result of the last one.
    uit::typeText(search(), "ball");
    ASSERT_EQ(tiles().size(), 1u);
    EXPECT_EQ(ui::accessibilityIdentifier(tiles()[0]), "chains_tool_picker_BounceArp");
    EXPECT_EQ(picker.shownSections(), (std::vector<PaletteSection>{{"Generate", {T::bounceArp}}}));

    // Two spaces, three letters and one space make the 6 expected below, which shows that the
    // length is reported untrimmed.
    search()->setText(QStringLiteral("  arp "));
    uit::sendKey(search(), Qt::Key_Return);
    const auto events = analytics.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "chains_tool_picker_searched");
    EXPECT_EQ(events.back().properties, (UsageProperties{{"queryLength", "6"}}));
    // Return in the search field must not choose a tool, even when the search has narrowed the
    // list.
    EXPECT_TRUE(chosen.empty());

    // Filters again after Return was pressed, so reporting a search must leave the field and its
    // rebuilding in working order.
    search()->setText(QStringLiteral("arp"));
    QApplication::processEvents();
    ASSERT_EQ(tiles().size(), 1u);
    EXPECT_EQ(ui::accessibilityIdentifier(tiles()[0]), "chains_tool_picker_Arp");
}

// Renders the picker in its popover for the full list and for one narrow search; the grab must not
// come back empty.
TEST(ChainsToolPicker, GrabsInItsPopover) {
    for (const char* search : {"", "arp"}) {
        qv::testing::ChainsPopoverHost host([] { return std::make_unique<ChainsToolPickerView>([](ToolType) {}); });
        auto* field = qobject_cast<QLineEdit*>(uit::find(host.content(), "chains_tool_picker_search"));
        ASSERT_TRUE(field);
        field->setText(QString::fromUtf8(search));
        QApplication::processEvents();
        EXPECT_FALSE(host.grab(std::string("chains_tool_picker_") + (*search ? search : "empty")).empty());
        // Only the unfiltered list is scrolled through; the single result of "arp" is covered by
        // the first grab.
        if (*search) continue;
        // The rest of the tiles, a screen further down each time.
        auto* bar = host.content()->findChild<QScrollArea*>()->verticalScrollBar();
        for (int page = 1; page <= 3; ++page) {
            // Asks for 320, 640 and 960 in turn, capped at the end of the list, so a shorter list
            // repeats its last page instead of failing.
            bar->setValue(std::min(bar->maximum(), page * 320));
            QApplication::processEvents();
            host.grab("chains_tool_picker_empty_page" + std::to_string(page));
        }
    }
}

// Nothing here focuses the field: the picker's own show handling has to do it.
TEST(ChainsToolPicker, TypingGoesToTheSearchAsSoonAsItOpens) {
    qv::testing::ChainsPopoverHost host([] { return std::make_unique<ChainsToolPickerView>([](ToolType) {}); });
    auto* field = qobject_cast<QLineEdit*>(uit::find(host.content(), "chains_tool_picker_search"));
    ASSERT_TRUE(field);
    // The window system activates a window in its own time, so focus is awaited for up to five
    // seconds. The assertion stops the test before keys are sent to a null focus widget.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000));
    // Keys go where the keyboard is, as a person's typing does.
    QTest::keyClicks(QApplication::focusWidget(), "arp");
    EXPECT_EQ(field->text().toStdString(), "arp");
    auto* picker = qobject_cast<ChainsToolPickerView*>(host.content());
    ASSERT_TRUE(picker);
    // Checks that the typed keys went through the filter too, and not just into the field.
    EXPECT_EQ(picker->shownSections(), (std::vector<PaletteSection>{{"Notes", {T::arp}}}));
}

TEST_F(PickerFixture, EveryShowingIsReportedAndHoverFollowsThePointer) {
    // Counts over the whole recording, so the expected numbers are totals since the fixture was
    // made. It also checks that the event carries no properties.
    auto opened = [&] {
        int n = 0;
        for (const auto& e : analytics.events())
            if (e.name == "chains_tool_picker_opened") {
                EXPECT_TRUE(e.properties.empty());
                ++n;
            }
        return n;
    };
    EXPECT_EQ(opened(), 0);
    // Both showings are counted though no events are processed between them, because show()
    // delivers its show event directly.
    picker.show();
    picker.hide();
    picker.show();
    QApplication::processEvents();
    EXPECT_EQ(opened(), 2);

    auto* chord = uit::find(&picker, "chains_tool_picker_Chord");
    ASSERT_TRUE(chord);
    // Sends the enter and leave events straight to the tile, so the result does not depend on
    // where the real pointer is. Delivery is synchronous, and the picker's state can be read right
    // after.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(chord, &enter);
    EXPECT_EQ(picker.hoveredType(), T::chord);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chord, &leave);
    EXPECT_EQ(picker.hoveredType(), std::nullopt);
    EXPECT_EQ(ChainsToolPickerView::visibleSections(""), chainsToolPickerVisibleSections(""));
}

}  // namespace
}  // namespace qv
