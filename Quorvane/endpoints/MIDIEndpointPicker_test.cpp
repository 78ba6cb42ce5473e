/*
 * Checks the endpoint picker at two levels: first the pure list functions, with hand-made
 * endpoints, then the picker and button widgets on top of a built-in MIDI server. In the widget
 * tests, endpoints enter through the server and virtual ports through the port manager; clicks and
 * keys are then sent to widgets found by their identity, and results are read from recorded
 * closure calls, picker state and visibility. List changes reach an open picker through a queued
 * refresh, so a test must let the event loop run between changing a list and looking at the rows.
 * The row keys from the list functions serve as widget identities, which ties the two levels
 * together.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "Quorvane/endpoints/MIDIEndpointButtonView.h"
#include "Quorvane/endpoints/MIDIEndpointPickerLists.h"
#include "Quorvane/endpoints/MIDIEndpointPickerView.h"
#include "Quorvane/endpoints/testing/ReadableText.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Popover.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using Lists = MIDIEndpointPickerLists;
using MIDIPickerMode = MIDIEndpointPickerMode;

// Reads the value a screen reader would get. A widget without an accessibility interface gives an
// empty string, so a comparison with "Online" fails instead of dereferencing null.
std::string accessibleValue(QWidget* w) {
    auto* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Value).toStdString() : std::string();
}

// The maker is optional: left out, the manufacturer stays an empty string, which the list
// functions turn into a row without a subtitle.
MIDISourceInfo pickerSource(std::int32_t id, std::string name, std::string maker = {}) {
    MIDISourceInfo s;
    s.uniqueID = id;
    s.displayName = std::move(name);
    s.manufacturer = std::move(maker);
    return s;
}
MIDIDestinationInfo pickerDestination(std::int32_t id, std::string name) {
    MIDIDestinationInfo d;
    d.uniqueID = id;
    d.displayName = std::move(name);
    return d;
}

TEST(MIDIEndpointPickerLists, RowsSplitIntoDevicesAndBusesWithoutTheOwnPorts) {
    // Each name tests one rule: -5 is a negative ID, "maniac" contains "iac" in lower case inside
    // a word, and 3 is passed below as an own port.
    const std::vector<MIDISourceInfo> sources = {pickerSource(-5, "Keys", "Acme"), pickerSource(2, "maniac"),
                                                 pickerSource(3, "Own IAC Out"), pickerSource(4, "Pads")};
    const std::vector<MIDIDestinationInfo> destinations = {pickerDestination(9, "Synth"),
                                                           pickerDestination(10, "IAC Bus 1")};
    const auto devices = Lists::deviceItems(MIDIPickerMode::input, sources, destinations, {3}, {});
    ASSERT_EQ(devices.size(), 2u);
    // The ID is the prefix "src-" followed by the signed number, so -5 gives a double hyphen.
    EXPECT_EQ(devices[0], (EndpointItem{"src--5", "Keys", std::string("Acme"), -5, false}));
    // "Pads" has an empty manufacturer, so its subtitle is absent rather than an empty string.
    EXPECT_EQ(devices[1], (EndpointItem{"src-4", "Pads", std::nullopt, 4, false}));
    const auto buses = Lists::iacItems(MIDIPickerMode::input, sources, destinations, {3}, {});
    ASSERT_EQ(buses.size(), 1u);  // the own port stays out even with "IAC" in its name
    // The bus match ignores case and word boundaries, so "maniac" counts as a bus, and its
    // subtitle is the fixed IAC text instead of a manufacturer.
    EXPECT_EQ(buses[0], (EndpointItem{"src-2", "maniac", std::string(Lists::kIACSubtitle), 2, false}));

    // Output mode reads the destinations and ignores the sources: "maniac" is still in the input
    // list, yet the one bus found is destination 10.
    const auto out = Lists::iacItems(MIDIPickerMode::output, sources, destinations, {}, {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, "dst-10");
    // Own ports only: no device, no bus, and no empty state.
    EXPECT_TRUE(Lists::deviceItems(MIDIPickerMode::output, {}, {pickerDestination(7, "Own")}, {7}, {}).empty());
    // One own port is enough to suppress the empty state, even with no devices and no buses; all
    // three counts must be zero for it to show.
    EXPECT_FALSE(Lists::showsEmptyState(0, 0, 1));
    EXPECT_TRUE(Lists::showsEmptyState(0, 0, 0));
    EXPECT_FALSE(Lists::showsEmptyState(1, 0, 0));
}

// A selection holds four optional IDs in the order source, virtual input, destination, virtual
// output. A device row is marked when the ID for the mode's direction matches and no virtual port
// of that same direction is chosen.
TEST(MIDIEndpointPickerLists, MarksFollowTheModesSelectionAndAChosenVirtualPortHidesThem) {
    // Source and destination share the number 1, so a mix-up of directions would show as a wrong
    // mark. The bus is left out of the device items, which leaves one row per mode.
    const std::vector<MIDISourceInfo> sources = {pickerSource(1, "Keys"), pickerSource(2, "IAC Bus")};
    const std::vector<MIDIDestinationInfo> destinations = {pickerDestination(1, "Synth")};
    struct Case {
        MIDIPickerMode mode;
        MIDIEndpointSelection selection;
        bool marked;
    } cases[] = {
        {MIDIPickerMode::input, {1, std::nullopt, std::nullopt, std::nullopt}, true},
        {MIDIPickerMode::input, {1, 5, std::nullopt, std::nullopt}, false},
        {MIDIPickerMode::input, {1, std::nullopt, std::nullopt, 5}, true},  // the other direction is ignored
        {MIDIPickerMode::input, {std::nullopt, std::nullopt, 1, std::nullopt}, false},
        {MIDIPickerMode::output, {std::nullopt, std::nullopt, 1, std::nullopt}, true},
        {MIDIPickerMode::output, {std::nullopt, std::nullopt, 1, 6}, false},
        {MIDIPickerMode::output, {1, std::nullopt, std::nullopt, std::nullopt}, false},
    };
    // For example, input mode with {1, 5, none, none} matches source 1, but virtual input 5 takes
    // the mark away; a 5 in the fourth place belongs to the output direction and leaves the mark
    // on.
    for (const auto& c : cases) {
        const auto items = Lists::deviceItems(c.mode, sources, destinations, {}, c.selection);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].isSelected, c.marked) << items[0].id;
    }
    // Virtual rows follow the same split by direction: virtual input 5 marks a row in input mode,
    // not a row with the same number in output mode.
    EXPECT_TRUE(Lists::isVirtualRowSelected(MIDIPickerMode::input, 5, {std::nullopt, 5, std::nullopt, std::nullopt}));
    EXPECT_FALSE(Lists::isVirtualRowSelected(MIDIPickerMode::output, 5, {std::nullopt, 5, std::nullopt, std::nullopt}));
    EXPECT_FALSE(Lists::isVirtualRowSelected(MIDIPickerMode::input, 5, {}));
}

TEST(MIDIEndpointPickerLists, RowKeysFacesNamesAndTheButtonsTexts) {
    // The keys are built from the port's UUID, not from its MIDI unique ID, and the prefix tells
    // inputs ("vi-") from outputs ("vo-").
    const auto id = UUID::parse("12345678-1234-1234-1234-123456789ABC").value();
    const auto vi = Lists::virtualRowKey(MIDIPickerMode::input, id);
    EXPECT_EQ(vi, "vi-" + id.string());
    EXPECT_EQ(Lists::virtualRowKey(MIDIPickerMode::output, id), "vo-" + id.string());
    EXPECT_EQ(Lists::hoverID(vi, Lists::kRenameSuffix), vi + "-rename");
    EXPECT_EQ(Lists::hoverID(vi, Lists::kCancelSuffix), vi + "-cancel");

    using F = Lists::RowFace;
    // The arguments are the row's key, the key being confirmed and the key being edited.
    // Confirming wins if both name this row, and a key that names another row leaves this one
    // normal.
    EXPECT_EQ(Lists::virtualRowFace(vi, vi, vi), F::confirming);
    EXPECT_EQ(Lists::virtualRowFace(vi, std::nullopt, vi), F::editing);
    EXPECT_EQ(Lists::virtualRowFace(vi, std::string("vi-other"), std::string("vi-other")), F::normal);
    // Selection wins over hover, so a selected row keeps its fill while the pointer is on it.
    EXPECT_EQ(Lists::rowFill(true, true), Lists::RowFill::selected);
    EXPECT_EQ(Lists::rowFill(false, true), Lists::RowFill::hovered);
    EXPECT_EQ(Lists::rowFill(false, false), Lists::RowFill::clear);

    // Spaces and tabs are trimmed at both ends and kept inside the name. If nothing remains the
    // result is absent, which tells the caller to drop the rename.
    EXPECT_EQ(Lists::committedName("  Drums \t"), "Drums");
    EXPECT_EQ(Lists::committedName("\tA B "), "A B");
    EXPECT_EQ(Lists::committedName("Two\n"), "Two\n");  // line breaks stay
    EXPECT_EQ(Lists::committedName(" \t "), std::nullopt);
    EXPECT_EQ(Lists::committedName(""), std::nullopt);

    EXPECT_EQ(Lists::buttonAccessibilityLabel(MIDIPickerMode::input, "Keys"), "MIDI Input: Keys");
    EXPECT_EQ(Lists::buttonAccessibilityLabel(MIDIPickerMode::output, "Synth"), "MIDI Output: Synth");
    EXPECT_STREQ(Lists::buttonAccessibilityValue(true), "Online");
    EXPECT_STREQ(Lists::buttonAccessibilityValue(false), "Offline");
}

// Adds helpers to the server fixture, which supplies the server, the MIDI manager and the port
// manager that the tests share with their pickers. The manager is set up here, before a test body
// plugs in its first endpoint.
class EndpointPickerViews : public testing::BuiltInServerFixture {
protected:
    EndpointPickerViews() : BuiltInServerFixture("qv-endpoint-picker", true) { manager->setUp(); }

    // Adds a device endpoint to the server and rescans, so that the manager's lists take it in. An
    // empty maker leaves the manufacturer unset instead of storing an empty string.
    void plug(midi::EndpointKind kind, const std::string& name, midi::UniqueID id, std::string maker = {}) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        if (!maker.empty()) info.manufacturer = maker;
        (void)server->addDeviceEndpoint(kind, info).value();
        manager->rescan();
    }
    // The closures and the selection stay empty; a test fills in those it needs before it builds
    // the picker.
    MIDIEndpointPickerView::Config config(MIDIPickerMode mode) {
        MIDIEndpointPickerView::Config c;
        c.mode = mode;
        c.midiManager = manager;
        c.virtualPortManager = ports;
        return c;
    }
    // A list change queues a refresh instead of rebuilding at once. The second pass gives a turn
    // to work that was queued during the first.
    static void settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Null counts as not visible, so the check covers both an item that does not exist and one
    // that is hidden. Asking relative to the window leaves out whether the window itself is on
    // screen.
    static bool visible(QWidget* w) { return w && w->isVisibleTo(w->window()); }
};

TEST_F(EndpointPickerViews, WithNothingToChooseThePickerShowsItsVirtualSectionAndTheEmptyState) {
    (void)ports->createInput("Own In");  // not of the output mode's kind
    MIDIEndpointPickerView picker(config(MIDIPickerMode::output));
    picker.show();
    EXPECT_TRUE(picker.deviceItems().empty());
    // The virtual input made above belongs to the other direction, so it neither counts here nor
    // suppresses the empty state.
    EXPECT_EQ(picker.ownVirtualPortCount(), 0u);
    EXPECT_TRUE(picker.showsEmptyState());
    EXPECT_TRUE(visible(picker.addButton()));
    EXPECT_TRUE(visible(picker.findItem("disconnect")));
    EXPECT_EQ(picker.addButton()->toolTip(), "Add Virtual Output");
    EXPECT_EQ(testing::unreadableLabels(picker), std::vector<std::string>{});
}

TEST_F(EndpointPickerViews, TheAddButtonAppendsAnUnselectedPortAndTheListFollows) {
    // Three unnamed ports exist before the picker opens, so the one added by the click becomes the
    // fourth and gets the name "Virtual Input 4".
    for (int i = 0; i < 3; ++i) (void)ports->createInput();
    MIDIEndpointPickerView picker(config(MIDIPickerMode::input));
    picker.show();
    EXPECT_FALSE(visible(picker.findItem("src-1")));
    ASSERT_TRUE(picker.addButton());
    EXPECT_EQ(picker.addButton()->toolTip(), "Add Virtual Input");
    ui::testing::click(picker.addButton());
    settle();
    ASSERT_EQ(ports->inputs().size(), 4u);
    EXPECT_EQ(ports->inputs().back()->name(), "Virtual Input 4");
    EXPECT_EQ(picker.ownVirtualPortCount(), 4u);
    const auto key = Lists::virtualRowKey(MIDIPickerMode::input, ports->inputs().back()->id());
    EXPECT_TRUE(visible(picker.findItem(key)));
    EXPECT_FALSE(picker.showsEmptyState());
    // Adding a port does not open its name for editing.
    EXPECT_FALSE(picker.editingItemID());

    // Endpoints that come while it shows join their section.
    plug(midi::EndpointKind::source, "Keys", 501, "Acme");
    settle();
    ASSERT_EQ(picker.deviceItems().size(), 1u);
    EXPECT_TRUE(visible(picker.findItem("src-501")));
    // The width is fixed at 360, while the height follows the content up to a cap of 420.
    EXPECT_EQ(picker.width(), 360);
    EXPECT_LE(picker.height(), 420);
}

TEST_F(EndpointPickerViews, ClicksReportTheirChoicesAndVirtualRowsRenameAndConfirm) {
    plug(midi::EndpointKind::destination, "Synth", 600);
    const auto out = ports->createOutput("Pads");
    // The closures append to this list, so one comparison checks which closures ran, in what order
    // and with which arguments.
    std::vector<std::string> calls;
    auto c = config(MIDIPickerMode::output);
    c.selection.destUID = 600;
    c.closures.onSelectDestination = [&](std::int32_t id) { calls.push_back("dst " + std::to_string(id)); };
    c.closures.onSelectVirtualOutput = [&](std::int32_t id) { calls.push_back("vo " + std::to_string(id)); };
    c.closures.onSelectNone = [&] { calls.push_back("none"); };
    c.closures.onRenameVirtualOutput = [&](std::int32_t id, const std::string& name) {
        calls.push_back("rename " + std::to_string(id) + " " + name);
    };
    c.closures.onRemoveVirtualOutput = [&](std::int32_t id) { calls.push_back("remove " + std::to_string(id)); };
    MIDIEndpointPickerView picker(c);
    picker.show();
    ASSERT_TRUE(picker.deviceItems().at(0).isSelected);
    ui::testing::click(picker.findItem("dst-600"));  // already selected: reported again
    ui::testing::click(picker.findItem("disconnect"));
    const auto key = Lists::virtualRowKey(MIDIPickerMode::output, out->id());
    ui::testing::click(picker.findItem(key));
    const auto uid = std::to_string(out->uniqueID());
    // The virtual port is reported by its MIDI unique ID, although its row is found by the UUID
    // key.
    EXPECT_EQ(calls, (std::vector<std::string>{"dst 600", "none", "vo " + uid}));
    calls.clear();

    ui::testing::click(picker.findItem(key + "-rename"));
    EXPECT_EQ(picker.editingItemID(), key);
    EXPECT_EQ(picker.editingName(), "Pads");
    // The name field sits beside the select button under the same parent, so the search starts
    // there. With a single virtual output there is one row to find it in.
    auto* field = picker.findItem(key)->parentWidget()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Pads");
    // Selecting the text first makes the typing replace "Pads". The name is committed trimmed, so
    // "  Drums  " is reported as "Drums".
    field->selectAll();
    ui::testing::typeText(field, "  Drums  ");
    ui::testing::sendKey(field, Qt::Key_Return);
    EXPECT_FALSE(picker.editingItemID());
    // Spaces only report nothing; Escape reports nothing either.
    ui::testing::click(picker.findItem(key + "-rename"));
    // The same field pointer is used again, so the row must keep its line edit from one rename to
    // the next.
    field->selectAll();
    ui::testing::typeText(field, "   ");
    ui::testing::click(picker.findItem(key + "-save"));
    ui::testing::click(picker.findItem(key + "-rename"));
    ui::testing::typeText(field, "x");
    ui::testing::sendKey(field, Qt::Key_Escape);
    EXPECT_FALSE(picker.editingItemID());
    // Three edits were started, but one rename is reported: the blank name and the cancelled "x"
    // leave no call.
    EXPECT_EQ(calls, (std::vector<std::string>{"rename " + uid + " Drums"}));
    calls.clear();

    // The confirmation stays while the owner keeps the port.
    ui::testing::click(picker.findItem(key + "-delete"));
    EXPECT_EQ(picker.confirmingDeleteID(), key);
    // The confirmation's buttons are looked up by object name in the widget tree, not through
    // findItem.
    ui::testing::click(picker.findChild<QWidget*>(QString::fromStdString(key + "-confirm-remove")));
    EXPECT_EQ(calls, (std::vector<std::string>{"remove " + uid}));
    EXPECT_EQ(picker.confirmingDeleteID(), key);
    ui::testing::click(picker.findChild<QWidget*>(QString::fromStdString(key + "-confirm-cancel")));
    EXPECT_FALSE(picker.confirmingDeleteID());
    EXPECT_TRUE(visible(picker.findItem(key)));
}

TEST_F(EndpointPickerViews, WithoutRenameAndRemoveClosuresARowIsItsSelectButtonOnly) {
    const auto in = ports->createInput("Pads");
    MIDIEndpointPickerView picker(config(MIDIPickerMode::input));
    picker.show();
    const auto key = Lists::virtualRowKey(MIDIPickerMode::input, in->id());
    EXPECT_TRUE(visible(picker.findItem(key)));
    // Renaming and removal are offered when the owner gave their closures; with neither, both
    // buttons stay out of sight.
    EXPECT_FALSE(visible(picker.findItem(key + "-rename")));
    EXPECT_FALSE(visible(picker.findItem(key + "-delete")));
    ui::testing::click(picker.findItem(key));  // no closure: nothing happens
    EXPECT_FALSE(picker.editingItemID());
    EXPECT_FALSE(picker.confirmingDeleteID());
}

TEST_F(EndpointPickerViews, TheButtonOpensThePickerAndOnlyChoicesCloseIt) {
    plug(midi::EndpointKind::source, "Keys", 700, "Acme");
    plug(midi::EndpointKind::source, "IAC Driver Bus 1", 701);
    const auto in = ports->createInput("Pads");
    (void)ports->createOutput("Out");
    int removes = 0, picks = 0;
    MIDIEndpointButtonView::Config c;
    c.label = "Keys";
    c.isOnline = true;
    c.mode = MIDIPickerMode::input;
    c.midiManager = manager;
    c.virtualPortManager = ports;
    c.selection.sourceUID = 700;
    c.closures.onSelectSource = [&](std::int32_t) { ++picks; };
    c.closures.onRemoveVirtualInput = [&](std::int32_t) { ++removes; };
    // An empty closure is enough for the row to offer renaming; this test has no interest in the
    // call itself.
    c.closures.onRenameVirtualInput = [](std::int32_t, const std::string&) {};
    QWidget host;
    // The host owns the button and deletes it when the test ends. It has no layout, so the
    // geometry is set by hand.
    auto* button = new MIDIEndpointButtonView(c, &host);
    button->setGeometry(10, 10, 160, button->sizeHint().height());
    host.resize(200, 60);
    host.show();
    EXPECT_EQ(button->accessibleName().toStdString(), "MIDI Input: Keys");
    EXPECT_EQ(accessibleValue(button), "Online");
    EXPECT_EQ(button->toolTip().toStdString(), "Opens endpoint picker");

    ui::testing::click(button);
    ASSERT_TRUE(button->showingPicker());
    EXPECT_EQ(button->popover()->arrowEdge(), ui::Edge::trailing);
    auto* picker = button->picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->width(), 360);
    EXPECT_LE(picker->height(), 420);
    settle();
    // Below the cap the whole list shows without scrolling.
    ASSERT_LT(picker->height(), 420);
    EXPECT_EQ(picker->findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(monitor::testing::grabDark(picker, "endpoint-picker").empty());

    // Removal and renaming leave it open; the state of an opening does not survive it.
    const auto key = Lists::virtualRowKey(MIDIPickerMode::input, in->id());
    ui::testing::click(picker->findItem(key + "-delete"));
    // The closure just counts and the port stays, so the confirmation is still open when the pick
    // below closes the picker. That gives the next opening a state it must not inherit.
    ui::testing::click(picker->findChild<QWidget*>(QString::fromStdString(key + "-confirm-remove")));
    EXPECT_EQ(removes, 1);
    EXPECT_TRUE(button->showingPicker());
    ui::testing::click(picker->findItem("src-700"));
    EXPECT_EQ(picks, 1);
    EXPECT_FALSE(button->showingPicker());
    // Lets the closing finish before the button is clicked again; from here on the picker is
    // fetched anew from the button, since the old pointer belongs to the closed popover.
    settle();

    ui::testing::click(button);
    ASSERT_TRUE(button->picker());
    EXPECT_FALSE(button->picker()->confirmingDeleteID());
    // Disconnect without an owner's closure still closes.
    ui::testing::click(button->picker()->findItem("disconnect"));
    EXPECT_FALSE(button->showingPicker());

    // The copy keeps the label "Keys" and changes mode and online state, which shows that the
    // accessible name takes its prefix from the mode alone.
    MIDIEndpointButtonView::Config offline = c;
    offline.isOnline = false;
    offline.mode = MIDIPickerMode::output;
    MIDIEndpointButtonView other(offline);
    EXPECT_EQ(other.accessibleName().toStdString(), "MIDI Output: Keys");
    EXPECT_EQ(accessibleValue(&other), "Offline");
    host.resize(220, 60);
    EXPECT_FALSE(monitor::testing::grabDark(&host, "endpoint-button").empty());
}

}  // namespace
}  // namespace qv
