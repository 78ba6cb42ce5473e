// Helpers shared by the root model's studio edits (chains, templates): the
// scoped undo group and the posting and lookup steps they all use. Include
// in .cpp files only.
#pragma once

#include <memory>
#include <string>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"

namespace qv::editing {

// Opens a compound undo group and closes it however the scope ends: an
// unclosed group would silently stop all later recording on that canvas.
class UndoGroupScope {
public:
    UndoGroupScope(std::shared_ptr<CanvasState> canvas, std::string description) : canvas_(std::move(canvas)) {
        if (canvas_) canvas_->undoManager().beginGroup(*canvas_, std::move(description));
    }
    ~UndoGroupScope() { close(); }
    UndoGroupScope(const UndoGroupScope&) = delete;
    UndoGroupScope& operator=(const UndoGroupScope&) = delete;

    // Closes early, so the step is recorded before what follows.
    void close() {
        if (!canvas_) return;
        const auto canvas = std::move(canvas_);
        canvas->undoManager().endGroup(*canvas);
    }

private:
    std::shared_ptr<CanvasState> canvas_;
};

}  // namespace qv::editing
