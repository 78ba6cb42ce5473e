// EndpointPickerControl: the endpoint row of a MIDI-in or MIDI-out node's
// panel: a 28-high pill with a status dot, the chosen endpoint's name and a
// chevron. A press opens the endpoint picker popover below the pill; a pick
// is stored, redrawn and reported through onChange (the owner turns it into
// a configuration; the control posts nothing). The dot and the name are
// computed at set-up and after a pick only. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/endpoints/EndpointPickerTypes.h"

namespace qv::ui {
class ShapeLayer;
class TextLayer;
}  // namespace qv::ui

namespace qv {

class EndpointPickerPopoverController;

class EndpointPickerControl final : public NodeControl, public std::enable_shared_from_this<EndpointPickerControl> {
public:
    using Mode = EndpointPickerMode;
    static constexpr double kHeight = 28;
    static constexpr double kPopoverWidth = 360;
    static constexpr double kPopoverHeight = 420;
    static constexpr const char* kNotConnected = "Not Connected";

    static std::shared_ptr<EndpointPickerControl> make(Mode mode, std::int32_t endpointUID,
                                                       std::optional<std::string> selectedVirtualID,
                                                       std::string endpointName,
                                                       std::optional<std::string> accessibilityStatusIdentifier,
                                                       std::function<void(const SelectionResult&)> onChange);
    // Use make: the popover's handler holds the control weakly.
    EndpointPickerControl(Mode mode, std::int32_t endpointUID, std::optional<std::string> selectedVirtualID,
                          std::string endpointName, std::optional<std::string> accessibilityStatusIdentifier,
                          std::function<void(const SelectionResult&)> onChange);
    ~EndpointPickerControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    bool mouseDownWithClickCount(ui::Point at, ui::Rect frame, int clickCount) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    void teardown() override;

    Mode mode() const { return mode_; }
    std::int32_t endpointUID() const { return endpointUID_; }
    const std::optional<std::string>& selectedVirtualID() const { return selectedVirtualID_; }
    const std::string& endpointName() const { return endpointName_; }

    // Whether the choice exists now: the virtual port in the live model's
    // list of the mode, else the endpoint among the MIDI layer's current
    // sources (input) or destinations (output).
    bool isEndpointOnline() const;
    // The choice handed to the popover: the virtual port first.
    std::optional<SelectionResult> currentSelection() const;
    // Opens a new popover; false when the control is in no hosting view.
    bool showPicker();
    void applySelection(const SelectionResult& result);
    void refreshStatus();
    // How many events the node's endpoint lost so far (a MIDI Out's sends,
    // or what a MIDI In's source sent that was dropped before it was read),
    // shown after the name ("Synth A · 1,204 lost") and in the status's
    // accessible value.
    void setUndeliveredCount(std::function<std::uint64_t()> read);
    std::uint64_t undeliveredCount() const { return undeliveredCount_ ? undeliveredCount_() : 0; }

    // The newest popover, while it is shown, and its controller.
    bool isPopoverShown() const;
    EndpointPickerPopoverController* popoverController() const;

    const std::shared_ptr<ui::Layer>& bgLayer() const { return bgLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& statusDot() const { return statusDot_; }
    const std::shared_ptr<ui::TextLayer>& nameLabel() const { return nameLabel_; }
    const std::shared_ptr<ui::TextLayer>& chevronLabel() const { return chevronLabel_; }

private:
    void configureLayers();
    void watchEndpoints();

    std::shared_ptr<ui::Layer> layer_;
    const Mode mode_;
    std::int32_t endpointUID_;
    std::optional<std::string> selectedVirtualID_;
    std::string endpointName_;
    std::optional<std::string> accessibilityStatusIdentifier_;
    std::function<void(const SelectionResult&)> onChange_;
    std::function<std::uint64_t()> undeliveredCount_;
    std::shared_ptr<ui::Layer> bgLayer_;
    std::shared_ptr<ui::ShapeLayer> statusDot_;
    std::shared_ptr<ui::TextLayer> nameLabel_;
    std::shared_ptr<ui::TextLayer> chevronLabel_;
    struct PopoverRef;  // the newest popover, held weakly
    std::unique_ptr<PopoverRef> popover_;
    // The live model's endpoint lists of the mode: a device that goes or
    // comes back while the panel shows turns the dot at once.
    struct EndpointWatch;
    std::unique_ptr<EndpointWatch> watch_;
};

}  // namespace qv
