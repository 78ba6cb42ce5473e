// CanvasEditReports: the node controls' edits go straight to a studio's
// engine, past its canvas. They report here, and the canvas attached to that
// engine tells its session (CanvasState::noteEdited) that the studio now
// differs from its document. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/base/UUID.h"

namespace qv {

class CanvasState;
class EngineCommandSink;

// Nothing when no canvas is attached to the engine. `node` is the node whose
// settings changed, when the edit names one.
void noteCanvasEditedThrough(const EngineCommandSink* engine, const std::optional<UUID>& node = std::nullopt);

// CanvasState's own bookkeeping: attach links, detach and destruction unlink.
void linkCanvasToEngine(const EngineCommandSink* engine, const CanvasState* canvas, std::weak_ptr<CanvasState> weak);
void unlinkCanvasFromEngines(const CanvasState* canvas);

}  // namespace qv
