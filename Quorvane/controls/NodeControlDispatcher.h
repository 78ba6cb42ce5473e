// The node control dispatcher: builds a node's rows by its tool kind, binds
// the rows to the processor's ports for MIDI learn by label key, and rebuilds
// the rows of the few kinds whose panel shape follows their configuration
// when that configuration's signature changes. Keeps no state of its own: the
// signature the rows were built from lives on the node's layer. Main thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class CanvasNode;
class EngineThread;
class NodeControl;
class NodeControlHost;

using NodeControlList = std::vector<std::shared_ptr<NodeControl>>;

// What the dispatcher needs of a node's layer on the canvas (or of a chip of
// the chains view): its control host, the signature its rows were built
// from, whether the user sizes it, and how to give it a host.
class NodeControlLayer {
public:
    virtual ~NodeControlLayer() = default;
    // The host holding the rows; null before any were installed.
    virtual NodeControlHost* controlHost() const = 0;
    virtual std::optional<std::int64_t> dynamicInlineControlSignature() const = 0;
    virtual void setDynamicInlineControlSignature(std::optional<std::int64_t> signature) = 0;
    // A resizable node's height is never fitted to its rows.
    virtual bool isResizable() const = 0;
    // Makes the host with these rows and stores the signature.
    virtual void installControlHost(NodeControlList controls, std::optional<std::int64_t> signature) = 0;
};

// The node's rows, top to bottom; `engine` null when the studio has none
// (edits then post nothing). A node without a processor gets a single
// "No processor" label.
NodeControlList makeNodeControls(const std::shared_ptr<CanvasNode>& node, const std::shared_ptr<EngineThread>& engine);

// The message-list node's body: its message list, for a processor of that kind.
NodeControlList makeMessageListControls(const std::shared_ptr<CanvasNode>& node,
                                        const std::shared_ptr<EngineThread>& engine);

// The key a label and a port are matched by: lower case, without spaces and
// "-", "_", "#", "%", "/", "(", ")". "Gate %" and "gate" both give "gate".
std::string midiLearnPortKey(std::string_view text);

// Pre-order: each control, then (for a composite row) its children.
NodeControlList flattenNodeControls(const NodeControlList& controls);

// Binds every MIDI-learn capable row whose key names a value or trigger port
// of the node's processor (a value port first); a row that loses its key to a
// higher-priority row is unbound, a row matching no port is left as built.
void attachMIDILearnDescriptors(const NodeControlList& controls, const std::shared_ptr<CanvasNode>& node,
                                const std::shared_ptr<EngineThread>& engine);

// A hash of the configuration fields the panel shape depends on, for the
// nine kinds that have such fields; none for every other kind and for a
// processor of an unexpected class. Comparable within one run only.
std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode& node);

// Rebuilds the rows of a configuration-dependent node when its signature
// differs from the layer's, and fits a non-resizable node's height to them.
void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>& node, NodeControlLayer& layer,
                                  const std::shared_ptr<EngineThread>& engine);

// The height of a node that cannot be resized, for these top-level rows:
// 28 of header, the rows, 4 of margin; at least 32.
double nodeHeightFittingControls(const NodeControlList& controls);

}  // namespace qv
