// The spin button of a control's adjustable item (a stepper's value), read
// and driven through the control's AccessibilityAdjustable: the one form the
// canvas's and a tool chip's keyboard stops give every node stepper. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/SpinButton.h"

namespace qv {

class NodeControl;

// `changed` runs after each step, set or edit (what the item changed may
// show elsewhere in the node); `editorClosed` when Return or Escape closes
// the editor the keyboard opened (the owner hands the keyboard back there),
// followed by `changed`. Nothing happens once the control is gone.
ui::SpinButtonActions adjustableSpinButton(std::weak_ptr<NodeControl> control, std::string identifier,
                                           std::function<void()> changed, std::function<void()> editorClosed);

}  // namespace qv
