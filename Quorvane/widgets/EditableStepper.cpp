/*
 * Connects a text field and a pair of arrows to an EditableStepperModel that holds the value and
 * the text being edited. Typing, arrow clicks, accessibility actions and focus changes are passed
 * to the model, and refresh then copies its state back into the widgets. Code that changes the
 * model therefore has to call refresh afterwards. The field's keys and focus changes arrive
 * through eventFilter, which decides when an edit begins and ends.
 */
#include "Quorvane/widgets/EditableStepper.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

QColor qcolor(ui::Color c) {
    return ui::toQColor(c);
}

// Space left around the field and arrows in the layout; paintEvent grows the ring by the same
// amount, so the two have to stay equal or the ring is cut off.
constexpr int kRingRoom = 3;

}  // namespace

StepperArrows::StepperArrows(QWidget* parent) : QWidget(parent) {
    setObjectName("editableStepper.arrows");
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

void StepperArrows::setEnabledDirections(bool up, bool down) {
    // refresh calls this after each change, so an unchanged state returns before asking for a
    // repaint.
    if (up == up_ && down == down_) return;
    up_ = up;
    down_ = down;
    update();
}

void StepperArrows::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(qcolor(ui::Theme::separator()), 1));
    p.setBrush(qcolor(ui::Theme::controlBackground()));
    p.drawRoundedRect(r, 4, 4);
    p.drawLine(QPointF(r.left() + 2, r.center().y()), QPointF(r.right() - 2, r.center().y()));
    const auto arrow = [&](bool up, bool enabled) {
        const double cx = r.center().x();
        const double cy = up ? r.top() + r.height() * 0.27 : r.bottom() - r.height() * 0.27;
        // The sign of h flips the triangle. With y pointing down, -2.5 puts the base 1.25 below cy
        // and the tip 1.25 above it, and +2.5 does the reverse.
        const double h = up ? -2.5 : 2.5;
        QPainterPath path;
        path.moveTo(cx - 3, cy - h / 2);
        path.lineTo(cx + 3, cy - h / 2);
        path.lineTo(cx, cy + h / 2);
        path.closeSubpath();
        p.fillPath(path, qcolor(enabled ? ui::Theme::label() : ui::Theme::tertiaryLabel()));
    };
    arrow(true, up_);
    arrow(false, down_);
}

void StepperArrows::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The widget is 22 high, so a press at y = 10 steps up and one at y = 11 steps down.
    const bool upper = event->position().y() < height() / 2.0;
    if ((upper ? up_ : down_) && onStep_) onStep_(upper ? +1 : -1);
    // Accepted even when that direction is inactive, so the press does not travel on to the parent
    // widget.
    event->accept();
}

EditableStepper::EditableStepper(ui::Binding<std::int64_t> value, EditableStepperModel::Config config, QWidget* parent)
    : ui::SpinButton(parent, false), model_(std::move(value), std::move(config)) {
    build();
}

EditableStepper::EditableStepper(Observable<std::int64_t>& value, EditableStepperModel::Config config, QWidget* parent)
    : ui::SpinButton(parent, false), model_(ui::Binding<std::int64_t>::over(value), std::move(config)) {
    // The subscription stays in follow_, declared after model_ and so destroyed before it, as the
    // callback reaches into the model.
    follow_ = value.subscribe([this](const std::int64_t&) { valueChanged(); });
    build();
}

EditableStepper::~EditableStepper() = default;

void EditableStepper::build() {
    setObjectName("editableStepper");
    field_ = new QLineEdit(this);
    field_->setObjectName("editableStepper.field");
    field_->setFrame(false);
    field_->setPlaceholderText(QString());
    field_->setFont(ui::Fonts::qfont(ui::Font::monospaced(12)));
    field_->setFixedWidth(kFieldWidth);
    field_->setTextMargins(4, 2, 4, 2);
    QPalette palette = field_->palette();
    // A transparent base lets the rounded backdrop drawn in paintEvent show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, qcolor(ui::Theme::label()));
    field_->setPalette(palette);
    // The stepper is the keyboard stop; the field opens from it or by a click.
    field_->setFocusPolicy(Qt::ClickFocus);
    field_->installEventFilter(this);

    arrows_ = new StepperArrows(this);
    arrows_->setOnStep([this](int direction) {
        model_.stepTo(model_.proposedStep(direction));
        refresh();
    });

    auto* row = new QHBoxLayout(this);
    // Room for the keyboard's ring around the field and the arrows.
    row->setContentsMargins(kRingRoom, kRingRoom, kRingRoom, kRingRoom);
    row->setSpacing(2);
    // Together in the middle of a wider frame, 2 apart.
    row->addStretch(1);
    row->addWidget(field_, 0, Qt::AlignVCenter);
    row->addWidget(arrows_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // textEdited is not sent for setText, so the text that refresh writes does not come back here
    // as typing.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setText(text.toStdString());
        refresh();
    });
    ui::SpinButtonActions actions;
    actions.number = [this]() -> std::optional<ui::AccessibilityNumber> {
        const auto& c = model_.config();
        return ui::AccessibilityNumber{double(model_.value()), double(c.lower), double(c.upper), double(c.step)};
    };
    actions.text = [this] {
        const auto& c = model_.config();
        return EditableStepperModel::displayText(model_.value(), c.suffix, c.showPlus);
    };
    actions.step = [this](int direction) {
        model_.stepTo(model_.proposedStep(direction));
        refresh();
    };
    actions.edit = [this](const std::string& typed) { openField(typed); };
    actions.set = [this](double number) {
        // NaN and infinities have no integer to round to, so they leave the value alone.
        if (!std::isfinite(number)) return;
        // The clamp keeps llround within a 64-bit integer, whose limit is about 9.22e18; 1e30
        // becomes 9e18 before the model sees it.
        model_.stepTo(std::llround(std::clamp(number, -9e18, 9e18)));
        refresh();
    };
    setActions(std::move(actions));
    refresh();
}

void EditableStepper::setLabel(std::string_view label) {
    ui::SpinButton::setLabel(label);
    ui::setAccessibilityLabel(field_, label);
}

void EditableStepper::openField(const std::string& typed) {
    // Gaining the focus starts the edit with the plain number, all selected.
    field_->setFocus(Qt::OtherFocusReason);
    field_->selectAll();
    // With nothing typed the field just opens with its number selected. Otherwise insert replaces
    // the selection, so "7" typed over "64" leaves "7", and the model receives the resulting text.
    if (typed.empty()) return;
    field_->insert(QString::fromStdString(typed));
    model_.setText(field_->text().toStdString());
    refresh();
}

bool EditableStepper::fieldKey(const QKeyEvent& event) {
    // Enter on the number pad carries the keypad modifier, so that one is ignored. With Shift,
    // Ctrl or another modifier the key is left to the field.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Bad text keeps the field open, red; good text is taken.
            if (model_.submitEdit()) setFocus(Qt::OtherFocusReason);
            refresh();
            // Reported as handled even when the text was refused, so eventFilter stops the key and
            // neither the field nor the window acts on it.
            return true;
        case Qt::Key_Escape:
            // Leaves the edit, not the window.
            model_.cancelEdit();
            // Moving the focus makes eventFilter report focusChanged(false) to the model, so the
            // edit has to be cancelled before this.
            setFocus(Qt::OtherFocusReason);
            refresh();
            return true;
        default:
            return false;
    }
}

void EditableStepper::valueChanged() {
    model_.valueChanged();
    refresh();
}

// Return and Escape end here when fieldKey takes them. Focus events are only observed and still go
// on to the field, which needs them for its cursor.
bool EditableStepper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && fieldKey(*static_cast<QKeyEvent*>(event))) return true;
        // Switching windows or opening a menu keeps the edit going, as the
        // field stays the window's focus.
        if (event->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Coming back to the window during an edit must not start it again, which would put
            // the typed text at risk. If no edit is under way, the focus starts one as usual.
            if (reason != Qt::ActiveWindowFocusReason || !model_.isEditing()) {
                model_.focusChanged(true);
                refresh();
            }
        } else if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                model_.focusChanged(false);
                refresh();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditableStepper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // leaves the text alone. A show from the program takes the text from the value again.
    if (!event->spontaneous()) {
        model_.syncText();
        refresh();
    }
}

void EditableStepper::paintEvent(QPaintEvent*) {
    // The field's backdrop: the label colour at 6 %, radius 4.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(ui::Theme::label().withAlpha(0.06)));
    p.drawRoundedRect(QRectF(field_->geometry()), 4, 4);
    if (!hasFocus()) return;
    // The keyboard's ring, around the field and the arrows.
    QPen pen(qcolor(ui::Theme::accent()));
    pen.setWidthF(2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The field (46), the gap (2) and the arrows (13) span 61; with 3 more on each side the box is
    // 67 wide. The inset of 1 below keeps the 2 wide pen inside it.
    const QRect box =
        field_->geometry().united(arrows_->geometry()).adjusted(-kRingRoom, -kRingRoom, kRingRoom, kRingRoom);
    p.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 5, 5);
}

void EditableStepper::focusInEvent(QFocusEvent* event) {
    ui::SpinButton::focusInEvent(event);
    // The ring depends on hasFocus, so gaining or losing the focus needs a repaint.
    update();
}

void EditableStepper::focusOutEvent(QFocusEvent* event) {
    ui::SpinButton::focusOutEvent(event);
    update();
}

// Brings the field, its colour, the arrows and the spin button's base class in line with the
// model.
void EditableStepper::refresh() {
    const QString text = QString::fromStdString(model_.text());
    // Setting the same text again would move the cursor to the end and drop the selection while
    // the user types, so it is written only when it differs.
    if (field_->text() != text) field_->setText(text);
    const QColor color = qcolor(model_.showsInvalid() ? ui::Theme::systemRed() : ui::Theme::label());
    if (field_->palette().color(QPalette::Text) != color) {
        QPalette palette = field_->palette();
        palette.setColor(QPalette::Text, color);
        field_->setPalette(palette);
    }
    const auto& config = model_.config();
    // At the upper limit the up arrow turns inactive, and at the lower limit the down arrow does;
    // in a range of 0 to 127 the value 127 leaves only down.
    arrows_->setEnabledDirections(model_.value() < config.upper, model_.value() > config.lower);
    ui::SpinButton::refresh();
}

}  // namespace qv::widgets
