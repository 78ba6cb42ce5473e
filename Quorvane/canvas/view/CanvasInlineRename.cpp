// Renaming a node in place: the field over the node's header, its focus one
// main-queue turn after the start, Return, Escape and the end of editing.
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/NodeCALayer.h"

namespace qv {

namespace {

// Escape reaches the field as a key press; Qt's line edit has no cancel signal.
class RenameEscapeFilter final : public QObject {
public:
    // The field is the QObject parent and owns the filter; the view is held by reference and must
    // outlive it.
    RenameEscapeFilter(QObject* parent, ModularCanvasNSView& view) : QObject(parent), view_(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            view_.renameFieldEscapePressed();
            // Returning true consumes the key, so the line edit does not see Escape as well.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ModularCanvasNSView& view_;
};

// Strips ASCII whitespace only; bytes of multi-byte UTF-8 characters are 0x80 or above and do not
// match. "  Neu \n" gives b = 2, e = 5 and so "Neu"; blank text meets at b = e and gives an empty
// string.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

}  // namespace

// Return raises both signals in Qt. Whichever handler runs second finds renamingNodeID already
// cleared and does nothing.
void ModularCanvasNSView::installRenameFieldHandlers() {
    QLineEdit* field = inlineRenameField_;
    if (!field) return;
    field->installEventFilter(new RenameEscapeFilter(field, *this));
    QObject::connect(field, &QLineEdit::returnPressed, this, [this] { renameFieldReturnPressed(); });
    QObject::connect(field, &QLineEdit::editingFinished, this, [this] { renameFieldDidEndEditing(); });
}

void ModularCanvasNSView::beginInlineRename(const UUID& nodeID) {
    if (!canvasState || !canvasState->node(nodeID) || !inlineRenameField_) return;
    // Stores a rename still open on another node. It reads renamingNodeID and the field's text, so
    // it has to run before both are overwritten; it also hides the field, hence the show below.
    commitInlineRename();
    const auto node = canvasState->node(nodeID);
    if (!node) return;
    renamingNodeID = nodeID;
    renameDidCancel = false;
    canvasState->setSelectedNodeIDs({nodeID});
    inlineRenameField_->setText(QString::fromStdString(node->name()));
    inlineRenameField_->show();
    inlineRenameOverlay_->show();
    layoutInlineRenameOverlay();
    inlineRenameOverlay_->raise();
    // Two guards for the time before the field has focus: the one-shot flag swallows the first end
    // of editing, and the pending flag blocks a commit by later ones until the posted turn has
    // run.
    renameActivationPending = true;
    ignoreNextRenameEndEditing = true;
    // Focus after the click or menu action that started it has finished.
    std::weak_ptr<ModularCanvasNSView*> weak = self_;
    QPointer<QLineEdit> field = inlineRenameField_;
    scheduler_->post([weak, field, nodeID] {
        const auto strong = weak.lock();
        ModularCanvasNSView* view = strong ? *strong : nullptr;
        // By this turn the view or field may be gone, or the rename closed or moved to another
        // node; a stale turn must not take the focus.
        if (!view || view->renamingNodeID != nodeID || !field) return;
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        view->renameActivationPending = false;
    });
}

void ModularCanvasNSView::commitInlineRename() {
    if (renamingNodeID && canvasState && inlineRenameField_) {
        const std::shared_ptr<CanvasState> state = canvasState;
        if (const auto node = state->node(*renamingNodeID)) {
            const std::string text = trimmed(inlineRenameField_->text().toStdString());
            // Cancelled, blank or unchanged text closes the field without an undo step. The
            // trimmed text is compared, so added outer spaces alone are no change.
            if (renameDidCancel || text.empty() || text == node->name()) {
                endInlineRename();
            } else {
                // Copied before setName, since the undo step needs both names.
                const std::string oldName = node->name();
                node->setName(text);
                state->setNode(node);
                state->undoManager().record({CanvasUndoCommand::Rename{node->id(), oldName, text}}, "Rename");
                if (const auto it = nodeLayers.find(node->id()); it != nodeLayers.end() && it->second)
                    it->second->update(*node, state->nodeRuntimeState(node->id()));
                resetSignatures();
                requestRender();
                endInlineRename();
            }
        }
    }
    // Also reached with no rename open, or when the node was deleted meanwhile; its typed text is
    // then dropped.
    renamingNodeID.reset();
    if (inlineRenameField_) inlineRenameField_->hide();
}

void ModularCanvasNSView::endInlineRename() {
    // Cleared first: hiding the focused field ends its editing again.
    renamingNodeID.reset();
    renameDidCancel = false;
    ignoreNextRenameEndEditing = false;
    if (inlineRenameField_) inlineRenameField_->hide();
    if (inlineRenameOverlay_) inlineRenameOverlay_->hide();
}

// Returns whether the command was handled; false leaves it to the field.
bool ModularCanvasNSView::renameFieldDoCommand(std::string_view selector) {
    if (selector == "insertNewline:") {
        commitInlineRename();
        // Focus moves only after the commit, so the field's loss of focus finds no rename to
        // commit a second time.
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (selector == "cancelOperation:") {
        // Set before the commit, which reads it to discard the text.
        renameDidCancel = true;
        commitInlineRename();  // closes without changing the name
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void ModularCanvasNSView::renameFieldReturnPressed() {
    (void)renameFieldDoCommand("insertNewline:");
}

void ModularCanvasNSView::renameFieldEscapePressed() {
    (void)renameFieldDoCommand("cancelOperation:");
}

void ModularCanvasNSView::renameFieldDidEndEditing() {
    if (ignoreNextRenameEndEditing) {
        ignoreNextRenameEndEditing = false;
        return;
    }
    // Commits on a real loss of focus, such as a click elsewhere.
    if (renamingNodeID && !renameActivationPending) commitInlineRename();
}

}  // namespace qv
