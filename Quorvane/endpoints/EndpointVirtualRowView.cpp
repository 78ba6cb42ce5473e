/*
 * Paints one endpoint row by hand and runs its three modes: normal, renaming in place and
 * confirming a delete. Mouse events become widget points for the handle methods, which ask
 * actionAt what lies there in the current mode, while paintEvent draws the labels of that same
 * mode. Renaming lays a real QLineEdit over the row; its keys come back to keyDown through a key
 * monitor or the event filter. finishRename ends an edit and may report the new name, whereas
 * resetEditingState drops it silently. Changes leave only through the callbacks: the code here
 * does not alter the row's title itself.
 */
#include "Quorvane/endpoints/EndpointVirtualRowView.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include "Quorvane/endpoints/EndpointRowModels.h"
#include "Quorvane/endpoints/EndpointRowPainting.h"
#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/QtEventTranslation.h"

namespace qv {

using namespace endpointrow;

namespace {

// Leading and trailing blanks and line breaks removed.
std::string trimmedName(const QString& text) {
    return text.trimmed().toStdString();
}

ui::Point widgetPoint(const QPointF& p) {
    return {p.x(), p.y()};
}

// How one action label is drawn; paintEvent picks between the two colours by comparing the action
// with hoveredAction_.
struct ActionLook {
    const char* label;
    ui::FontWeight weight;
    ui::Color hovered;
    ui::Color otherwise;
};

ActionLook lookOf(VirtualAction action) {
    switch (action) {
        case VirtualAction::edit:
            return {"Rename", ui::FontWeight::regular, ui::Theme::systemBlue(), ui::Theme::systemBlue().withAlpha(0.6)};
        case VirtualAction::remove:
            return {"Delete", ui::FontWeight::regular, ui::Theme::systemRed(), ui::Theme::systemRed().withAlpha(0.55)};
        case VirtualAction::confirmCancel:
            return {"Cancel", ui::FontWeight::regular, ui::Theme::label(), ui::Theme::secondaryLabel()};
        case VirtualAction::confirmRemove:
            return {"Remove", ui::FontWeight::semibold, ui::Theme::systemRed(), ui::Theme::systemRed().withAlpha(0.92)};
        case VirtualAction::save:
            return {"Save", ui::FontWeight::semibold, ui::Theme::systemGreen(),
                    ui::Theme::systemGreen().withAlpha(0.72)};
        case VirtualAction::cancelEdit:
            return {"Cancel", ui::FontWeight::regular, ui::Theme::label(), ui::Theme::secondaryLabel()};
    }
    // An action not listed above gets an empty label, so no text is drawn for it.
    return {"", ui::FontWeight::regular, ui::Theme::label(), ui::Theme::label()};
}

}  // namespace

EndpointVirtualRowView::EndpointVirtualRowView(EndpointRowModel row, bool isSelected, std::function<void()> onSelect,
                                               std::function<void(const std::string&)> onRename,
                                               std::function<void()> onDelete)
    : row_(std::move(row)),
      isSelected_(isSelected),
      onSelect_(std::move(onSelect)),
      onRename_(std::move(onRename)),
      onDelete_(std::move(onDelete)) {
    setFixedHeight(static_cast<int>(kEndpointVirtualRowHeight));
    setFocusPolicy(Qt::ClickFocus);
}

EndpointVirtualRowView::~EndpointVirtualRowView() {
    // Nothing the field sends while it goes may reach a half-destroyed row.
    if (nameField_) nameField_->removeEventFilter(this);
    // The monitor's handler captures this row, so it must not be called once destruction has
    // begun.
    if (keyMonitor_) keyMonitor_->stop();
}

// The two flags are not set together: a delete prompt starts only outside an edit, and beginRename
// clears the prompt.
VirtualRowMode EndpointVirtualRowView::mode() const {
    if (confirmingDelete_) return VirtualRowMode::confirming;
    if (editing_) return VirtualRowMode::editing;
    return VirtualRowMode::normal;
}

std::optional<VirtualAction> EndpointVirtualRowView::actionAt(ui::Point at) const {
    // Hit tests convert the point with flippedRowPoint and drawing converts rectangles with
    // viewRect, both from the row height. Change them together, or the labels and their click
    // areas drift apart.
    return endpointrow::actionAt(mode(), flippedRowPoint(at, height()), width(), height());
}

void EndpointVirtualRowView::handleMouseDown(ui::Point at) {
    if (editing_ || confirmingDelete_) return;  // their buttons act on mouse-up
    const auto action = actionAt(at);
    if (action == VirtualAction::edit) {
        beginRename();
    } else if (action == VirtualAction::remove) {
        confirmingDelete_ = true;
        // The remembered action belongs to the normal mode, which has just ended.
        hoveredAction_.reset();
        // The release of this same press arrives when the row is already confirming. Without the
        // flag it could land on Cancel or Remove under the pointer and act at once.
        ignoreNextMouseUp_ = true;
        update();
    } else if (auto select = onSelect_) {
        // Runs a local copy, so the callable outlives the row if selecting replaces it.
        select();
    }
}

void EndpointVirtualRowView::handleMouseUp(ui::Point at) {
    if (ignoreNextMouseUp_) {
        // Swallows one release only; the next one acts normally.
        ignoreNextMouseUp_ = false;
        return;
    }
    const auto action = actionAt(at);
    if (confirmingDelete_) {
        if (action == VirtualAction::confirmCancel) {
            confirmingDelete_ = false;
            update();
        } else if (action == VirtualAction::confirmRemove) {
            if (auto remove = onDelete_) remove();  // stays confirming until the controller replaces it
        }
    } else if (editing_) {
        if (action == VirtualAction::save)
            finishRename(true);
        else if (action == VirtualAction::cancelEdit)
            finishRename(false);
    }
}

void EndpointVirtualRowView::handleMouseMoved(ui::Point at) {
    const auto action = actionAt(at);
    // Moving about within one label, or outside them all, causes no repaint.
    if (action == hoveredAction_) return;
    hoveredAction_ = action;
    update();
}

void EndpointVirtualRowView::handleMouseExited() {
    hoveredAction_.reset();
    update();
}

// Returns true when the key was used up. The monitor, the event filter and keyPressEvent all call
// this, and once one of them has ended the rename, editing_ is false and the others leave the key
// alone.
bool EndpointVirtualRowView::keyDown(const ui::KeyEvent& event) {
    if (!editing_ || event.kind != ui::KeyEvent::Kind::down) return false;
    if (event.keyCode == ui::keycode::returnKey) {
        finishRename(true);
        return true;
    }
    if (event.keyCode == ui::keycode::escape) {
        finishRename(false);
        return true;
    }
    return false;
}

void EndpointVirtualRowView::controlTextDidEndEditing() {
    if (editing_) finishRename(true);
}

void EndpointVirtualRowView::beginRename() {
    if (editing_) return;
    editing_ = true;
    confirmingDelete_ = false;
    // As with the delete prompt, the release that belongs to the starting press must not reach the
    // Save and Cancel labels that now appear.
    ignoreNextMouseUp_ = true;
    hoveredAction_.reset();

    auto* field = new QLineEdit(QString::fromStdString(row_.title), this);  // owned by the row
    field->setFont(ui::Fonts::qfont(ui::Font::system(11)));
    field->setFrame(false);
    // paintEvent draws its own accent outline around the field, so the native macOS focus ring is
    // turned off.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QPalette pal = field->palette();
    pal.setColor(QPalette::Text, ui::toQColor(ui::Theme::label()));
    field->setPalette(pal);
    const QRectF frame = viewRect(endpointrow::nameField(width(), height()), height());
    field->setGeometry(frame.toRect());
    field->installEventFilter(this);
    nameField_ = field;
    // Installed after the popover's monitor, so it sees the keys first.
    keyMonitor_ = std::make_unique<ui::LocalEventMonitor>(
        std::initializer_list<QEvent::Type>{QEvent::KeyPress}, [this](QObject* receiver, QEvent* event) {
            // The monitor also meets key presses meant for other widgets; those are left
            // untouched.
            if (!nameField_ || receiver != nameField_.data()) return false;
            return keyDown(ui::translateKey(*static_cast<QKeyEvent*>(event), true));
        });
    field->show();
    update();
    // A row that is not visible gets its field without the focus.
    if (isVisible()) field->setFocus(Qt::OtherFocusReason);

    // The caret in white, once the field has settled in; both may be gone by then.
    QPointer<EndpointVirtualRowView> self(this);
    QPointer<QLineEdit> weakField(field);
    // With the field as context, Qt drops the call if the field is deleted first. The comparison
    // with nameField_ also rules out a field that is detached but still waiting for deletion, or
    // one replaced by a newer edit.
    QTimer::singleShot(0, field, [self, weakField] {
        if (!self || !weakField || self->nameField_ != weakField) return;
        QPalette caret = weakField->palette();
        caret.setColor(QPalette::Text, Qt::white);
        weakField->setPalette(caret);
    });
}

// Takes the field and its monitor away and returns the text typed so far, or an empty string if
// there was no field. It leaves editing_ to the caller.
QString EndpointVirtualRowView::detachNameField() {
    if (keyMonitor_) {
        // Possibly running its handler right now: stopped, and let go later.
        keyMonitor_->stop();
        keyMonitor_.release()->deleteLater();
    }
    QPointer<QLineEdit> field = nameField_;
    // Cleared before the field is touched, so the event filter and the delayed palette step no
    // longer take it for the current one.
    nameField_ = nullptr;
    if (!field) return {};
    const QString text = field->text();
    field->removeEventFilter(this);
    // Hidden at once (its focus moves on while nobody listens); deleted on
    // the next turn, since this may run inside one of its own events.
    field->hide();
    field->deleteLater();
    return text;
}

void EndpointVirtualRowView::finishRename(bool commit) {
    if (!editing_) return;
    // Cleared first: whatever the field sends while it is taken away finds
    // no rename in progress, so a finish reports at most once.
    editing_ = false;
    // Noted before detaching, because an empty text afterwards could mean either no field or a
    // field the user emptied. With no field the old title stands in, and nothing is reported.
    const bool hadField = static_cast<bool>(nameField_);
    const QString text = detachNameField();
    const std::string newName = hadField ? trimmedName(text) : row_.title;
    // Blank and unchanged names are dropped: for the title "Bus A", typing "  Bus A " trims to the
    // same name, and typing only spaces trims to nothing, so neither calls onRename_.
    if (commit && !newName.empty() && newName != row_.title) {
        if (auto rename = onRename_) rename(newName);
        // Leaves without touching a member again, since the callback may have replaced this row.
        return;
    }
    update();
}

void EndpointVirtualRowView::resetEditingState() {
    // Removes the event filter before hiding the field, so the focus loss that follows cannot
    // commit the text although editing_ is still set here.
    detachNameField();
    editing_ = false;
    confirmingDelete_ = false;
    ignoreNextMouseUp_ = false;
    hoveredAction_.reset();
    update();
}

void EndpointVirtualRowView::viewWillLeaveWindow() {
    // Any one leftover is enough for a reset; a row with none is spared the repaint.
    if (editing_ || confirmingDelete_ || nameField_ || ignoreNextMouseUp_ || hoveredAction_) resetEditingState();
}

bool EndpointVirtualRowView::event(QEvent* event) {
    const bool handled = HoverRowView::event(event);
    if (event->type() == QEvent::Leave) handleMouseExited();
    return handled;
}

bool EndpointVirtualRowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameField_.data()) {
        if (event->type() == QEvent::KeyPress) {
            // Second route for Return and Escape, if the monitor has not taken them. Returning
            // true keeps the key from the QLineEdit.
            if (keyDown(ui::translateKey(*static_cast<QKeyEvent*>(event), true))) return true;
        } else if (event->type() == QEvent::FocusOut) {
            // Focus leaving for good ends the edit; the window merely losing
            // activation, or a menu opening over it, does not.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Any other reason, such as Tab or a click elsewhere, commits the text just as Return
            // does.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) controlTextDidEndEditing();
        }
    }
    return HoverRowView::eventFilter(watched, event);
}

void EndpointVirtualRowView::mousePressEvent(QMouseEvent* event) {
    // Accepted for every button, so a right press does not travel on to the parent, though only
    // the left button acts.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    handleMouseDown(widgetPoint(event->position()));
}

void EndpointVirtualRowView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    handleMouseUp(widgetPoint(event->position()));
}

void EndpointVirtualRowView::mouseMoveEvent(QMouseEvent* event) {
    HoverRowView::mouseMoveEvent(event);
    handleMouseMoved(widgetPoint(event->position()));
}

void EndpointVirtualRowView::keyPressEvent(QKeyEvent* event) {
    // Covers keys that reach the row itself rather than the field; outside an edit keyDown
    // declines them and the base class gets them.
    if (keyDown(ui::translateKey(*event, true))) return;
    HoverRowView::keyPressEvent(event);
}

void EndpointVirtualRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyAlpha(p);
    const double w = width(), h = height();
    drawRowBackground(p, w, h, isSelected_, hovered());

    auto drawAction = [&](VirtualAction action) {
        const ActionLook look = lookOf(action);
        drawLine(p, viewRect(actionLabel(action, w, h), h), look.label, ui::Font::system(10, look.weight),
                 hoveredAction_ == action ? look.hovered : look.otherwise, Qt::AlignHCenter);
    };

    // The prompt replaces the whole content, radio dot and title included, hence the early return.
    if (confirmingDelete_) {
        drawLine(p, viewRect(deletePrompt(w, h), h), "Remove \"" + row_.title + "\"?",
                 ui::Font::system(10, ui::FontWeight::medium), ui::Theme::secondaryLabel());
        drawAction(VirtualAction::confirmCancel);
        drawAction(VirtualAction::confirmRemove);
        return;
    }
    drawRadioDot(p, h, isSelected_);
    if (!editing_) {
        drawLine(p, viewRect(virtualTitle(w, h), h), row_.title,
                 ui::Font::system(12, isSelected_ ? ui::FontWeight::semibold : ui::FontWeight::regular),
                 ui::Theme::label());
        // Hover decides only whether the labels are drawn; actionAt does not consult it.
        if (hovered()) {
            drawAction(VirtualAction::edit);
            drawAction(VirtualAction::remove);
        }
        return;
    }
    QPainterPath box;
    // The QLineEdit is transparent and frameless, and as a child it paints after the row, so this
    // box shows through as its background and border.
    box.addRoundedRect(viewRect(fieldBox(w, h), h), 4, 4);
    p.fillPath(box, ui::toQColor(ui::Color::white(0.08)));
    p.setPen(QPen(ui::toQColor(ui::Theme::accent()), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(box);
    drawAction(VirtualAction::save);
    drawAction(VirtualAction::cancelEdit);
}

}  // namespace qv
