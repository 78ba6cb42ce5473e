// SeparatorControl: a thin rule, or a short rule leading into a small
// upper-case heading.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class SeparatorControl final : public NodeControl {
public:
    // height() reports this to the owner and layout() uses it for the row's frame, so the two stay
    // equal.
    static constexpr double kHeight = 12;

    static std::shared_ptr<SeparatorControl> make(std::optional<std::string> title = std::nullopt);
    // Public because std::make_shared in make() constructs the object from outside the class.
    explicit SeparatorControl(std::optional<std::string> title);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;

    const std::shared_ptr<ui::Layer>& lineLayer() const { return lineLayer_; }
    // Exists without a title too, but then has no string and is not in the layer tree.
    const std::shared_ptr<ui::TextLayer>& titleLayer() const { return titleLayer_; }
    const std::optional<std::string>& title() const { return title_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> lineLayer_;
    std::shared_ptr<ui::TextLayer> titleLayer_;
    // Keeps the caller's spelling; only the layer's string is upper-cased.
    std::optional<std::string> title_;
};

}  // namespace qv
