/*
 * Builds a row 12 high out of a root layer that holds a thin rule and, when a title is given, a
 * heading to its right. The constructor fixes colours, text and the layer tree once, and layout()
 * then only assigns frames, taking the same title test to choose between the short and the full
 * rule.
 */
#include "Quorvane/controls/SeparatorControl.h"

#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/ui/Theme.h"

namespace qv {

using controls::rect;

std::shared_ptr<SeparatorControl> SeparatorControl::make(std::optional<std::string> title) {
    return std::make_shared<SeparatorControl>(std::move(title));
}

SeparatorControl::SeparatorControl(std::optional<std::string> title)
    : layer_(controls::makeLayer("SeparatorControl")),
      lineLayer_(controls::makeLayer("line")),
      titleLayer_(controls::makeTextLayer("title", 9, ui::FontWeight::semibold, ui::Theme::tertiaryLabel())),
      title_(std::move(title)) {
    lineLayer_->setBackgroundColor(ui::Theme::separator());
    layer_->addSublayer(lineLayer_);
    if (title_) {
        titleLayer_->setTruncation(ui::Truncation::none);
        titleLayer_->setString(text::upperCasedRoot(*title_));
        layer_->addSublayer(titleLayer_);
    }
}

void SeparatorControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    if (title_) {
        // The short rule ends at x 28, leaving 4 before the heading at 32. The heading keeps 8
        // free on the right: a row of 224 gives it 184.
        lineLayer_->setFrame(rect(8, 6, 20, 0.5));
        titleLayer_->setFrame(rect(32, 1, width - 40, 10));
    } else {
        lineLayer_->setFrame(rect(8, 6, width - 16, 0.5));
    }
}

}  // namespace qv
