// LabelControl: a caption and a value side by side, set at creation.
#pragma once

#include <memory>
#include <string>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class LabelControl final : public NodeControl {
public:
    // Fits the texts that layout places: 4 above, 14 for the text and 4 below make 22.
    static constexpr double kHeight = 22;

    static std::shared_ptr<LabelControl> make(const std::string& label, const std::string& value);
    LabelControl(const std::string& label, const std::string& value);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    // Only the position and width vary; the height is kHeight whatever the width.
    void layout(double y, double width) override;

    const std::shared_ptr<ui::TextLayer>& labelLayer() const { return labelLayer_; }
    const std::shared_ptr<ui::TextLayer>& valueLayer() const { return valueLayer_; }

private:
    // The root that goes into the owner's tree. The two text layers are its sublayers, and the
    // handles below let layout reach them directly.
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::TextLayer> labelLayer_;
    std::shared_ptr<ui::TextLayer> valueLayer_;
};

}  // namespace qv
