// The canvas's keys: the two delete keys, the Cmd (Ctrl) shortcuts offered
// before the menu bar, and plain keys for the selected Key Input nodes.
#include <optional>
#include <string_view>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"

namespace qv {

namespace {

// Control, Option and Command together: a chord, never a plain key.
constexpr std::uint64_t kCommandChordMask = 0x1C0000;

// The shortcut letter of the key, whatever modifiers are held.
std::optional<char> shortcutLetter(const ui::KeyEvent& event) {
    using namespace ui::keycode;
    switch (event.keyCode) {
        case c:
            return 'c';
        case v:
            return 'v';
        case d:
            return 'd';
        case a:
            return 'a';
        case z:
            return 'z';
        default:
            return std::nullopt;
    }
}

}  // namespace

bool ModularCanvasNSView::keyEvent(const ui::KeyEvent& event) {
    switch (event.kind) {
        case ui::KeyEvent::Kind::down:
            return keyDown(event);
        case ui::KeyEvent::Kind::up:
            return keyUp(event);
        case ui::KeyEvent::Kind::flagsChanged:
            return false;
    }
    return false;
}

bool ModularCanvasNSView::keyDown(const ui::KeyEvent& event) {
    if (!canvasState) return true;  // dropped, not passed on
    if (renamingNodeID) return false;
    CanvasState& state = *canvasState;
    // The delete keys act whatever modifiers are held.
    if (event.keyCode == ui::keycode::forwardDelete || event.keyCode == ui::keycode::deleteKey) {
        if (const auto wire = state.selectedConnectionID())
            state.removeConnection(*wire);
        else if (const auto valueWire = state.selectedValueConnectionID())
            state.removeValueConnection(*valueWire);
        else if (!state.selectedNodeIDs().empty())
            state.deleteSelection();
        return true;
    }
    if (event.modifierFlags & kCommandChordMask) return false;
    return forwardKeyToKeyboardInputNodes(event.keyCode, true);
}

bool ModularCanvasNSView::keyUp(const ui::KeyEvent& event) {
    if (!canvasState || renamingNodeID) return false;
    if (event.modifierFlags & kCommandChordMask) return false;
    return forwardKeyToKeyboardInputNodes(event.keyCode, false);
}

bool ModularCanvasNSView::performKeyEquivalent(const ui::KeyEvent& event) {
    if (!canvasState || renamingNodeID || !(event.modifierFlags & ui::modifier::command)) return false;
    // The state may go while an undo replays; keep it for the call.
    const std::shared_ptr<CanvasState> state = canvasState;
    switch (shortcutLetter(event).value_or('\0')) {
        case 'c':
            state->copySelection();
            return true;
        case 'v':
            state->paste();
            return true;
        case 'd':
            state->copySelection();
            state->paste();
            return true;
        case 'a': {
            const auto& order = state->nodeOrderRef();
            state->setSelectedNodeIDs(std::set<UUID>(order.begin(), order.end()));
            return true;
        }
        case 'z':
            if (event.modifierFlags & ui::modifier::shift)
                state->undoManager().redo(*state, state->engine().get());
            else
                state->undoManager().undo(*state, state->engine().get());
            return true;
        default:
            return false;
    }
}

bool ModularCanvasNSView::forwardKeyToKeyboardInputNodes(std::uint16_t keyCode, bool isDown) {
    if (!canvasState) return false;
    CanvasState& state = *canvasState;
    std::vector<UUID> targets;
    for (const UUID& id : state.selectedNodeIDs()) {
        const auto node = state.node(id);
        if (node && node->toolType() == ToolType::keyboardInput) targets.push_back(id);
    }
    if (targets.empty()) return false;
    // Without an engine the keys are swallowed: the node is selected, the key is its.
    if (const auto& engine = state.engine())
        for (const UUID& id : targets) engine->post(EngineCommand::SetKeyboardInputKey{id, keyCode, isDown});
    return true;
}

}  // namespace qv
