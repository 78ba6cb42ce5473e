/*
 * Shows a node's chosen MIDI endpoint as a pill of layers and lets the user change it through a
 * popover. The choice is an endpoint ID, a virtual port ID kept as text and a name, which
 * applySelection replaces together. refreshStatus turns them into the dot's colour and the label
 * at set-up, after a pick, when the count reader is set and when a watched endpoint list changes.
 * showPicker hands the popover a snapshot of the choice, and a pick comes back through a weak
 * pointer to applySelection, which redraws before it calls the owner.
 */
#include "Quorvane/endpoints/EndpointPickerControl.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/endpoints/EndpointPickerPopoverController.h"
#include "Quorvane/endpoints/EndpointRowModels.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiSystem.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

using controls::rect;

struct EndpointPickerControl::PopoverRef {
    QPointer<ui::Popover> popover;
    std::shared_ptr<bool> presented;
};

// The callbacks behind these subscriptions capture a bare this. watch_ is the last member
// declared, so it is destroyed first, while the layers that refreshStatus writes to still exist.
struct EndpointPickerControl::EndpointWatch {
    std::vector<Subscription> subscriptions;
};

namespace {

// Closes a popover and lets it go on the next turn: its own content may be
// what asks.
void retirePopover(ui::Popover* popover, const std::shared_ptr<bool>& presented) {
    if (!popover) return;
    // The popover reads this flag through its first closure, so it has to be false before sync.
    if (presented) *presented = false;
    popover->sync();
    popover->deleteLater();
}

}  // namespace

std::shared_ptr<EndpointPickerControl> EndpointPickerControl::make(
    Mode mode, std::int32_t endpointUID, std::optional<std::string> selectedVirtualID, std::string endpointName,
    std::optional<std::string> accessibilityStatusIdentifier, std::function<void(const SelectionResult&)> onChange) {
    // weak_from_this in showPicker needs an object owned by a shared_ptr; without one, picks would
    // find no control and be dropped.
    return std::make_shared<EndpointPickerControl>(mode, endpointUID, std::move(selectedVirtualID),
                                                   std::move(endpointName), std::move(accessibilityStatusIdentifier),
                                                   std::move(onChange));
}

EndpointPickerControl::EndpointPickerControl(Mode mode, std::int32_t endpointUID,
                                             std::optional<std::string> selectedVirtualID, std::string endpointName,
                                             std::optional<std::string> accessibilityStatusIdentifier,
                                             std::function<void(const SelectionResult&)> onChange)
    : layer_(controls::makeLayer("EndpointPickerControl")),
      mode_(mode),
      endpointUID_(endpointUID),
      selectedVirtualID_(std::move(selectedVirtualID)),
      endpointName_(std::move(endpointName)),
      accessibilityStatusIdentifier_(std::move(accessibilityStatusIdentifier)),
      onChange_(std::move(onChange)),
      bgLayer_(controls::makeLayer("background")),
      statusDot_(ui::ShapeLayer::make()),
      popover_(std::make_unique<PopoverRef>()),
      watch_(std::make_unique<EndpointWatch>()) {
    // The two text layers are null until configureLayers has run, so it comes before any list
    // callback can reach refreshStatus.
    configureLayers();
    watchEndpoints();
}

// An open popover stays: its handler holds the control weakly and a pick in
// it then changes nothing.
EndpointPickerControl::~EndpointPickerControl() = default;

void EndpointPickerControl::configureLayers() {
    const auto& palette = NodeControlPalette::shared();
    bgLayer_->setBackgroundColor(ui::Color::white(0.04));
    bgLayer_->setCornerRadius(5);
    bgLayer_->setBorderWidth(0.5);
    bgLayer_->setBorderColor(ui::Color::white(0.1));
    layer_->addSublayer(bgLayer_);
    statusDot_->setName("statusDot");
    layer_->addSublayer(statusDot_);
    nameLabel_ = controls::makeTextLayer("name", 11, ui::FontWeight::medium, palette.primaryText);
    nameLabel_->setAlignment(ui::TextAlignment::left);
    layer_->addSublayer(nameLabel_);
    chevronLabel_ = controls::makeTextLayer("chevron", 9, ui::FontWeight::semibold, palette.secondaryText);
    chevronLabel_->setString("\u25BE");
    chevronLabel_->setAlignment(ui::TextAlignment::center);
    chevronLabel_->setTruncation(ui::Truncation::none);
    layer_->addSublayer(chevronLabel_);
    // Needs the dot and the name label built above. No count reader is set yet, so the first label
    // has no loss suffix.
    refreshStatus();
}

void EndpointPickerControl::watchEndpoints() {
    const auto model = ActivityViewModel::current();
    if (!model) return;
    auto& subs = watch_->subscriptions;
    // The lists change on the main thread, where the control lives; the
    // subscriptions go with the control.
    if (const auto& midi = model->midiManager()) {
        // The mode splits the lists as isEndpointOnline does, so changes on the other side cause
        // no redraw.
        if (mode_ == Mode::output)
            subs.push_back(midi->observeDestinations([this](const auto&) { refreshStatus(); }));
        else
            subs.push_back(midi->observeSources([this](const auto&) { refreshStatus(); }));
    }
    if (const auto& ports = model->virtualPortManager()) {
        if (mode_ == Mode::output)
            subs.push_back(ports->observeOutputs([this](const auto&) { refreshStatus(); }));
        else
            subs.push_back(ports->observeInputs([this](const auto&) { refreshStatus(); }));
    }
}

// Places the parts from the row's width. At 200 the background spans 8 to 192, the name runs from
// 30 to 168 and the chevron starts at 172, which leaves a gap of 4 between them.
void EndpointPickerControl::layout(double y, double w) {
    layer_->setFrame(rect(0, y, w, kHeight));
    bgLayer_->setFrame(rect(8, 3, w - 16, 22));
    statusDot_->setFrame(rect(16, 10.5, 7, 7));
    // The path uses the dot's own coordinates, so it starts at 0, 0 and not at the frame's origin.
    statusDot_->setPath(ui::Path::ellipse(rect(0, 0, 7, 7)));
    chevronLabel_->setFrame(rect(w - 28, 8, 16, 12));
    nameLabel_->setFrame(rect(30, 6.5, w - 62, 15));
}

namespace {

// 1204 -> "1,204".
std::string withThousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an insertion never shifts a position still to come: 1234567 gets
    // commas at 4 and then at 1. The index is signed because short numbers start it at zero or
    // below, which ends the loop at once.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}  // namespace

// Tests the endpoint and reads the loss count anew on each call. A growing count triggers no
// redraw by itself, so the label shows the number as of the latest call. The fallback text and the
// suffix stay out of endpointName_, which is passed on in selections.
void EndpointPickerControl::refreshStatus() {
    statusDot_->setFillColor(isEndpointOnline() ? ui::Theme::systemGreen() : ui::Theme::systemRed().withAlpha(0.6));
    std::string name = endpointName_.empty() ? kNotConnected : endpointName_;
    if (const auto lost = undeliveredCount(); lost > 0) name += " \u00B7 " + withThousands(lost) + " lost";
    nameLabel_->setString(name);
}

void EndpointPickerControl::setUndeliveredCount(std::function<std::uint64_t()> read) {
    undeliveredCount_ = std::move(read);
    refreshStatus();
}

// Tries the virtual port first, then falls through to the plain endpoint if the text does not
// parse, there is no model or port manager, or no port matches. With endpoint 5 and virtual ID 7,
// a missing port 7 still gives true while endpoint 5 is present.
bool EndpointPickerControl::isEndpointOnline() const {
    if (const auto uid = parseSelectedVirtualID(selectedVirtualID_)) {
        if (auto model = ActivityViewModel::current(); model && model->virtualPortManager()) {
            const auto& ports = *model->virtualPortManager();
            const bool found =
                mode_ == Mode::output
                    ? std::ranges::any_of(ports.outputs(), [&](const auto& p) { return p->uniqueID() == *uid; })
                    : std::ranges::any_of(ports.inputs(), [&](const auto& p) { return p->uniqueID() == *uid; });
            if (found) return true;
        }
    }
    // Zero means no endpoint, as applySelection stores it after a virtual pick or a disconnect.
    if (endpointUID_ == 0) return false;
    const auto backend = midi::MidiSystem::shared();
    if (!backend) return false;
    for (midi::EndpointRef ref : mode_ == Mode::output ? backend->destinations() : backend->sources()) {
        // An endpoint whose ID cannot be read is passed over and the search goes on.
        auto id = backend->integerProperty(ref, midi::Property::uniqueID);
        if (id.ok() && *id == endpointUID_) return true;
    }
    return false;
}

// Does not check that the choice exists, so an offline port or endpoint is still handed to the
// popover.
std::optional<SelectionResult> EndpointPickerControl::currentSelection() const {
    if (const auto uid = parseSelectedVirtualID(selectedVirtualID_))
        return EndpointSelection::Virtual{*uid, endpointName_};
    if (endpointUID_ != 0) return EndpointSelection::Endpoint{endpointUID_, endpointName_};
    return std::nullopt;
}

// Takes a point in the layer's own coordinates. The result tells whether a popover was opened, so
// a press inside the row still gives false when no view hosts it.
bool EndpointPickerControl::mouseDown(ui::Point at, ui::Rect) {
    if (!layer_->bounds().contains(at)) return false;
    return showPicker();
}

bool EndpointPickerControl::mouseDownWithClickCount(ui::Point at, ui::Rect frame, int) {
    return mouseDown(at, frame);
}

bool EndpointPickerControl::showPicker() {
    const ui::Rect pill = bgLayer_->frame();
    // The pill's corners carried up to the view the control is shown in.
    const auto topLeft = findHostingView(*layer_, {pill.minX(), pill.minY()});
    QWidget* view = topLeft.view ? topLeft.view->widget() : nullptr;
    if (!view) return false;
    const auto bottomRight = findHostingView(*layer_, {pill.maxX(), pill.maxY()});
    const ui::Point a = topLeft.view->screenPoint(topLeft.point);
    const ui::Point b = topLeft.view->screenPoint(bottomRight.point);
    // Taking the smaller and larger coordinates gives a proper rectangle even if the vertical axis
    // flips on the way to the screen.
    const QPoint ga = view->mapFromGlobal(QPointF(std::min(a.x, b.x), std::min(a.y, b.y))).toPoint();
    const QPoint gb = view->mapFromGlobal(QPointF(std::max(a.x, b.x), std::max(a.y, b.y))).toPoint();
    const QRect anchor(ga, QSize(std::max(1, gb.x() - ga.x()), std::max(1, gb.y() - ga.y())));

    auto presented = std::make_shared<bool>(false);
    // Weak, because the popover can outlive the control and must not keep it alive.
    std::weak_ptr<EndpointPickerControl> weakSelf = weak_from_this();
    const Mode mode = mode_;
    const auto selection = currentSelection();
    // The closures need the popover's address before new returns it, so they share a holder that
    // is filled right after construction.
    auto holder = std::make_shared<QPointer<ui::Popover>>();
    auto* popover = new ui::Popover(
        view, [presented] { return *presented; },
        [presented, holder](bool on) {
            *presented = on;
            // Closed from outside (a click elsewhere, Esc): it is not shown again.
            if (!on && *holder) (*holder)->deleteLater();
        },
        [weakSelf, mode, selection, holder, presented]() -> std::unique_ptr<QWidget> {
            auto controller = std::make_unique<EndpointPickerPopoverController>(
                mode, selection, [weakSelf](const SelectionResult& result) {
                    // The locked pointer keeps the control alive through applySelection, even if
                    // the owner's callback releases it.
                    if (auto self = weakSelf.lock()) self->applySelection(result);
                });
            controller->setFixedSize(static_cast<int>(kPopoverWidth), static_cast<int>(kPopoverHeight));
            controller->onClose = [holder, presented] {
                // Emptying the holder first keeps the presentation handler from scheduling a
                // second deletion when the popover closes. A repeated onClose then passes null,
                // which retirePopover ignores.
                ui::Popover* shown = *holder;
                *holder = nullptr;
                retirePopover(shown, presented);
            };
            return controller;
        },
        ui::Edge::bottom);
    *holder = popover;
    popover->setAttachmentRect(anchor);
    // Written before the close handler can run, so it knows the flag.
    auto* ref = popover_.get();
    // A popover that has closed but still exists is scheduled for deletion before its reference is
    // overwritten.
    if (ref->popover && !ref->popover->isShown()) ref->popover->deleteLater();
    ref->popover = popover;
    ref->presented = presented;
    *presented = true;
    popover->sync();
    return true;
}

// Leaves at most one of the two IDs set, so an old port cannot outrank a newly picked endpoint.
// Picking virtual port 7 named Port leaves endpoint ID 0, the text 7 and the name Port.
void EndpointPickerControl::applySelection(const SelectionResult& result) {
    if (const auto* e = std::get_if<EndpointSelection::Endpoint>(&result)) {
        endpointUID_ = e->uid;
        selectedVirtualID_.reset();
        endpointName_ = e->name;
    } else if (const auto* v = std::get_if<EndpointSelection::Virtual>(&result)) {
        endpointUID_ = 0;
        selectedVirtualID_ = std::to_string(v->uid);
        endpointName_ = v->name;
    } else {
        endpointUID_ = 0;
        selectedVirtualID_.reset();
        endpointName_.clear();
    }
    refreshStatus();
    // Runs a copy, since the owner may drop this control and onChange_ with it during the call; no
    // member is touched afterwards.
    if (auto onChange = onChange_) onChange(result);  // the owner may rebuild the rows
}

// Builds the text from the live state and count, not from the label. An online input with 1204
// losses reads "Online, 1,204 events lost before they were read".
std::vector<NodeControlAccessibilityTextItem> EndpointPickerControl::accessibilityTextItems() const {
    if (!accessibilityStatusIdentifier_) return {};
    std::string status = isEndpointOnline() ? "Online" : "Offline";
    if (const auto lost = undeliveredCount(); lost > 0)
        status += ", " + withThousands(lost) +
                  (mode_ == Mode::input ? " events lost before they were read" : " events not delivered");
    return {{*accessibilityStatusIdentifier_, statusDot_->frame(), status}};
}

// A closed popover lives on until its deferred deletion, so a non-null reference alone does not
// mean it is shown.
bool EndpointPickerControl::isPopoverShown() const {
    return popover_->popover && popover_->popover->isShown();
}

EndpointPickerPopoverController* EndpointPickerControl::popoverController() const {
    if (!isPopoverShown()) return nullptr;
    return qobject_cast<EndpointPickerPopoverController*>(popover_->popover->content());
}

// Closes an open popover, which plain destruction leaves on screen. The cleared reference makes a
// second call do nothing.
void EndpointPickerControl::teardown() {
    if (popover_->popover) retirePopover(popover_->popover, popover_->presented);
    popover_->popover = nullptr;
    popover_->presented.reset();
}

}  // namespace qv
