/*
 * Builds a row of two text layers under one root layer. The constructor sets the strings and the
 * layer tree, so layout only has to move frames and can run again at each new width.
 */
#include "Quorvane/controls/LabelControl.h"

#include "Quorvane/controls/ControlLayers.h"

namespace qv {

using controls::rect;

std::shared_ptr<LabelControl> LabelControl::make(const std::string& label, const std::string& value) {
    return std::make_shared<LabelControl>(label, value);
}

LabelControl::LabelControl(const std::string& label, const std::string& value)
    : layer_(controls::makeLayer("LabelControl")) {
    const auto& palette = NodeControlPalette::shared();
    labelLayer_ = controls::makeTextLayer("label", 10, ui::FontWeight::medium, palette.secondaryText);
    valueLayer_ = controls::makeTextLayer("value", 10, ui::FontWeight::regular, palette.primaryText);
    valueLayer_->setAlignment(ui::TextAlignment::right);
    layer_->addSublayer(labelLayer_);
    layer_->addSublayer(valueLayer_);
    labelLayer_->setString(label);
    valueLayer_->setString(value);
}

void LabelControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    // Each half gives up 8 to the outer margin: at width 200 the caption spans 8 to 100 and the
    // value 100 to 192.
    labelLayer_->setFrame(rect(8, 4, width / 2 - 8, 14));
    valueLayer_->setFrame(rect(width / 2, 4, width / 2 - 8, 14));
}

}  // namespace qv
