// The processor header comes first: it names a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/messages/HIDProcessor.h"

#include "Quorvane/controls/messages/HIDDevicePickerControl.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/HIDMonitor.h"
#include "platform/ui/core/Menu.h"

namespace qv {

using controls::rect;

std::shared_ptr<HIDDevicePickerControl> HIDDevicePickerControl::make(const UUID& nodeID,
                                                                     const std::shared_ptr<HIDProcessor>& processor,
                                                                     const std::shared_ptr<EngineThread>& engine,
                                                                     std::shared_ptr<HIDMonitor> monitor) {
    return std::make_shared<HIDDevicePickerControl>(nodeID, processor, engine, std::move(monitor));
}

// Binds the node before any layer gets its text. The row holds the processor weakly, so it does
// not keep it alive; with a null processor the node is still registered, with an empty config box.
HIDDevicePickerControl::HIDDevicePickerControl(const UUID& nodeID, const std::shared_ptr<HIDProcessor>& processor,
                                               const std::shared_ptr<EngineThread>& engine,
                                               std::shared_ptr<HIDMonitor> monitor)
    : layer_(controls::makeLayer("HIDDevicePickerControl")),
      valueBgLayer_(controls::makeLayer("valueBox")),
      nodeID_(nodeID),
      processor_(processor),
      monitor_(monitor ? std::move(monitor) : DocumentBridge::hidMonitor()) {
    if (!monitor_) monitor_ = HIDMonitor::shared();
    // The engine is not kept: the monitor holds it weakly for the node.
    monitor_->registerNode(nodeID_, processor ? processor->configBox() : std::weak_ptr<HIDProcessorConfigBox>{},
                           std::static_pointer_cast<EngineCommandSink>(engine));
    const auto& palette = NodeControlPalette::shared();
    labelLayer_ = controls::makeTextLayer("label", 10, ui::FontWeight::medium, palette.secondaryText);
    labelLayer_->setString("Device");
    valueBgLayer_->setCornerRadius(4);
    valueBgLayer_->setBackgroundColor(ui::Color::white(0.07));
    valueLayer_ = controls::makeTextLayer("value", 10, ui::FontWeight::regular, palette.primaryText);
    valueLayer_->setAlignment(ui::TextAlignment::left);
    chevronLayer_ = controls::makeTextLayer("chevron", 9, ui::FontWeight::bold, palette.secondaryText);
    chevronLayer_->setString("\u25BE");
    // The box goes in before the value text and the chevron, so both draw on top of it.
    layer_->addSublayer(labelLayer_);
    layer_->addSublayer(valueBgLayer_);
    layer_->addSublayer(valueLayer_);
    layer_->addSublayer(chevronLayer_);
    updateValueText();
}

// A row dropped without teardown leaves the node bound, as the host always
// tears its rows down first.
HIDDevicePickerControl::~HIDDevicePickerControl() = default;

// The field starts at 40 % of the width and ends 8 before the right edge. For w = 220, x0 is 88:
// the box spans 88 to 212, the value text 94 to 198 and the chevron 202 to 212, so a long name
// stops before the chevron.
void HIDDevicePickerControl::layout(double y, double w) {
    const double x0 = 0.4 * w;
    layer_->setFrame(rect(0, y, w, kHeight));
    labelLayer_->setFrame(rect(8, 4, x0 - 8, 14));
    valueBgLayer_->setFrame(rect(x0, 3, w - x0 - 8, 16));
    valueLayer_->setFrame(rect(x0 + 6, 4, w - x0 - 28, 14));
    chevronLayer_->setFrame(rect(w - 18, 5, 10, 12));
    updateValueText();
}

// Reads the name from the processor at each call and keeps no copy. An expired processor gives the
// same text as a configuration without a device.
void HIDDevicePickerControl::updateValueText() {
    const auto processor = processor_.lock();
    valueLayer_->setString(
        hidDevicePickerValueText(processor ? processor->configuration().selectedDeviceName : std::nullopt));
}

// Returns true only once a menu was shown; a press outside the field, or on a row without a
// hosting view, is left to others.
bool HIDDevicePickerControl::mouseDown(ui::Point at, ui::Rect) {
    // After teardown the monitor no longer has this row's binding, so no menu may be built for the
    // node.
    if (isRemovedFromHost_) return false;
    const ui::Rect box = valueBgLayer_->frame();
    if (!box.contains(at)) return false;
    // The menu opens below the field, left-aligned with it.
    const auto host = findHostingView(*layer_, {box.minX(), box.maxY()});
    if (!host.view) return false;
    // The item closures share this one handler, and each carries its own copy of its entry. The
    // choice is therefore still in the handler when the menu has closed and the list is no longer
    // needed.
    auto handler = std::make_shared<HIDMenuHandler>();
    auto menu = std::make_shared<ui::Menu>();
    const auto items = monitor_->deviceMenu(nodeID_);
    for (std::size_t i = 0; i < items.size(); ++i) {
        ui::MenuItem item;
        item.id = std::to_string(i);
        item.title = items[i].title;
        item.checked = items[i].isOn;
        item.handler = [handler, chosen = items[i]] { handler->itemSelected(chosen); };
        menu->add(std::move(item));
    }
    const ui::Point anchor = host.view->screenPoint(host.point);
    // The selection is read right after this call, so it has to block until the menu is closed.
    host.view->menuPresenter().popUpAndWait(menu, anchor.x, anchor.y);
    // A menu closed without a choice changes nothing.
    if (handler->selection) monitor_->applyMenuChoice(*handler, nodeID_);
    // Shows what the configuration now holds, not the title that was clicked.
    updateValueText();
    return true;
}

// The flag makes the unbinding happen once. Without it, a late second call would remove a binding
// that a newer row had made for the same node ID.
void HIDDevicePickerControl::teardown() {
    if (isRemovedFromHost_) return;
    isRemovedFromHost_ = true;
    monitor_->unregisterNode(nodeID_);
}

}  // namespace qv
