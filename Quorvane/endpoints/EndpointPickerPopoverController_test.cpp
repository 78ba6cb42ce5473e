/*
 * Tests the popover's frame, the order and marks of its pieces, and what picks and port edits
 * report. The tests open real controllers over the fixture's devices and ports, press widgets or
 * call the controller directly, and then look at the document's children and at the recorded
 * reports and closes. Calling makeSetUp first gives a test a live model to list; the last but one
 * test leaves it out on purpose. Rebuilding replaces the row widgets, so tests look them up again
 * after each edit.
 */
#include "Quorvane/endpoints/EndpointPickerPopoverController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "Quorvane/endpoints/EndpointChoiceRowView.h"
#include "Quorvane/endpoints/EndpointFooterButton.h"
#include "Quorvane/endpoints/EndpointSectionHeaderView.h"
#include "Quorvane/endpoints/EndpointVirtualRowView.h"
#include "Quorvane/endpoints/FlippedContainerView.h"
#include "Quorvane/endpoints/testing/EndpointPickerFixture.h"
#include "Quorvane/endpoints/testing/ReadableText.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using Mode = EndpointPickerMode;

// A controller of the mode over the fixture's model, with what it reported.
class EndpointPickerPopover : public testing::EndpointPickerFixture {
protected:
    // Opens a controller whose callbacks record into the fixture. All controllers of one test
    // share reported and closes, so the counts add up across them. onClose is set only after
    // construction, as an opener would do.
    std::unique_ptr<EndpointPickerPopoverController> open(Mode mode,
                                                          std::optional<SelectionResult> selection = std::nullopt) {
        auto c = std::make_unique<EndpointPickerPopoverController>(
            mode, std::move(selection), [this](const SelectionResult& r) { reported.push_back(r); });
        c->onClose = [this] { ++closes; };
        return c;
    }
    // The document's pieces, top to bottom.
    static std::vector<QWidget*> pieces(const EndpointPickerPopoverController& c) {
        // Uses isHidden and not isVisible: a child counts as visible only once its window is
        // shown, and most tests inspect the popover without showing it.
        std::vector<QWidget*> out;
        for (QWidget* w : c.documentView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!w->isHidden()) out.push_back(w);
        // findChildren gives the order in which children were added; sorting by y checks where the
        // pieces really lie.
        std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return out;
    }
    // "header TITLE" or the row's id.
    static std::string describe(QWidget* w) {
        if (auto* h = qobject_cast<EndpointSectionHeaderView*>(w))
            return "header " + h->titleLabel()->text().toStdString();
        if (auto* r = qobject_cast<EndpointChoiceRowView*>(w)) return r->row().id;
        if (auto* v = qobject_cast<EndpointVirtualRowView*>(w)) return v->row().id;
        // Pieces that are not headers or rows, such as the placeholder, go by their object name.
        return w->objectName().toStdString();
    }
    // Finds the row view of type T with this ID, or null if it is absent or of another type. The
    // pointer is good only until the next rebuild, after which the view is detached and waits for
    // deletion.
    template <typename T>
    static T* piece(const EndpointPickerPopoverController& c, const std::string& rowID) {
        for (QWidget* w : pieces(c))
            if (auto* t = qobject_cast<T*>(w); t && t->row().id == rowID) return t;
        return nullptr;
    }
    // Gives the output picker something for each of its three sections. The source shares ID 5
    // with a destination, so a list that mixed up the directions would show. The rescan comes
    // last, when all devices and ports exist.
    void populate() {
        device(midi::EndpointKind::destination, "Synth", 5, "Acme");
        device(midi::EndpointKind::destination, "IAC Driver Bus 1", 6, "Apple");
        device(midi::EndpointKind::source, "Keys", 5, "");
        ports->createOutput();
        ports->createOutput("Rig");
        manager->rescan();
    }

    std::vector<SelectionResult> reported;
    int closes = 0;
};

TEST_F(EndpointPickerPopover, TheFrameIsTitleSeparatorScrollSeparatorAndFooter) {
    makeSetUp();
    auto input = open(Mode::input);
    auto output = open(Mode::output);
    // Both directions have the same frame; only the title text, checked after the loop, differs.
    for (auto* c : {input.get(), output.get()}) {
        c->adjustSize();
        EXPECT_EQ(c->height(), 420);
        EXPECT_EQ(c->width(), 360);
        EXPECT_EQ(c->titleHeader()->height(), 44);
        EXPECT_EQ(c->scrollView()->height(), 334);
        EXPECT_EQ(c->footer()->height(), 40);
        EXPECT_EQ(c->footer()->title(), "Disconnect");
        EXPECT_EQ(c->footer()->iconName(), "xmark.circle");
        EXPECT_EQ(c->scrollView()->widget(), c->documentView());
    }
    EXPECT_EQ(input->titleHeader()->findChild<QLabel*>("title")->text(), "Select MIDI Source");
    EXPECT_EQ(output->titleHeader()->findChild<QLabel*>("title")->text(), "Select MIDI Destination");
}

TEST_F(EndpointPickerPopover, ListsSectionsInOrderAndMarksTheChoiceByKind) {
    makeSetUp();
    populate();
    // The ID of the second virtual output, "Rig", which the second half of the test uses as the
    // choice.
    const auto bus = ports->outputs()[1]->uniqueID();
    auto c = open(Mode::output, EndpointSelection::Endpoint{5, "Synth"});
    const auto all = pieces(*c);
    std::vector<std::string> names;
    double y = 0;
    // y is the running sum of the heights, so a gap or an overlap between two pieces fails at the
    // piece where it starts.
    for (QWidget* w : all) {
        names.push_back(describe(w));
        EXPECT_EQ(w->y(), y) << names.back();
        EXPECT_EQ(w->width(), 360);
        y += w->height();
    }
    const std::string p0 = "vout-" + std::to_string(ports->outputs()[0]->uniqueID());
    const std::string p1 = "vout-" + std::to_string(bus);
    // The source with ID 5 is missing because this picker lists destinations, and the IAC bus
    // stands in its own section instead of among the devices.
    EXPECT_EQ(names, (std::vector<std::string>{"header DEVICES & APPS", "dst-5", "header VIRTUAL OUTPUTS", p0, p1,
                                               "header IAC BUSES", "dst-6"}));
    // The pieces and the 8 pixels below them fit into 334, so the document keeps its smallest
    // height.
    EXPECT_EQ(c->documentView()->height(), 334);
    // The subtitle, the count, "None" and the empty list's text read on the dark fill.
    c->show();
    EXPECT_EQ(testing::unreadableLabels(*c), std::vector<std::string>{});
    EXPECT_TRUE(piece<EndpointChoiceRowView>(*c, "dst-5")->isSelected());
    EXPECT_FALSE(piece<EndpointChoiceRowView>(*c, "dst-6")->isSelected());
    EXPECT_EQ(piece<EndpointChoiceRowView>(*c, "dst-6")->height(), 42) << "a bus has its subtitle";
    EXPECT_EQ(*piece<EndpointChoiceRowView>(*c, "dst-6")->row().subtitle, "Route MIDI between apps");
    // The chosen endpoint must not mark a virtual port, whatever IDs the ports were given.
    for (QWidget* w : all) {
        if (auto* v = qobject_cast<EndpointVirtualRowView*>(w)) {
            EXPECT_FALSE(v->isSelected());
        }
    }

    // A virtual choice marks only its port.
    auto same = open(Mode::output, EndpointSelection::Virtual{bus, "Rig"});
    EXPECT_TRUE(piece<EndpointVirtualRowView>(*same, "vout-" + std::to_string(bus))->isSelected());
    EXPECT_FALSE(piece<EndpointChoiceRowView>(*same, "dst-5")->isSelected());
}

TEST_F(EndpointPickerPopover, ChoosingReportsAndClosesAndDisconnectReportsWithNothingChosen) {
    makeSetUp();
    populate();
    auto c = open(Mode::output);
    // A press without a release is enough, because rows act on mouse-down.
    QTest::mousePress(piece<EndpointChoiceRowView>(*c, "dst-6"), Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], SelectionResult(EndpointSelection::Endpoint{6, "IAC Driver Bus 1"}))
        << "an IAC bus is an endpoint";
    EXPECT_EQ(closes, 1);
    // Compares an optional with a value, so this also fails if no choice was stored.
    EXPECT_EQ(c->selection(), reported[0]);

    // A second controller, opened without a choice. Its report is the second entry because the
    // first controller has already recorded one.
    auto none = open(Mode::input);
    QTest::mousePress(none->footer(), Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1], SelectionResult(EndpointSelection::Disconnect{}));
    EXPECT_EQ(closes, 2);
}

TEST_F(EndpointPickerPopover, AddingDeletingAndRenamingPortsKeepThePopoverOpen) {
    makeSetUp();
    ports->createInput("One");
    ports->createInput("Two");
    manager->rescan();
    const auto chosen = ports->inputs()[0]->uniqueID();
    auto c = open(Mode::input, EndpointSelection::Virtual{chosen, "One"});

    // No device is registered in this test, so there is no devices section and the virtual header
    // comes first.
    auto* header = qobject_cast<EndpointSectionHeaderView*>(pieces(*c)[0]);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->addButton(), nullptr);
    // Runs addVirtualPort and with it a rebuild, so from here on this header is no longer a piece
    // of the popover.
    header->addPressed();
    ASSERT_EQ(ports->inputs().size(), 3u);
    EXPECT_EQ(ports->inputs()[2]->name(), "Virtual Input 3");
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(closes, 0);
    const std::string third = "vin-" + std::to_string(ports->inputs()[2]->uniqueID());
    ASSERT_NE(piece<EndpointVirtualRowView>(*c, third), nullptr) << "the list was rebuilt";

    // Renaming keeps the mark, which goes by unique ID.
    c->renameVirtualPort(piece<EndpointVirtualRowView>(*c, "vin-" + std::to_string(chosen))->row(), "First");
    EXPECT_EQ(ports->inputs()[0]->name(), "First");
    EXPECT_TRUE(piece<EndpointVirtualRowView>(*c, "vin-" + std::to_string(chosen))->isSelected());
    EXPECT_TRUE(reported.empty());

    // Deleting another port reports nothing; deleting the chosen one reports disconnect once.
    c->deleteVirtualPort(piece<EndpointVirtualRowView>(*c, third)->row());
    EXPECT_EQ(ports->inputs().size(), 2u);
    EXPECT_TRUE(reported.empty());
    // A copy, because the row is used again below, when its port and its view are gone.
    const EndpointRowModel chosenRow = piece<EndpointVirtualRowView>(*c, "vin-" + std::to_string(chosen))->row();
    c->deleteVirtualPort(chosenRow);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], SelectionResult(EndpointSelection::Disconnect{}));
    EXPECT_FALSE(c->selection());
    // A port already gone still clears nothing more and reports nothing.
    c->deleteVirtualPort(chosenRow);
    // The port is not found and selection_ is already empty, so neither the removal nor the report
    // happens again.
    EXPECT_EQ(reported.size(), 1u);
    // Covers the whole test: add, rename and delete all leave the popover open.
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(ports->inputs().size(), 1u);
}

TEST_F(EndpointPickerPopover, WithoutALiveModelOnlyTheEmptyVirtualSectionShowsAndActionsDoNothing) {
    ASSERT_FALSE(ActivityViewModel::current());
    // Registered but not listed, since the rows come from the model and there is none.
    device(midi::EndpointKind::source, "Keys", 5);
    auto c = open(Mode::input, EndpointSelection::Virtual{3, "Gone"});
    const auto all = pieces(*c);
    // The virtual section with its header and "None" is there even without ports, followed by the
    // empty state.
    ASSERT_EQ(all.size(), 3u);
    auto* header = qobject_cast<EndpointSectionHeaderView*>(all[0]);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->badgeLabel()->text(), "0");
    EXPECT_EQ(header->height(), 44);
    EXPECT_EQ(all[1]->findChild<QLabel*>("placeholder")->text(), "None");
    EXPECT_EQ(all[2]->findChild<QLabel*>("empty-state")->text(), "No MIDI sources detected");
    // The header takes 44 of these, which leaves 124 for the placeholder and the empty state
    // together. That is far below 334, hence the document height checked next.
    EXPECT_EQ(all[2]->y() + all[2]->height(), 168);
    EXPECT_EQ(c->documentView()->height(), 334);
    c->show();
    EXPECT_EQ(testing::unreadableLabels(*c), std::vector<std::string>{});  // "None" and the empty text

    header->addPressed();
    // Built by hand, as the list has no row to take it from. Its ID 3 equals that of the choice,
    // so a delete that got past the model check would clear the choice and fail below.
    const EndpointRowModel row{"vin-3", "Gone", std::nullopt, EndpointRowKind::virtualPort(3)};
    c->renameVirtualPort(row, "X");
    c->deleteVirtualPort(row);
    EXPECT_TRUE(ports->inputs().empty());
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(c->selection()) << "without a model a delete does nothing at all";
}

TEST_F(EndpointPickerPopover, GrabOfDevicesPortsAndBuses) {
    makeSetUp();
    populate();
    device(midi::EndpointKind::destination, "Drum Machine", 9);
    auto c = open(Mode::output, EndpointSelection::Endpoint{5, "Synth"});
    c->show();
    // Checks only that a picture was produced; its pixels are not compared with anything.
    EXPECT_FALSE(ui::testing::grabPng(c.get(), "endpoint_picker_popover", artifacts()).empty());
}

}  // namespace
}  // namespace qv
