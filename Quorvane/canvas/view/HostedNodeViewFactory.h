// The hosted widgets of the chord-detector and audio-unit kinds, as the
// canvas sees them: a widget placed over the node's body, an update call on
// each special pass, and (for the chord detector) text elements for the
// accessibility tree. The factory makes them; the application's wraps the
// node views, tests give their own. Also the frame rule the canvas places
// every special subview by. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Events.h"

class QWidget;

namespace qv {

class CanvasNode;
class EngineThread;

struct SpecialSubviewTextItem {
    std::string identifier;
    ui::Rect frame;  // subview coordinates
    std::string value;
    bool operator==(const SpecialSubviewTextItem&) const = default;
};

class SpecialNodeSubview {
public:
    virtual ~SpecialNodeSubview() = default;
    virtual QWidget* widget() const = 0;
    virtual void update(const CanvasNode& node, const std::shared_ptr<EngineThread>& engine) = 0;
    virtual std::vector<SpecialSubviewTextItem> accessibilityTextItems(const UUID&) { return {}; }
    // The text of one item computed from the node's live state; none when
    // the node's processor is not of the view's kind.
    virtual std::optional<std::string> liveText(const CanvasNode&, const std::string&) { return std::nullopt; }
};

class SpecialNodeViewFactory {
public:
    virtual ~SpecialNodeViewFactory() = default;
    // Null for kinds without a hosted view; `parent` is the canvas.
    virtual std::unique_ptr<SpecialNodeSubview> make(ToolType kind, QWidget* parent) = 0;
};

std::shared_ptr<SpecialNodeViewFactory> makeDefaultSpecialNodeViewFactory();

namespace canvasgeometry {

// The smallest frame of a hosted view, by kind (zero for other kinds).
ui::Size specialSubviewMinimumSize(ToolType kind);

// Below the 28-point header and the controls (c points), 6 points in from
// the sides and 6 from the bottom; the insets stay in view points at any
// zoom. Rounded outward to whole points.
ui::Rect specialSubviewFrame(ui::Rect nodeLayerInView, double controlsHeight, ui::Size minimum);

}  // namespace canvasgeometry

}  // namespace qv
