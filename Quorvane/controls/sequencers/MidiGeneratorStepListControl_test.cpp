// The generator's step list and its "+ Add" row: what a redraw makes, how the
// list scrolls and reports a click or an accessibility selection, and the add
// menu's kinds, place and lifetime.
#include "Quorvane/controls/sequencers/MidiGeneratorStepListControl.h"

#include <gtest/gtest.h>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/sequencers/MidiGeneratorAddStepControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv {
namespace {

using List = MidiGeneratorStepListControl;

// Builds rows with fresh ids, makes the list over them and lays it out 220 wide, so the frames
// expected below are for that width. The selection callback captures this, so a fixture has to
// stay where it was built and is not to be copied or moved.
struct ListFixture {
    explicit ListFixture(std::size_t count, std::optional<std::size_t> selected = std::nullopt) {
        for (std::size_t i = 0; i < count; ++i)
            rows.push_back({UUID::random(), std::to_string(i + 1), "Note", "1", "C4 v100", "500ms"});
        // The selected index becomes a row id here, because the list is told its selection by id.
        // An index past the end throws from at() instead of leaving the test without a selection.
        list = List::make(rows, selected ? std::optional<UUID>(rows.at(*selected).id) : std::nullopt,
                          [this](const UUID& id) { picked.push_back(id); });
        list->layout(0, 220);
    }
    // Gathers the text layers in drawing order. The five header texts come first, so the first
    // visible row's number is at index 5.
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& l : list->layer()->sublayers())
            if (const auto* t = dynamic_cast<const ui::TextLayer*>(l.get())) all.push_back(t->string());
        return all;
    }
    // Returns the first layer with the name, or null, so a test can also assert that a part was
    // not drawn.
    const ui::Layer* named(const std::string& name) const {
        for (const auto& l : list->layer()->sublayers())
            if (l->name() == name) return l.get();
        return nullptr;
    }
    std::vector<const ui::Layer*> rowLayers() const {
        std::vector<const ui::Layer*> found;
        for (const auto& l : list->layer()->sublayers())
            if (l->name() == "row") found.push_back(l.get());
        return found;
    }
    // Gives an index only when exactly one selection was reported. A missing callback and a
    // doubled one both come out as nullopt, so a test clears picked before it checks the next
    // selection.
    std::optional<std::size_t> pickedIndex() const {
        if (picked.size() != 1) return std::nullopt;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == picked[0]) return i;
        return std::nullopt;
    }

    std::vector<List::Row> rows;
    std::shared_ptr<List> list;
    std::vector<UUID> picked;
};

TEST(MidiGeneratorStepList, GeometryAndColumns) {
    EXPECT_EQ(List::listFrame(220), (ui::Rect{{8, 2}, {204, 112}}));
    // The frame is the width less 8 on both sides: 220 gives 204, while 10 would give -6 and is
    // held at 0.
    EXPECT_EQ(List::listFrame(10), (ui::Rect{{8, 2}, {0, 112}}));
    const auto narrow = List::columnFrames(List::listFrame(220));
    // The columns start 8 inside the list frame and follow each other without gaps. The four fixed
    // ones take 24 + 72 + 32 + 58 = 186. At 220 that would leave the data column 220 - 16 - 20 -
    // 186 = -2, so it falls back to 60.
    const double xs[5] = {16, 40, 112, 144, 204};
    const double ws[5] = {24, 72, 32, 60, 58};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(narrow[c].minX(), xs[c]) << c;
        EXPECT_EQ(narrow[c].size.width, ws[c]) << c;
    }
    // Wide lists give the width to the data column: 400 - 16 - 20 - 186.
    EXPECT_EQ(List::columnFrames(List::listFrame(400))[3].size.width, 178);
    ListFixture f(1);
    EXPECT_EQ(f.list->height(), 116);
    EXPECT_EQ(f.list->layer()->frame(), (ui::Rect{{0, 0}, {220, 116}}));
    // At 220 the last column runs from 204 to 262, past the right edge of the layer, so the layer
    // has to clip its contents.
    EXPECT_TRUE(f.list->layer()->masksToBounds());
}

TEST(MidiGeneratorStepList, NoRowsShowsOnlyTheBackgroundAndNoStepsAndSelectsNothing) {
    ListFixture f(0);
    const auto& layers = f.list->layer()->sublayers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]->frame(), List::listFrame(220));
    EXPECT_EQ(layers[0]->backgroundColor(), ui::Color::white(0.045));
    EXPECT_EQ(layers[0]->borderWidth(), 0.5);
    EXPECT_EQ(layers[0]->cornerRadius(), 5);
    EXPECT_EQ(f.texts(), std::vector<std::string>{"No steps"});
    // The text is centred in the list frame: the frame's middle is 2 + 112 / 2 = 58, and so is 50
    // + 16 / 2.
    EXPECT_EQ(layers[1]->frame(), (ui::Rect{{16, 50}, {188, 16}}));
    // An empty list still reports the wheel and the press as handled, though neither changes
    // anything.
    EXPECT_TRUE(f.list->scrollWheel(0, -3, false));
    EXPECT_TRUE(f.list->press({50, 40}));
    EXPECT_TRUE(f.picked.empty());
    EXPECT_TRUE(f.list->accessibilityTextItems().empty());
}

TEST(MidiGeneratorStepList, FourRowsNeedNoScrollbarAndDoNotScroll) {
    ListFixture f(4);
    // A visible row makes six layers, its own and one per column, so four rows give 31 layers in
    // all. A scrollbar would add two more.
    EXPECT_EQ(f.list->layer()->sublayers().size(), 1u + 1 + 5 + 4 * 6);
    EXPECT_FALSE(f.named("scrollTrack"));
    EXPECT_TRUE(f.list->scrollWheel(0, -5, false));
    EXPECT_EQ(f.list->scrollOffset(), 0);
    EXPECT_EQ(f.texts().at(0), "#");
}

// Four rows are visible at once, so ten rows leave 10 - 4 = 6 as the largest offset. The thumb has
// the visible share of the track: 84 * 4 / 10 = 33.6.
TEST(MidiGeneratorStepList, TenRowsScrollBetweenZeroAndSixWithAThumbThatMeetsTheTrackEnd) {
    ListFixture f(10);
    EXPECT_EQ(f.list->layer()->sublayers().size(), 33u);  // the most a redraw makes
    const auto* track = f.named("scrollTrack");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->frame(), (ui::Rect{{206, 28}, {3, 84}}));
    EXPECT_EQ(track->borderWidth(), 0);
    EXPECT_NEAR(f.named("scrollThumb")->frame().size.height, 33.6, 1e-9);
    EXPECT_NEAR(f.named("scrollThumb")->frame().minY(), 28, 1e-9);

    struct Scroll {
        bool precise;
        double deltaY;
        double offsetAfter;
    };
    // From offset 3.
    const std::vector<Scroll> scrolls = {{false, 1.0, 2}, {false, -2.0, 5}, {false, 0.4, 3}, {true, -10, 3},
                                         {true, -11, 4},  {true, 11, 2},    {false, -50, 6}, {false, 50, 0}};
    for (const auto& s : scrolls) {
        // A new list for each case makes the expected offsets independent of the order of the
        // table.
        ListFixture g(10);
        g.list->scroll(false, 0, -3);
        ASSERT_EQ(g.list->scrollOffset(), 3);
        EXPECT_TRUE(g.list->scrollWheel(7, s.deltaY, s.precise));
        EXPECT_EQ(g.list->scrollOffset(), s.offsetAfter) << s.deltaY << (s.precise ? " precise" : " wheel");
    }

    f.list->scroll(false, 0, -100);
    EXPECT_EQ(f.list->scrollOffset(), 6);
    // The thumb and track are looked up again after the scroll instead of going through the
    // pointer taken earlier, since a redraw may have replaced the layers.
    const ui::Rect thumb = f.named("scrollThumb")->frame();
    EXPECT_NEAR(thumb.maxY(), f.named("scrollTrack")->frame().maxY(), 1e-9);
    EXPECT_EQ(f.texts().at(5), "7");  // the first visible row's number
    // A delta that is not a number must not reach the offset, where it would spoil later
    // arithmetic. The event still counts as handled.
    EXPECT_TRUE(f.list->scrollWheel(0, std::nan(""), true));
    EXPECT_EQ(f.list->scrollOffset(), 6);
}

TEST(MidiGeneratorStepList, APressSelectsTheRowUnderItCountingTheOffset) {
    ListFixture f(10);
    f.list->scroll(false, 0, -2);
    // With offset 2 the topmost visible row is index 2, so a press near the top of the rows
    // reports 2 and not 0.
    EXPECT_TRUE(f.list->press({100, 30}));
    EXPECT_EQ(f.pickedIndex(), 2u);
    f.picked.clear();
    // This press lands on the header. It is handled but selects nothing, which the next check
    // proves as well, because pickedIndex would be empty after two selections.
    EXPECT_TRUE(f.list->press({100, 20}));
    // Rows are counted from y 24: (112 - 24) / 22 = 4, and the offset of 2 makes it index 6.
    EXPECT_TRUE(f.list->mouseDown({100, 112}, {}));  // below the fourth visible row: index 6
    EXPECT_EQ(f.pickedIndex(), 6u);

    ListFixture few(2);
    // This is the place of a fourth row, index 3, which a list of two rows does not have.
    EXPECT_TRUE(few.list->press({100, 24 + 22 * 3}));
    EXPECT_TRUE(few.picked.empty());
}

TEST(MidiGeneratorStepList, TheSelectedRowIsDrawnInAccentColoursOnlyWhileVisible) {
    ListFixture f(10, 1);
    const auto rows = f.rowLayers();
    ASSERT_EQ(rows.size(), 4u);
    const ui::Color accent = ui::Theme::accent();
    EXPECT_EQ(rows[1]->backgroundColor(), accent.withAlpha(0.18));
    EXPECT_EQ(rows[1]->borderColor(), accent.withAlpha(0.4));
    EXPECT_EQ(rows[1]->borderWidth(), 0.5);
    EXPECT_EQ(rows[1]->frame(), (ui::Rect{{10, 48}, {200, 22}}));
    EXPECT_EQ(rows[0]->backgroundColor(), ui::Color::clear());
    EXPECT_EQ(rows[0]->borderWidth(), 0);
    // The selected row's texts are semibold in the primary colour.
    const auto& layers = f.list->layer()->sublayers();
    // Finds where the row layer sits among the sublayers; its texts follow directly, the number
    // first. The search has no end check, so it depends on rows[1] coming from this same drawing,
    // with no redraw in between.
    std::size_t at = 0;
    while (layers[at].get() != rows[1]) ++at;
    const auto* cell = dynamic_cast<const ui::TextLayer*>(layers[at + 1].get());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->string(), "2");
    EXPECT_EQ(cell->foregroundColor(), NodeControlPalette::shared().primaryText);
    EXPECT_EQ(cell->font().weight, ui::FontWeight::semibold);

    // Offset 5 shows indices 5 to 8. The selected index 1 is out of view, so no visible row may
    // carry the accent.
    f.list->scroll(false, 0, -5);
    for (const auto* row : f.rowLayers()) EXPECT_EQ(row->backgroundColor(), ui::Color::clear());
}

// Only the four visible rows are listed, but the identifiers carry the index in the whole list.
// After scrolling by one, the first item is therefore row 1.
TEST(MidiGeneratorStepList, AccessibilityNamesVisibleRowsAndSelectsAnyRowByIndex) {
    ListFixture f(5);
    const auto texts = f.list->accessibilityTextItems();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].identifier, "midi-generator-step-row-0");
    EXPECT_EQ(texts[0].value, "1 Note Ch 1 C4 v100 500ms");
    EXPECT_EQ(texts[3].frame, (ui::Rect{{10, 92}, {200, 22}}));
    const auto actions = f.list->accessibilityActionItems();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[2].identifier, "midi-generator-select-step-2");
    EXPECT_EQ(actions[2].label, "Select MIDI Generator step 3");
    f.list->scroll(false, 0, -1);
    EXPECT_EQ(f.list->accessibilityTextItems()[0].identifier, "midi-generator-step-row-1");

    // Five rows make 4 the last valid index. The others fail for having no number, a negative one,
    // one too large for an integer, or no full prefix, and none of them may reach the callback.
    for (const char* bad :
         {"midi-generator-select-step-5", "midi-generator-select-step-x", "midi-generator-select-step--1",
          "midi-generator-select-step-", "select-step-1", "midi-generator-select-step-99999999999999999999"})
        EXPECT_FALSE(f.list->performAccessibilityAction(bad)) << bad;
    EXPECT_TRUE(f.picked.empty());
    EXPECT_TRUE(f.list->performAccessibilityAction("midi-generator-select-step-0"));
    EXPECT_EQ(f.pickedIndex(), 0u);  // scrolled away, still selectable
    f.picked.clear();
    // Every occurrence of the prefix goes before the number is read.
    EXPECT_TRUE(f.list->performAccessibilityAction("midi-generator-select-step-midi-generator-select-step-3"));
    EXPECT_EQ(f.pickedIndex(), 3u);
    f.picked.clear();
    // A leading plus sign is accepted as part of the number, unlike the minus sign above.
    EXPECT_TRUE(f.list->performAccessibilityAction("midi-generator-select-step-+4"));
    EXPECT_EQ(f.pickedIndex(), 4u);
}

struct AddFixture {
    AddFixture() {
        add = MidiGeneratorAddStepControl::make([this](std::uint8_t status) { added.push_back(status); });
    }
    std::shared_ptr<MidiGeneratorAddStepControl> add;
    // Holds the reported status bytes as int, so they compare with plain numbers such as 224.
    std::vector<int> added;
};

TEST(MidiGeneratorAddStep, TheMenuOffersSixKindsBelowTheRowAndReportsTheStatusByte) {
    AddFixture f;
    testing::NodeControlTestHost view(220);
    view.setControls({f.add});
    EXPECT_EQ(f.add->height(), 28);
    EXPECT_EQ(f.add->button()->options().title, "+ Add");
    EXPECT_EQ(f.add->button()->options().accent, ui::Theme::systemBlue());
    EXPECT_EQ(f.add->layer()->sublayers().size(), 1u);

    // The choice has to be scripted before the press, because the menu opens and is answered while
    // the press is being handled.
    view.presenter().chooseInNextPopUp("Pitch Bend");
    EXPECT_TRUE(view.press(*f.add, {100, 14}));
    EXPECT_EQ(f.added, std::vector<int>{224});
    const auto& menu = view.presenter().lastPopUp();
    ASSERT_TRUE(menu);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : menu->items()) items.emplace_back(item.title, item.id);
    // An item's id is its status byte in decimal, for example 224 for 0xE0, and this is what comes
    // back through the callback. Aftertouch, 208, is not among the kinds offered here.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"Note On", "144"},
                                                                       {"Note Off", "128"},
                                                                       {"CC", "176"},
                                                                       {"Program", "192"},
                                                                       {"Pitch Bend", "224"},
                                                                       {"SysEx", "240"}}));
    // The menu opens at the row's lower edge, 28 down and 8 in, whatever point was pressed. The
    // presenter works in global coordinates, so the expected corner is mapped through the view.
    const ui::Point corner = view.widgetPoint(*f.add, {8, 28});
    const QPointF global = view.mapToGlobal(QPointF(corner.x, corner.y));
    EXPECT_EQ(view.presenter().lastPopUpLocation(), (ui::Point{global.x(), global.y()}));

    // Outside the button: no menu.
    const int shown = view.presenter().popUpCount();
    // The row is 28 high, so y 40 is below it. The click is left unhandled and the count of menus
    // stays the same.
    EXPECT_FALSE(f.add->mouseDown({100, 40}, {}));
    EXPECT_EQ(view.presenter().popUpCount(), shown);
}

// The control is laid out but not placed in a host, so there is nothing to open a menu on and
// showTypeMenu reports false. The accessibility action needs no menu and adds a note-on, 144,
// directly.
TEST(MidiGeneratorAddStep, WithoutAViewThereIsNoMenuAndAccessibilityAddsANoteOn) {
    AddFixture f;
    f.add->layout(0, 220);
    EXPECT_FALSE(f.add->showTypeMenu({100, 14}));
    const auto actions = f.add->accessibilityActionItems();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].identifier, "midi-generator-add-step");
    EXPECT_EQ(actions[0].label, "Add MIDI Generator step");
    EXPECT_EQ(actions[0].frame, (ui::Rect{{0, 0}, {220, 28}}));
    EXPECT_FALSE(f.add->performAccessibilityAction("button-add"));
    EXPECT_TRUE(f.add->performAccessibilityAction("midi-generator-add-step"));
    EXPECT_EQ(f.added, std::vector<int>{144});
    EXPECT_TRUE(f.add->accessibilityTextItems().empty());
}

// The menu may outlive the control that made it. If its handler kept the control alive, the second
// choice would raise calls to 2; instead perform still returns true and the callback is not run.
TEST(MidiGeneratorAddStep, AChoiceAfterTheRowWentCallsNothing) {
    int calls = 0;
    auto add = MidiGeneratorAddStepControl::make([&calls](std::uint8_t) { ++calls; });
    const auto menu = add->makeTypeMenu();
    EXPECT_TRUE(menu->perform("176"));
    EXPECT_EQ(calls, 1);
    add.reset();
    EXPECT_TRUE(menu->perform("176"));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qv
