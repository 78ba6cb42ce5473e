/*
 * Holds a canvas view that fills the widget and passes each state and active flag on to it. The
 * constructor sends its arguments through update, which binds before it sets the flag; the
 * destructor unbinds the view while it still exists as a child.
 */
#include "Quorvane/canvas/view/ModularCanvasBridge.h"

#include <QVBoxLayout>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"

namespace qv {

ModularCanvasBridge::ModularCanvasBridge(std::shared_ptr<CanvasState> canvasState, bool isActive, QWidget* parent)
    : QWidget(parent), view_(new ModularCanvasNSView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    update(std::move(canvasState), isActive);
}

ModularCanvasBridge::~ModularCanvasBridge() {
    // Dismantling: the state loses the view's callbacks before the view goes.
    view_->unbind();
}

void ModularCanvasBridge::update(std::shared_ptr<CanvasState> canvasState, bool isActive) {
    canvasState_ = std::move(canvasState);
    isActive_ = isActive;
    view_->bind(canvasState_);
    view_->setActive(isActive_);
}

}  // namespace qv
