// Where the owner of a node (the canvas, the chains view, the test host)
// puts the widget of a native-view control: over the control's native view
// frame, converted from the control's layer to the host widget and rounded
// outward to whole points. A widget cannot be scaled, so the owner's zoom is
// handed to the control, which sizes its font and padding by it.
#pragma once

namespace qv::ui {
class LayerHost;
}

namespace qv {

class NodeControl;

// Sizes and places the control's container, lays it out, and makes it the
// topmost child of `host` when it is not one yet. False (nothing done) when
// the control has no native view or its layer is not in the host's tree.
bool placeNativeView(NodeControl& control, ui::LayerHost& host, double zoom = 1);

}  // namespace qv
