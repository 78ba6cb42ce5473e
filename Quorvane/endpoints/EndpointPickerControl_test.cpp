/*
 * Drives the picker control against a fixture's MIDI set-up and checks its layers, stored choice,
 * accessibility text and popover. The make helper builds a control 200 wide whose callback records
 * each reported pick together with the label's text at that moment, which is how the order of
 * redraw and report is tested. The popover tests first put the control's layer into a shown host,
 * because a press without a hosting view opens nothing.
 */
#include "Quorvane/endpoints/EndpointPickerControl.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "Quorvane/endpoints/EndpointChoiceRowView.h"
#include "Quorvane/endpoints/EndpointPickerPopoverController.h"
#include "Quorvane/endpoints/FlippedContainerView.h"
#include "Quorvane/endpoints/testing/EndpointPickerFixture.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

using Mode = EndpointPickerMode;

class EndpointPickerControlTest : public testing::EndpointPickerFixture {
protected:
    std::shared_ptr<EndpointPickerControl> make(Mode mode, std::int32_t uid, std::optional<std::string> virtualID,
                                                std::string name, std::optional<std::string> identifier = "status") {
        auto control = EndpointPickerControl::make(mode, uid, std::move(virtualID), std::move(name),
                                                   std::move(identifier), [this](const SelectionResult& r) {
                                                       // Reported after the redraw.
                                                       namesAtReport.push_back(last->nameLabel()->string());
                                                       reported.push_back(r);
                                                   });
        // The callback reads the label through last, so after several calls to make only the
        // newest control's label is recorded.
        last = control.get();
        // Gives the layers their frames; the bounds test for a press and the popover's anchor
        // depend on them.
        control->layout(0, 200);
        return control;
    }
    static bool isGreen(const EndpointPickerControl& c) {
        return c.statusDot()->fillColor() == ui::Theme::systemGreen();
    }
    // Repeats the exact colour and alpha that refreshStatus sets, so a change there has to be made
    // here too.
    static bool isDimRed(const EndpointPickerControl& c) {
        return c.statusDot()->fillColor() == ui::Theme::systemRed().withAlpha(0.6);
    }
    std::string status(const EndpointPickerControl& c) {
        const auto items = c.accessibilityTextItems();
        // A control without an identifier has no items, so a marker text is returned and index 0
        // is not read.
        return items.empty() ? "<none>" : items[0].value;
    }

    EndpointPickerControl* last = nullptr;
    std::vector<SelectionResult> reported;
    std::vector<std::string> namesAtReport;
};

TEST_F(EndpointPickerControlTest, LaysOutThePillDotNameAndChevron) {
    auto c = make(Mode::output, 0, std::nullopt, "");
    EXPECT_EQ(c->height(), 28);
    EXPECT_EQ(c->layer()->frame(), (ui::Rect{{0, 0}, {200, 28}}));
    // The widths follow from 200: the background loses 8 on each side, which gives 184, and the
    // name loses 62, which gives 138.
    EXPECT_EQ(c->bgLayer()->frame(), (ui::Rect{{8, 3}, {184, 22}}));
    EXPECT_EQ(c->statusDot()->frame(), (ui::Rect{{16, 10.5}, {7, 7}}));
    EXPECT_EQ(c->nameLabel()->frame(), (ui::Rect{{30, 6.5}, {138, 15}}));
    EXPECT_EQ(c->chevronLabel()->frame().minX(), 172);
    EXPECT_EQ(c->chevronLabel()->string(), "\u25BE");
    // Nothing chosen.
    EXPECT_EQ(c->nameLabel()->string(), "Not Connected");
    // Endpoint ID 0 without a virtual ID counts as offline, not as a state of its own.
    EXPECT_TRUE(isDimRed(*c));
    const auto items = c->accessibilityTextItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (NodeControlAccessibilityTextItem{"status", {{16, 10.5}, {7, 7}}, "Offline"}));
    EXPECT_TRUE(make(Mode::output, 0, std::nullopt, "", std::nullopt)->accessibilityTextItems().empty());
}

TEST_F(EndpointPickerControlTest, TheOnlineTestAndTheCurrentChoicePreferAParsableVirtualPort) {
    makeSetUp();
    device(midi::EndpointKind::source, "Keys", 5);
    // The port's ID is read back after creation, so the table does not depend on a particular
    // number.
    const auto port = ports->createInput("Port")->uniqueID();
    const std::string portText = std::to_string(port);

    // The online state and the choice are separate columns because a choice is kept even when
    // nothing present matches it.
    struct Case {
        std::int32_t uid;
        std::optional<std::string> virtualID;
        bool online;
        std::optional<SelectionResult> choice;
    };
    // The text 2147483648 is one above the largest signed 32-bit value, so it does not parse and
    // endpoint 5 is used. The text -5 does parse, so it stays a virtual choice although no port
    // has that ID.
    const Case cases[] = {
        {5, std::nullopt, true, EndpointSelection::Endpoint{5, "N"}},
        {9, std::nullopt, false, EndpointSelection::Endpoint{9, "N"}},  // gone: kept, offline
        {0, portText, true, EndpointSelection::Virtual{port, "N"}},
        {5, portText, true, EndpointSelection::Virtual{port, "N"}},  // both: the port first
        {0, "-5", false, EndpointSelection::Virtual{-5, "N"}},
        {5, "12a", true, EndpointSelection::Endpoint{5, "N"}},  // unparsable: falls back
        {9, "+", false, EndpointSelection::Endpoint{9, "N"}},
        {5, "2147483648", true, EndpointSelection::Endpoint{5, "N"}},
        {5, "7", true, EndpointSelection::Virtual{7, "N"}},  // no such port, but the endpoint is there
        {0, "", false, std::nullopt},
    };
    for (const Case& k : cases) {
        // A new control for each case means that the dot's colour comes from the refresh at
        // construction alone.
        auto c = make(Mode::input, k.uid, k.virtualID, "N");
        EXPECT_EQ(c->isEndpointOnline(), k.online) << k.uid << " " << k.virtualID.value_or("<none>");
        EXPECT_EQ(isGreen(*c), k.online);
        EXPECT_EQ(status(*c), k.online ? "Online" : "Offline");
        EXPECT_EQ(c->currentSelection(), k.choice) << k.uid << " " << k.virtualID.value_or("<none>");
    }
    // Output mode looks at destinations and the virtual outputs.
    EXPECT_FALSE(make(Mode::output, 5, std::nullopt, "N")->isEndpointOnline());
    // The same IDs are offline here, since endpoint 5 is only a source and the port is only an
    // input.
    EXPECT_FALSE(make(Mode::output, 0, portText, "N")->isEndpointOnline());
}

TEST_F(EndpointPickerControlTest, APickIsStoredRedrawnAndThenReportedOnce) {
    makeSetUp();
    auto c = make(Mode::input, 5, std::nullopt, "Keys");
    c->applySelection(EndpointSelection::Virtual{7, "Port"});
    // A leftover 5 would keep the control online through the endpoint fallback even with port 7
    // missing.
    EXPECT_EQ(c->endpointUID(), 0);
    EXPECT_EQ(c->selectedVirtualID(), "7");
    EXPECT_EQ(c->endpointName(), "Port");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], SelectionResult(EndpointSelection::Virtual{7, "Port"}));
    EXPECT_EQ(namesAtReport[0], "Port") << "redrawn before the report";

    c->applySelection(EndpointSelection::Endpoint{8, "Bus"});
    EXPECT_EQ(c->endpointUID(), 8);
    // A leftover 7 would win over endpoint 8, because the virtual ID is tried first.
    EXPECT_EQ(c->selectedVirtualID(), std::nullopt);

    c->applySelection(EndpointSelection::Disconnect{});
    EXPECT_EQ(c->endpointUID(), 0);
    EXPECT_EQ(c->endpointName(), "");
    EXPECT_EQ(c->nameLabel()->string(), "Not Connected");
    EXPECT_TRUE(isDimRed(*c));
    // A disconnect is reported like any other pick, which makes three reports for three calls.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[2], SelectionResult(EndpointSelection::Disconnect{}));
}

TEST_F(EndpointPickerControlTest, APressOpensThePopoverBelowThePillAndAPickInItReachesTheControl) {
    makeSetUp();
    device(midi::EndpointKind::destination, "Synth", 5, "Acme");
    testing::NodeControlTestHost host(220);
    auto c = make(Mode::output, 0, std::nullopt, "");
    host.setControls({c});
    host.show();

    // The row is 28 high, so a y of 40 misses it and mouseDown returns before showPicker.
    EXPECT_FALSE(host.press(*c, {4, 40})) << "outside the bounds";
    EXPECT_FALSE(c->isPopoverShown());
    ASSERT_TRUE(host.press(*c, {100, 14}));
    ASSERT_TRUE(c->isPopoverShown());
    EndpointPickerPopoverController* controller = c->popoverController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->width(), 360);
    EXPECT_EQ(controller->height(), 420);
    EXPECT_EQ(controller->mode(), Mode::output);
    // Nothing is chosen yet, so currentSelection gave the popover an empty choice.
    EXPECT_FALSE(controller->selection());

    EXPECT_FALSE(ui::testing::grabPng(controller->window(), "endpoint_picker_control_open", artifacts()).empty());
    EndpointChoiceRowView* row = nullptr;
    for (auto* r : controller->documentView()->findChildren<EndpointChoiceRowView*>())
        if (r->row().id == "dst-5") row = r;
    ASSERT_NE(row, nullptr);
    // Calls the controller directly, so this covers the way from a choice back to the control and
    // not the row's own mouse handling.
    controller->choose(row->row());
    EXPECT_FALSE(c->isPopoverShown()) << "a choice closes the popover";
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], SelectionResult(EndpointSelection::Endpoint{5, "Synth"}));
    EXPECT_TRUE(isGreen(*c));
    EXPECT_EQ(c->nameLabel()->string(), "Synth");
    EXPECT_FALSE(ui::testing::grabPng(&host, "endpoint_picker_control", artifacts()).empty());

    // Opened again, the popover starts at the new choice; teardown closes it.
    ASSERT_TRUE(host.press(*c, {100, 14}));
    ASSERT_TRUE(c->isPopoverShown());
    // Each press takes a new snapshot, so this shows that the values stored by the pick feed
    // currentSelection.
    EXPECT_EQ(c->popoverController()->selection(), SelectionResult(EndpointSelection::Endpoint{5, "Synth"}));
    c->teardown();
    EXPECT_FALSE(c->isPopoverShown());
    c->teardown();  // with no popover: nothing
    host.setControls({});
}

TEST_F(EndpointPickerControlTest, APickInAPopoverThatOutlivedItsControlChangesNothingAndStillCloses) {
    makeSetUp();
    testing::NodeControlTestHost host(220);
    host.show();
    auto orphan = make(Mode::input, 0, std::nullopt, "");
    // Only the layer is attached, which leaves orphan as the control's sole owner, so the reset
    // below really destroys it.
    host.rootLayer().addSublayer(orphan->layer());
    ASSERT_TRUE(orphan->showPicker());
    // Guarded pointers, because closing may delete the controller and its window before the last
    // checks look at them.
    QPointer<EndpointPickerPopoverController> open = orphan->popoverController();
    ASSERT_TRUE(open);
    QPointer<QWidget> window = open->window();
    orphan->layer()->removeFromSuperlayer();
    orphan.reset();  // released without a teardown
    // The raw pointer would otherwise refer to the destroyed control.
    last = nullptr;
    ASSERT_TRUE(open) << "the popover outlives its control";
    // The weak pointer no longer locks, so nothing is reported, while the close handler needs only
    // the holder and the flag that the popover's closures share.
    open->disconnect();
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(window && window->isVisible()) << "and still closes";
}

TEST_F(EndpointPickerControlTest, WithoutAHostingViewAPressOpensNothing) {
    auto c = make(Mode::input, 0, std::nullopt, "");
    // The point lies inside the 200 by 28 row, so the false comes from showPicker finding no view
    // and not from the bounds test.
    EXPECT_FALSE(c->mouseDown({100, 14}, c->layer()->frame()));
    EXPECT_FALSE(c->mouseDownWithClickCount({100, 14}, c->layer()->frame(), 2));
    EXPECT_FALSE(c->isPopoverShown());
}

}  // namespace
}  // namespace qv
