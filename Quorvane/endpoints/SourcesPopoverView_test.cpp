/*
 * Drives the popover by clicking its real widgets over a model from the session fixture, then
 * compares what the columns show with what reached the model, the ports and the usage events. A
 * test plugs its endpoints first and then builds the view, usually through open(). Changes to the
 * lists made after that reach the rows only by a refresh, so the tests run settle() or
 * view->refresh() before they look a new row up. A virtual output also needs manager->rescan()
 * first, because it counts as a source only once a scan has found it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "Quorvane/endpoints/SourcesPopoverView.h"
#include "Quorvane/endpoints/VirtualPortRow.h"
#include "Quorvane/endpoints/testing/ReadableText.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using midi::EndpointKind;

// A driver relay that is not there.
class AbsentRelay final : public MIDIGatewayInterceptor {
public:
    void setOnMessages(BatchHandler) override {}
    void start() override {}
    void stop() override {}
    void tapDestination(const MIDIDestinationInfo&) override {}
    void untapDestination(const MIDIDestinationInfo&) override {}
    // The one answer that matters to these tests: with false here and no virtual output, the
    // popover leaves its listen column out.
    bool isAvailable() const override { return false; }
};

class SourcesPopover : public testing::RootSessionFixture {
protected:
    // Replaces only the interceptor factory and puts the other runtime settings back as they were.
    // The tests that use it call it before open(), so the factory is in place when the tab is
    // created.
    void withoutRelay() {
        auto settings = ActivityTabRuntime::settings();
        settings.gateway.interceptorFactory = [] { return std::make_shared<AbsentRelay>(); };
        ActivityTabRuntime::setSettings(std::move(settings));
    }
    // A set-up model with an activity tab selected.
    void open() {
        makeSetUp();
        model->createActivityTab(true);
        view = std::make_unique<SourcesPopoverView>(*model);
        view->show();
    }
    // The popover queues its refresh instead of running it inside the change, so the event loop
    // has to turn before rows are read. The second pass picks up work queued while the first one
    // ran.
    void settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Flattens each event to "key=value " pairs, so expected strings must keep the trailing space,
    // as in "enabled=false source=Keys ". A property that holds no text prints as "?" instead of
    // being dereferenced.
    std::vector<std::string> namesOf(const std::string& event) const {
        std::vector<std::string> out;
        for (const auto& e : eventsNamed(event)) {
            std::string line;
            for (const auto& [k, v] : e.properties) line += k + "=" + (v.text() ? *v.text() : std::string("?")) + " ";
            out.push_back(line);
        }
        return out;
    }
    // Finds a part of a row by the object name VirtualPortRow's constructor gave it. The result is
    // null when the name or the type does not match, so a renamed part must be renamed here too.
    template <typename W>
    static W* in(QWidget* row, const char* name) {
        return row->findChild<W*>(name);
    }

    // Being a member of the derived fixture, the view is destroyed before the base's own members;
    // it holds the model by reference.
    std::unique_ptr<SourcesPopoverView> view;
};

TEST_F(SourcesPopover, TheListenColumnShowsWithTheRelayOrTheFirstVirtualOutput) {
    withoutRelay();
    plug(EndpointKind::source, "Keys", 7101);
    plug(EndpointKind::source, "Maniac", 7102);
    plug(EndpointKind::source, "A Synthesizer Whose Maker Likes Long Names Very Much", 7103);
    plug(EndpointKind::destination, "Synth", 7201);
    open();
    settle();
    // A long name is cut inside the column.
    auto* longName = view->sourceToggle(7103);
    // The toggle's right edge, mapped into the popover's coordinates, may not pass the popover's
    // own width.
    EXPECT_LE(longName->mapTo(view.get(), QPoint(longName->width(), 0)).x(), view->width());
    EXPECT_EQ(view->width(), 320);
    EXPECT_EQ(view->height(), 360);
    EXPECT_FALSE(view->showsListenColumn());
    // "IAC Buses" shows although no such bus is plugged in: "Maniac" ends in the letters "iac",
    // and the match ignores case and position. "None" belongs to the empty Virtual Inputs section.
    EXPECT_EQ(view->shownReceiveItems(),
              (std::vector<std::string>{"Devices & Apps", "IAC Buses", "Virtual Inputs", "None"}));
    EXPECT_TRUE(view->sourceToggle(7102)->isVisibleTo(view.get()));  // "Maniac" holds the three letters
    EXPECT_FALSE(monitor::testing::grabDark(view.get(), "sources-popover-one-column").empty());

    const auto out = ports->createOutput();
    manager->rescan();
    settle();
    EXPECT_EQ(view->width(), 500);
    EXPECT_TRUE(view->showsListenColumn());
    // "Synth" is plugged in but not listed: without the relay the column is there for the virtual
    // output alone, and the destination sections stay out.
    EXPECT_EQ(view->shownListenItems(), (std::vector<std::string>{"Virtual Outputs"}));
    // The own output is a source, but listed only in its own section.
    EXPECT_FALSE(view->sourceToggle(out->uniqueID()));
    ASSERT_TRUE(view->virtualOutputToggle(out->id()));
    EXPECT_TRUE(view->virtualOutputToggle(out->id())->isEnabled());
}

TEST_F(SourcesPopover, WithTheRelayTheDestinationsShowAndTheOwnInputsStayInTheirSection) {
    plug(EndpointKind::destination, "Synth", 7201);
    plug(EndpointKind::destination, "IAC Bus 2", 7202);
    open();
    const auto in = ports->createInput("Pads");
    manager->rescan();
    settle();
    EXPECT_EQ(view->width(), 500);
    EXPECT_EQ(view->shownListenItems(),
              (std::vector<std::string>{"Devices & Apps", "IAC Buses", "Virtual Outputs", "None"}));
    // A virtual input appears to the system as a destination, so it has to be filtered out of the
    // listen column by its id.
    EXPECT_FALSE(view->destinationToggle(in->uniqueID()));
    // No source is plugged in, so the device and bus sections are left out, but one virtual input
    // is enough to keep the empty state's message away.
    EXPECT_EQ(view->shownReceiveItems(), (std::vector<std::string>{"Virtual Inputs"}));

    // Listening reads back through the model.
    ui::testing::click(view->destinationToggle(7201));
    // Compares the tick with the model rather than with a fixed value, so the check holds whatever
    // the tab had selected at the start.
    EXPECT_EQ(model->isListenerDestinationSelected(7201), view->destinationToggle(7201)->isChecked());
    ASSERT_EQ(eventsNamed("destination_toggled").size(), 1u);
    EXPECT_EQ(*eventsNamed("destination_toggled")[0].properties.at("destination").text(), "Synth");
    EXPECT_FALSE(monitor::testing::grabDark(view.get(), "sources-popover-two-columns").empty());
}

TEST_F(SourcesPopover, WithNothingToReceiveTheColumnSaysSo) {
    withoutRelay();
    open();
    // "None" fills the empty Virtual Inputs section, which shows even without ports; the last item
    // is the message for the whole column.
    EXPECT_EQ(view->shownReceiveItems(), (std::vector<std::string>{"Virtual Inputs", "None", "No sources detected"}));
    EXPECT_EQ(testing::unreadableLabels(*view), std::vector<std::string>{});
}

TEST_F(SourcesPopover, TicksGoThroughTheModelAndOnlyEndpointRowsSendEvents) {
    plug(EndpointKind::source, "Keys", 7101);
    open();
    const auto input = ports->createInput("Pads");
    settle();
    // A new output is not among the sources until the next scan.
    const auto output = ports->createOutput("Later");
    view->refresh();
    EXPECT_FALSE(view->virtualOutputToggle(output->id())->isEnabled());
    EXPECT_FALSE(view->virtualOutputToggle(output->id())->isChecked());
    manager->rescan();
    view->refresh();
    EXPECT_TRUE(view->virtualOutputToggle(output->id())->isEnabled());
    const auto state = model->selectedActivityState();
    ASSERT_TRUE(state);
    // The starting state is read, not assumed. If 7101 starts selected, the first click reports
    // "false" and the second "true"; if not, the other way round. Two clicks lead back to the
    // start in both cases.
    const bool before = model->isSourceSelected(7101);
    ui::testing::click(view->sourceToggle(7101));
    ui::testing::click(view->sourceToggle(7101));
    EXPECT_EQ(model->isSourceSelected(7101), before);
    // Ticking by hand turns automatic selection off, and returning to the first state does not
    // turn it on again.
    EXPECT_FALSE(state->autoSelectNewEndpoints());
    const std::string first = before ? "false" : "true", second = before ? "true" : "false";
    EXPECT_EQ(namesOf("source_toggled"),
              (std::vector<std::string>{"enabled=" + first + " source=Keys ", "enabled=" + second + " source=Keys "}));

    ui::testing::click(view->virtualInputToggle(input->id()));
    // The model looks a virtual input up by its name, whereas a virtual output is selected like a
    // source, by its unique id.
    EXPECT_EQ(model->isVirtualInputSelected("Pads"), view->virtualInputToggle(input->id())->isChecked());
    settle();
    const bool outputOn = model->isSourceSelected(output->uniqueID());
    ui::testing::click(view->virtualOutputToggle(output->id()));
    EXPECT_NE(model->isSourceSelected(output->uniqueID()), outputOn);
    // Still the two events from "Keys": the ticks on the virtual input and output changed the
    // model without sending one.
    EXPECT_EQ(eventsNamed("source_toggled").size(), 2u);
}

TEST_F(SourcesPopover, WithoutASelectedTabATickStillReportsOff) {
    plug(EndpointKind::source, "Keys", 7101);
    makeSetUp();
    model->selectTab(model->tabs()[0]);
    ASSERT_FALSE(model->selectedActivityState());  // a studio tab
    view = std::make_unique<SourcesPopoverView>(*model);
    view->show();
    ui::testing::click(view->sourceToggle(7101));
    // A check box flips itself when clicked. It ends up off because the tick is read back from the
    // model, which has no activity tab to store the choice in, and the event reports that same
    // value.
    EXPECT_FALSE(view->sourceToggle(7101)->isChecked());
    EXPECT_EQ(namesOf("source_toggled"), (std::vector<std::string>{"enabled=false source=Keys "}));
}

TEST_F(SourcesPopover, AddButtonsCreateDefaultNamedPortsAndSayWhichKind) {
    withoutRelay();
    open();
    (void)ports->createInput();
    (void)ports->createInput();
    settle();
    EXPECT_EQ(view->addInputButton()->accessibleName(), "Add virtual inputs");
    // Two ports exist already, so the default names go on at 3 and 4. The clicks follow each other
    // without settle(), so the second name must not depend on a refreshed list.
    ui::testing::click(view->addInputButton());
    ui::testing::click(view->addInputButton());
    settle();
    ASSERT_EQ(ports->inputs().size(), 4u);
    EXPECT_EQ(ports->inputs()[2]->name(), "Virtual Input 3");
    EXPECT_EQ(ports->inputs()[3]->name(), "Virtual Input 4");
    // Four inputs exist but only two events: the ones created directly on the ports object send
    // none, the button does.
    EXPECT_EQ(namesOf("virtual_port_added"), (std::vector<std::string>{"type=input ", "type=input "}));
    EXPECT_TRUE(view->virtualInputRow(ports->inputs()[3]->id()));
    EXPECT_FALSE(view->editingPortID());
}

TEST_F(SourcesPopover, RowsRenameTrimmedAndRemoveAfterConfirming) {
    withoutRelay();
    open();
    const auto a = ports->createInput("Keys In");
    const auto b = ports->createInput("Pads In");
    settle();
    auto* rowA = view->virtualInputRow(a->id());
    auto* rowB = view->virtualInputRow(b->id());
    ASSERT_TRUE(rowA && rowB);

    ui::testing::click(in<QWidget>(rowA, "virtual-port-rename"));
    EXPECT_TRUE(rowA->isEditing());
    auto* field = in<QLineEdit>(rowA, "virtual-port-name");
    EXPECT_EQ(field->text(), "Keys In");
    // With the old name selected the typed text replaces it, and the spaces around "Drums" are
    // there to be trimmed on commit.
    field->selectAll();
    ui::testing::typeText(field, "  Drums  ");
    ui::testing::sendKey(field, Qt::Key_Return);
    EXPECT_FALSE(rowA->isEditing());
    EXPECT_EQ(a->name(), "Drums");
    EXPECT_EQ(eventsNamed("virtual_port_renamed").size(), 1u);

    // An emptied field closes and keeps the name.
    ui::testing::click(in<QWidget>(rowA, "virtual-port-rename"));
    field->clear();
    ui::testing::sendKey(field, Qt::Key_Return);
    EXPECT_FALSE(rowA->isEditing());
    EXPECT_EQ(a->name(), "Drums");
    // Escape keeps it too, and the next rename starts from the current name.
    ui::testing::click(in<QWidget>(rowA, "virtual-port-rename"));
    ui::testing::typeText(field, "xyz");
    ui::testing::sendKey(field, Qt::Key_Escape);
    EXPECT_EQ(a->name(), "Drums");
    ui::testing::click(in<QWidget>(rowA, "virtual-port-rename"));
    EXPECT_EQ(field->text(), "Drums");
    // A rename begun in the other row ends this one unsaved.
    ui::testing::typeText(field, "Lost");
    ui::testing::click(in<QWidget>(rowB, "virtual-port-rename"));
    EXPECT_FALSE(rowA->isEditing());
    EXPECT_TRUE(rowB->isEditing());
    // The popover holds a single id, so naming the second port is what closes the first row.
    EXPECT_EQ(view->editingPortID(), b->id());
    // An unchanged name is applied and reported again.
    ui::testing::click(in<QWidget>(rowB, "virtual-port-save"));
    EXPECT_EQ(b->name(), "Pads In");
    EXPECT_EQ(a->name(), "Drums");
    // The two are "Drums" and the unchanged "Pads In". The emptied field, the Escape and the
    // abandoned "Lost" add nothing.
    EXPECT_EQ(eventsNamed("virtual_port_renamed").size(), 2u);

    ui::testing::click(in<QWidget>(rowB, "virtual-port-remove"));
    EXPECT_TRUE(rowB->confirmingDelete());
    ui::testing::click(in<QWidget>(rowB, "virtual-port-confirm-cancel"));
    EXPECT_FALSE(rowB->confirmingDelete());
    EXPECT_TRUE(eventsNamed("virtual_port_deleted").empty());
    ui::testing::click(in<QWidget>(rowB, "virtual-port-remove"));
    ui::testing::click(in<QWidget>(rowB, "virtual-port-confirm-remove"));
    EXPECT_EQ(ports->inputs().size(), 1u);
    EXPECT_EQ(eventsNamed("virtual_port_deleted").size(), 1u);
    // The port goes at once, but its row stays until the queued refresh has run.
    settle();
    EXPECT_FALSE(view->virtualInputRow(b->id()));
}

}  // namespace
}  // namespace qv
