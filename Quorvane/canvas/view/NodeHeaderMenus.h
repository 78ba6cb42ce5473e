// The on/off options of the sixteen tool kinds whose node header carries a
// menu button: the option table (labels, configuration keys, menu order),
// the items of one node with their check marks, and the toggle that flips one
// option and posts the whole configuration to the engine. Options are read
// from the configuration as last set, so a second quick toggle starts from
// the first one's result rather than from the configuration still in force.
// Qt-free; main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/ToolType.h"

namespace qv {

class CanvasNode;
class EngineThread;

struct NodeHeaderMenuItem {
    std::string label;
    std::string key;
    bool isOn = false;
    bool operator==(const NodeHeaderMenuItem&) const = default;
};

// The item after the options of a playheads node's menu that opens its
// pattern editor.
inline constexpr const char* kOpenPlayheadsEditorTitle = "Open Editor…";
bool nodeHeaderMenuOpensEditor(const CanvasNode& node);

// None when the node has no processor, its kind has no options or the
// processor is not exactly the kind's class.
std::optional<std::vector<NodeHeaderMenuItem>> nodeHeaderMenuItems(const CanvasNode& node);

// The configuration with the one option flipped, encoded; none for a key that
// is not one of the kind's, a processor of another class or an encoding error.
std::optional<ConfigData> toggledConfigData(const CanvasNode& node, std::string_view key);

// Split's channel and transpose options and transpose's channel option
// change the chain's shape.
bool nodeHeaderToggleNeedsRebuild(ToolType type, std::string_view key);

// Flips the option through the configuration edit path and posts it; false
// when nothing was posted (no engine, unknown key, wrong processor).
bool postNodeHeaderToggle(const CanvasNode& node, std::string_view key, const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
