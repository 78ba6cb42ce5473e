#include "Quorvane/canvas/view/ModularCanvasBridge.h"

#include "Quorvane/canvas/CanvasState.h"

namespace qv {

ModularCanvasBridge::ModularCanvasBridge(std::shared_ptr<CanvasState> canvasState, bool isActive, QWidget* parent)
    : QWidget(parent) {
    update(std::move(canvasState), isActive);
}

ModularCanvasBridge::~ModularCanvasBridge() = default;

void ModularCanvasBridge::update(std::shared_ptr<CanvasState> canvasState, bool isActive) {
    canvasState_ = std::move(canvasState);
    isActive_ = isActive;
}

}  // namespace qv
