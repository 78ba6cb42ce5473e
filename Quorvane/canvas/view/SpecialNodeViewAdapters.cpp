// The application's hosted node views. Until the chord-detector and
// audio-unit views exist, these kinds get no widget.
#include "Quorvane/canvas/view/SpecialNodeViewFactory.h"

namespace qv {

namespace {

class NodeViewsFactory final : public SpecialNodeViewFactory {
public:
    std::unique_ptr<SpecialNodeSubview> make(ToolType, QWidget*) override { return nullptr; }
};

}  // namespace

std::shared_ptr<SpecialNodeViewFactory> makeDefaultSpecialNodeViewFactory() {
    return std::make_shared<NodeViewsFactory>();
}

}  // namespace qv
