// HIDDevicePickerControl: the "Device" row of a HID node. A click on its
// field opens the menu of the HID devices the monitor sees; a choice writes
// the device into the node's configuration and tells the engine (the
// monitor does both). Creating the row binds the node to the monitor,
// tearing it down unbinds it once, so the monitor serves the node only while
// its panel exists. Main thread only.
#pragma once

#include <memory>

#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class EngineThread;
class HIDMonitor;
class HIDProcessor;

class HIDDevicePickerControl final : public NodeControl {
public:
    static constexpr double kHeight = 22;

    // Registers with `monitor`; null: the monitor HID nodes use
    // (DocumentBridge::hidMonitor(), else the shared one).
    static std::shared_ptr<HIDDevicePickerControl> make(const UUID& nodeID,
                                                        const std::shared_ptr<HIDProcessor>& processor,
                                                        const std::shared_ptr<EngineThread>& engine,
                                                        std::shared_ptr<HIDMonitor> monitor = nullptr);
    HIDDevicePickerControl(const UUID& nodeID, const std::shared_ptr<HIDProcessor>& processor,
                           const std::shared_ptr<EngineThread>& engine, std::shared_ptr<HIDMonitor> monitor);
    ~HIDDevicePickerControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void teardown() override;

    const std::shared_ptr<ui::Layer>& valueBoxLayer() const { return valueBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& valueLayer() const { return valueLayer_; }
    bool isRemovedFromHost() const { return isRemovedFromHost_; }

private:
    void updateValueText();

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::TextLayer> labelLayer_;
    std::shared_ptr<ui::Layer> valueBgLayer_;
    std::shared_ptr<ui::TextLayer> valueLayer_;
    std::shared_ptr<ui::TextLayer> chevronLayer_;
    UUID nodeID_;
    std::weak_ptr<HIDProcessor> processor_;
    std::shared_ptr<HIDMonitor> monitor_;
    bool isRemovedFromHost_ = false;
};

}  // namespace qv
