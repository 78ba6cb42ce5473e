/*
 * Implements small Qt controls: a button, a number stepper, a menu button, a checkbox, a segmented
 * control and a knob, plus pills that pair a title with one of them. In the menu button, checkbox
 * and segmented control the plain setter stays silent, and a click goes through it before the
 * callback runs, so the callback reads the new state. The stepper holds the most state: its field
 * passes focus changes, Return and Escape to it, and it keeps the current value, the last good
 * value and the editing flag in step. Child frames are worked out again at each resize.
 */
#include "Quorvane/controls/sequencers/PHControls.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/NodeControl.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Layer.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {

namespace {

// Rounds position and size separately, halves away from zero: x 10.5 with width 20.5 gives 11 and
// 21, so the right end lands at 32 where the exact one is 31.
QRect phQRect(ui::Rect r) {
    return QRect(static_cast<int>(std::lround(r.origin.x)), static_cast<int>(std::lround(r.origin.y)),
                 static_cast<int>(std::lround(r.size.width)), static_cast<int>(std::lround(r.size.height)));
}

QString phQString(const std::string& s) {
    return QString::fromStdString(s);
}

// Scales the colour channels to 0 to 255 but leaves alpha a fraction: red 0.04, green 0.52, blue 1
// and alpha 0.55 give rgba(10,133,255,0.55).
QString phColorCss(ui::Color c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(std::lround(c.red * 255))
        .arg(std::lround(c.green * 255))
        .arg(std::lround(c.blue * 255))
        .arg(c.alpha);
}

QLabel* phLabel(const std::string& text, const ui::Font& font, ui::Color color, QWidget* parent,
                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(phQString(text), parent);
    label->setFont(ui::Fonts::qfont(font));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(phColorCss(color)));
    label->setAlignment(alignment);
    // Clicks pass through the label to the widget under it, so a press on a title or a segment's
    // text still reaches the control that handles it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void phSetLabelColor(QLabel& label, ui::Color color) {
    label.setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(phColorCss(color)));
}

// Fills the whole rectangle, then strokes the border on a path moved inward by half its width. A
// border of 1 is inset by 0.5, so it stays inside r and is not cut off at the widget's edge. A
// width of 0 draws no border.
void phFillRounded(QPainter& p, QRectF r, double radius, ui::Color fill, double borderWidth, ui::Color border) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, ui::toQColor(fill));
    if (borderWidth > 0) {
        QPen pen(ui::toQColor(border));
        pen.setWidthF(borderWidth);
        p.setPen(pen);
        QPainterPath inner;
        const double h = borderWidth / 2;
        inner.addRoundedRect(r.adjusted(h, h, -h, -h), radius, radius);
        p.drawPath(inner);
    }
}

// The blue of a hovered value port.
constexpr ui::Color kLitBorder = ui::Color::rgb(0.04, 0.52, 1.0, 0.55);
constexpr ui::Color kLitFill = ui::Color::rgb(0.04, 0.52, 1.0, 0.15);

}  // namespace

// Full opacity removes the effect instead of setting it to 1, which spares the widget an offscreen
// pass. The widget owns its effect, and Qt deletes the old one when another or null is set. The
// property records the value so that phAlpha can read it without an effect.
void phSetAlpha(QWidget& widget, double alpha) {
    if (alpha >= 1) {
        widget.setGraphicsEffect(nullptr);
        widget.setProperty("phAlpha", 1.0);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(&widget);
    effect->setOpacity(alpha);
    widget.setGraphicsEffect(effect);
    widget.setProperty("phAlpha", alpha);
}

// A widget that never went through phSetAlpha has no such property and counts as fully opaque.
double phAlpha(const QWidget& widget) {
    const QVariant v = widget.property("phAlpha");
    return v.isValid() ? v.toDouble() : 1.0;
}

// --- the plain button ---------------------------------------------------------------------

PHButton::PHButton(std::string symbol, std::string title, double cornerRadius, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), title_(std::move(title)), cornerRadius_(cornerRadius) {}

void PHButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}
void PHButton::setTint(ui::Color c) {
    tint_ = c;
    update();
}
void PHButton::setBackground(ui::Color c) {
    background_ = c;
    update();
}
void PHButton::setBorder(double width, ui::Color c) {
    borderWidth_ = width;
    borderColor_ = c;
    update();
}

// The action is optional; without one a press does nothing.
void PHButton::press() {
    if (action) action(this);
}

// Acts when the button goes down, not on release. Other mouse buttons are ignored, so Qt offers
// the event to the parent widget.
void PHButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    press();
}

void PHButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    phFillRounded(p, rect(), cornerRadius_, background_, borderWidth_, borderColor_);
    ui::QtPainter painter(p);
    const double w = width(), h = height();
    if (!symbol_.empty()) {
        // The symbol takes half the shorter side and is centred: a 40 by 24 button gives a side of
        // 12, placed at x 14 and y 6.
        const double side = std::min(w, h) * 0.5;
        painter.drawSymbol(symbol_, {{(w - side) / 2, (h - side) / 2}, {side, side}}, tint_);
    } else {
        ui::TextOptions centred;
        centred.alignment = ui::TextAlignment::center;
        centred.verticallyCentered = true;
        painter.drawText(title_, {{0, 0}, {w, h}}, ui::Font::system(11, ui::FontWeight::semibold), tint_, centred);
    }
}

// --- the stepper -------------------------------------------------------------------------

PHStepperField::PHStepperField(PHEditableStepperView& owner, QWidget* parent) : QLineEdit(parent), owner_(owner) {}

// A disabled stepper makes its field read-only, and the test here then keeps a focused field from
// opening an edit. The focus-out handler has the same test, so beginning and ending stay paired
// while the setting is unchanged.
void PHStepperField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (!isReadOnly()) owner_.beginEditing();
}

void PHStepperField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!isReadOnly()) owner_.endEditing();
}

// Return and Escape are consumed here and do not reach QLineEdit. Escape on a read-only field has
// no edit to cancel and takes the normal path.
void PHStepperField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        owner_.returnPressed();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && !isReadOnly()) {
        owner_.cancelEditing();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

PHEditableStepperView::PHEditableStepperView(ph::IntRange range, std::string suffix, bool showPlus, QWidget* parent)
    : ui::SpinButton(parent, false), range_(range), suffix_(std::move(suffix)), showPlus_(showPlus) {
    const auto& palette = NodeControlPalette::shared();
    const auto makeButton = [&](const char* title) {
        auto* b = new QPushButton(QString::fromUtf8(title), this);
        b->setFlat(true);
        // Without focus of their own, the buttons do not pull it from the field when clicked, so a
        // click does not first end the edit through focus-out. The step itself closes the edit.
        b->setFocusPolicy(Qt::NoFocus);
        b->setFont(ui::Fonts::qfont(ui::Font::system(14, ui::FontWeight::semibold)));
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 0; border-radius: 4px; }"
                                        "QPushButton:disabled { color: %1; }")
                             .arg(phColorCss(palette.primaryText), phColorCss(ui::Color::white(0.07))));
        return b;
    };
    minus_ = makeButton("\u2212");
    field_ = new PHStepperField(*this, this);
    plus_ = makeButton("+");
    field_->setFrame(false);
    field_->setAlignment(Qt::AlignCenter);
    field_->setTextMargins(static_cast<int>(kInset), 0, static_cast<int>(kInset), 0);
    field_->setFont(ui::Fonts::qfont(ui::Font::monospacedDigit(13, ui::FontWeight::semibold)));
    QObject::connect(minus_, &QPushButton::clicked, this, [this] { stepDown(); });
    QObject::connect(plus_, &QPushButton::clicked, this, [this] { stepUp(); });
    // Qt sends textEdited for the user's typing but not for setText, so writing the display text
    // or the plain number does not come through here.
    QObject::connect(field_, &QLineEdit::textEdited, this, [this] { textDidChange(); });
    // The stepper is the keyboard stop; the field opens from it or by a click.
    field_->setFocusPolicy(Qt::ClickFocus);
    ui::showFocusRing(this, 5);
    ui::SpinButtonActions actions;
    actions.number = [this]() -> std::optional<ui::AccessibilityNumber> {
        return ui::AccessibilityNumber{double(currentValue_), double(range_.lower), double(range_.upper), 1};
    };
    actions.text = [this] { return ph::stepperDisplayText(currentValue_, showPlus_, suffix_); };
    actions.step = [this](int direction) {
        if (!enabled_) return;
        direction < 0 ? stepDown() : stepUp();
    };
    actions.edit = [this](const std::string& typed) { openField(typed); };
    actions.set = [this](double number) {
        // NaN and infinity are refused first, since neither can be rounded to an integer.
        if (!enabled_ || !std::isfinite(number)) return;
        // The inner clamp keeps llround within 64 bits, whose limit is about 9.22e18; a request of
        // 1e300 becomes 9e18 and is then brought into the stepper's range.
        const std::int64_t next = range_.clamp(std::llround(std::clamp(number, -9e18, 9e18)));
        // An unchanged value is dropped unless an edit is open. In that case the call goes on,
        // because it must still close the edit and replace the typed text.
        if (next == currentValue_ && !isEditing_) return;
        currentValue_ = lastGoodValue_ = next;
        isEditing_ = false;
        showDisplayText();
        refreshValidation();
        if (onChange) onChange(currentValue_);
    };
    setActions(std::move(actions));
    refreshValidation();
    setStepperEnabled(true);
}

void PHEditableStepperView::openField(const std::string& typed) {
    if (!enabled_) return;
    field_->setFocus(Qt::OtherFocusReason);  // begins the edit with the plain number
    // With everything selected, the insert below replaces the number instead of adding to it:
    // typing 5 over 42 leaves 5. With nothing typed, the number just stays selected.
    field_->selectAll();
    if (typed.empty()) return;
    field_->insert(QString::fromStdString(typed));
    textDidChange();
}

void PHEditableStepperView::cancelEditing() {
    // Leaving the field then commits the last good value, unchanged.
    field_->setText(QString::number(lastGoodValue_));
    // Moving the focus is what closes the edit: the field's focus-out handler calls endEditing,
    // which reads the text restored above.
    setFocus(Qt::OtherFocusReason);
}

double PHEditableStepperView::preferredWidth() const {
    return ph::stepperPreferredWidth(range_, showPlus_, suffix_);
}

void PHEditableStepperView::setStepperEnabled(bool enabled) {
    enabled_ = enabled;
    phSetAlpha(*this, enabled ? 1.0 : 0.4);
    // Read-only does more than block typing: the field's focus and Escape handlers test it to
    // decide whether the edit methods may run.
    field_->setReadOnly(!enabled);
    minus_->setEnabled(enabled);
    plus_->setEnabled(enabled);
}

void PHEditableStepperView::showDisplayText() {
    field_->setText(phQString(ph::stepperDisplayText(currentValue_, showPlus_, suffix_)));
    refresh();  // what a screen reader reads
}

// For values that come from the owner: the value is clamped and shown, and onChange is not called,
// so nothing is echoed back. While isSyncing_ is set, the step, begin and end methods return at
// once, should a text change or refresh lead into them.
void PHEditableStepperView::setValue(std::int64_t value) {
    isSyncing_ = true;
    currentValue_ = range_.clamp(value);
    lastGoodValue_ = currentValue_;
    showDisplayText();
    refreshValidation();
    isSyncing_ = false;
}

// Text is judged only during an edit; outside one the field has its normal colours whatever it
// shows. The whole style sheet is set again each time, so a red border goes away as soon as the
// text is acceptable.
void PHEditableStepperView::refreshValidation() {
    invalidShown_ = isEditing_ && !ph::stepperTextAcceptable(field_->text().toStdString(), suffix_, range_);
    const auto& palette = NodeControlPalette::shared();
    const ui::Color text = invalidShown_ ? ui::Theme::systemRed() : palette.primaryText;
    const QString border =
        invalidShown_ ? QStringLiteral("1px solid %1").arg(phColorCss(ui::Theme::systemRed())) : QStringLiteral("0");
    field_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: %3; border-radius: 4px; }")
                              .arg(phColorCss(text), phColorCss(ui::Color::white(0.07)), border));
}

// Steps from the current value, not from text still being typed: with 10 stored and 50 typed but
// not committed, the result is 9. At the lower bound the value stays, yet onChange is still
// called.
void PHEditableStepperView::stepDown() {
    if (isSyncing_) return;
    currentValue_ = std::max(currentValue_ - 1, range_.lower);
    lastGoodValue_ = currentValue_;
    isEditing_ = false;
    showDisplayText();
    refreshValidation();
    if (onChange) onChange(currentValue_);
}

// The mirror of stepDown: it stops at the upper bound, drops uncommitted text and calls onChange
// even when the bound holds the value.
void PHEditableStepperView::stepUp() {
    if (isSyncing_) return;
    currentValue_ = std::min(currentValue_ + 1, range_.upper);
    lastGoodValue_ = currentValue_;
    isEditing_ = false;
    showDisplayText();
    refreshValidation();
    if (onChange) onChange(currentValue_);
}

// Swaps the display text for the bare number, which is easier to edit than one with a sign or
// suffix. The value is remembered first, as cancelEditing and a failed endEditing go back to it.
void PHEditableStepperView::beginEditing() {
    if (isSyncing_) return;
    isEditing_ = true;
    lastGoodValue_ = currentValue_;
    field_->setText(QString::number(currentValue_));
    refreshValidation();
}

void PHEditableStepperView::textDidChange() {
    refreshValidation();
}

// Takes the field's text as the new value. Text that does not parse or lies outside the range
// changes nothing and leaves the edit open. onChange runs last, and only if the number differs
// from the old one, so committing 42 over 42 is silent.
void PHEditableStepperView::commit() {
    const auto parsed = ph::parseStepperText(field_->text().toStdString(), suffix_);
    if (!parsed || !range_.contains(*parsed)) return;
    const std::int64_t old = currentValue_;
    currentValue_ = *parsed;
    lastGoodValue_ = currentValue_;
    isEditing_ = false;
    showDisplayText();
    refreshValidation();
    if (currentValue_ != old && onChange) onChange(currentValue_);
}

// Runs when the field loses focus. Acceptable text is committed; anything else is thrown away, the
// last good value comes back and onChange is not called. With 42 stored, leaving the field on
// unusable text shows 42 again.
void PHEditableStepperView::endEditing() {
    if (isSyncing_) return;
    if (ph::stepperTextAcceptable(field_->text().toStdString(), suffix_, range_)) {
        commit();
        return;
    }
    currentValue_ = lastGoodValue_;
    isEditing_ = false;
    showDisplayText();
    refreshValidation();
}

// Unacceptable text keeps the focus in the field, marked red during an edit, so the user can
// correct it. The result is true on both paths.
bool PHEditableStepperView::returnPressed() {
    if (!ph::stepperTextAcceptable(field_->text().toStdString(), suffix_, range_)) {
        refreshValidation();
        return true;
    }
    commit();
    // The keyboard goes back to the stepper; ending the edit finds the same
    // value again and reports nothing.
    if (field_->hasFocus()) setFocus(Qt::OtherFocusReason);
    return true;
}

void PHEditableStepperView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto f = ph::stepperFrames(width());
    minus_->setGeometry(phQRect(f.minus));
    field_->setGeometry(phQRect(f.field));
    plus_->setGeometry(phQRect(f.plus));
}

// --- pills --------------------------------------------------------------------------------

PHPill::PHPill(const std::string& title, QWidget* parent) : QWidget(parent) {
    title_ = phLabel(title, ui::Font::system(12, ui::FontWeight::semibold), NodeControlPalette::shared().secondaryText,
                     this);
}

// An unchanged flag returns early and saves a repaint.
void PHPill::setValuePortLit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
}

void PHPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    phFillRounded(p, rect(), 6, lit_ ? kLitFill : ui::Color::white(0.05), lit_ ? 1 : 0, kLitBorder);
}

PHLabeledStepperPill::PHLabeledStepperPill(const std::string& title, ph::IntRange range, bool showPlus, QWidget* parent)
    : PHPill(title, parent), stepper_(new PHEditableStepperView(range, {}, showPlus, this)) {
    stepper_->setLabel(title);
}

void PHLabeledStepperPill::setOnChange(std::function<void(std::int64_t)> f) {
    stepper_->onChange = std::move(f);
}

void PHLabeledStepperPill::setPillEnabled(bool enabled) {
    enabled_ = enabled;
    stepper_->setStepperEnabled(enabled);
    phSetAlpha(*this, enabled ? 1.0 : 0.4);
}

void PHLabeledStepperPill::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The width is measured with the same font the title label gets in PHPill, so the two must
    // change together. Rounding up, say from 41.2 to 42, leaves room for the last fraction of the
    // text.
    const double t =
        std::ceil(ui::Fonts::textWidth(title_->text().toStdString(), ui::Font::system(12, ui::FontWeight::semibold)));
    const auto f = ph::stepperPillFrames(width(), t, stepper_->preferredWidth());
    title_->setGeometry(phQRect(f.title));
    stepper_->setGeometry(phQRect(f.control));
}

// --- the menu button -------------------------------------------------------------------------

PHMenuButton::PHMenuButton(std::vector<std::string> items, QWidget* parent)
    : QWidget(parent), items_(items.empty() ? std::vector<std::string>{""} : std::move(items)) {
    const auto& palette = NodeControlPalette::shared();
    title_ = phLabel({}, ui::Font::system(12), palette.primaryText, this);
    chevron_ =
        phLabel("\u25BE", ui::Font::system(9, ui::FontWeight::bold), palette.secondaryText, this, Qt::AlignCenter);
    // The initialiser replaces an empty list with one blank item, so there is an item for index 0.
    // The labels must exist by now, since select writes the title.
    select(0);
}

// Sets the index and title without calling the action; pickItem adds that for the user's choice.
// The clamp must come before the lookup, which has no bounds check of its own.
void PHMenuButton::select(std::int64_t index) {
    selectedIndex_ = ph::clampIndex(index, items_.size());
    title_->setText(phQString(items_[static_cast<std::size_t>(selectedIndex_)]));
}

// Builds a new menu for each opening, so the tick matches the selection at that moment. Each item
// carries its list position as a tag and shares one handler, which the items keep alive. The
// handler holds only a weak pointer to the button, so a pick that arrives after the button is gone
// does nothing.
std::shared_ptr<ui::Menu> PHMenuButton::makeMenu() {
    auto menu = std::make_shared<ui::Menu>();
    QPointer<PHMenuButton> weak(this);
    auto handler = std::make_shared<PHMenuHandler>([weak](std::int64_t index) {
        if (weak) weak->pickItem(index);
    });
    for (std::size_t i = 0; i < items_.size(); ++i) {
        ui::MenuItem item;
        item.id = std::to_string(i);
        item.title = items_[i];
        item.checked = static_cast<std::int64_t>(i) == selectedIndex_;
        item.handler = [handler, tag = static_cast<std::int64_t>(i)] { handler->pick(tag); };
        menu->add(std::move(item));
    }
    return menu;
}

// Without a presenter a click has no effect. The menu opens 2 pixels below the button: with a
// height of 22 its top is at 24, converted to screen coordinates.
void PHMenuButton::openMenu() {
    if (!presenter_) return;
    const QPoint at = mapToGlobal(QPoint(0, height() + 2));
    presenter_->popUp(makeMenu(), at.x(), at.y());
}

// Selects first, so the action already reads the new index. Picking the item that is ticked calls
// the action as well.
void PHMenuButton::pickItem(std::int64_t index) {
    select(index);
    if (action) action(this);
}

void PHMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    openMenu();
}

void PHMenuButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto f = ph::menuButtonFrames(width());
    title_->setGeometry(phQRect(f.title));
    chevron_->setGeometry(phQRect(f.control));
}

void PHMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    phFillRounded(p, rect(), 4, ui::Color::white(0.07), 0, {});
}

PHLabeledMenuPill::PHLabeledMenuPill(const std::string& title, std::vector<std::string> items, QWidget* parent)
    : PHPill(title, parent), button_(new PHMenuButton(std::move(items), this)) {}

// The action goes to the inner button, so it receives that button as its argument and not the
// pill.
void PHLabeledMenuPill::setAction(PHAction a) {
    button_->action = std::move(a);
}

void PHLabeledMenuPill::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto f = ph::menuPillFrames(width());
    title_->setGeometry(phQRect(f.title));
    button_->setGeometry(phQRect(f.control));
}

// --- the checkbox and the toggle pill ------------------------------------------------------------

PHCheckboxView::PHCheckboxView(QWidget* parent) : QWidget(parent) {}

// Changes the state without calling the action, so owners can set it freely.
void PHCheckboxView::setOn(bool on) {
    on_ = on;
    update();
}

void PHCheckboxView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setOn(!on_);
    if (action) action(this);
}

void PHCheckboxView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = NodeControlPalette::shared();
    QPainterPath path;
    // Moving the path in by half a pixel puts the 1 wide outline on whole pixels and keeps it
    // inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.fillPath(path, ui::toQColor(on_ ? palette.checkboxOn : palette.checkboxOff));
    QPen outline(ui::toQColor(ui::Theme::tertiaryLabel()));
    outline.setWidthF(1);
    p.setPen(outline);
    p.drawPath(path);
    if (on_) {
        QPen check(Qt::white);
        check.setWidthF(1.5);
        check.setCapStyle(Qt::RoundCap);
        check.setJoinStyle(Qt::RoundJoin);
        p.setPen(check);
        // The tick uses fixed widget coordinates and does not scale with the box, so a change to
        // the checkbox's size needs new points here.
        const QPointF mark[] = {{3, 7}, {6, 10.5}, {11, 3.5}};
        p.drawPolyline(mark, 3);
    }
}

PHLabeledTogglePill::PHLabeledTogglePill(const std::string& title, QWidget* parent)
    : PHPill(title, parent), checkbox_(new PHCheckboxView(this)) {
    // The checkbox reports to the pill, which passes the news on with itself as the argument.
    // Listeners therefore see the same sender whether the box or the rest of the pill was clicked.
    QPointer<PHLabeledTogglePill> weak(this);
    checkbox_->action = [weak](QWidget*) {
        if (weak) weak->toggleFromCheckbox();
    };
}

void PHLabeledTogglePill::toggleFromCheckbox() {
    if (action) action(this);
}

// Flips the box first, then calls the action once by one of two routes: through the checkbox if
// the point is inside it, directly otherwise. A real click on the box is handled by the checkbox
// and does not come here as well, so it flips only once.
void PHLabeledTogglePill::press(ui::Point at) {
    checkbox_->setOn(!checkbox_->isOn());
    const QRect box = checkbox_->geometry();
    if (box.contains(QPoint(static_cast<int>(at.x), static_cast<int>(at.y)))) {
        if (checkbox_->action) checkbox_->action(checkbox_);
    } else if (action) {
        action(this);
    }
}

void PHLabeledTogglePill::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    press({event->position().x(), event->position().y()});
}

void PHLabeledTogglePill::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto f = ph::togglePillFrames(width());
    title_->setGeometry(phQRect(f.title));
    checkbox_->setGeometry(phQRect(f.control));
}

// --- the segmented control ----------------------------------------------------------------------

PHSegmentedControl::PHSegmentedControl(std::vector<std::string> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    // One label per segment in the same order; recolouring and layout pair them by index.
    for (const auto& s : segments_)
        labels_.push_back(
            phLabel(s, ui::Font::system(12, ui::FontWeight::semibold), ui::Theme::label(), this, Qt::AlignCenter));
    recolour();
}

void PHSegmentedControl::recolour() {
    for (std::size_t i = 0; i < labels_.size(); ++i)
        phSetLabelColor(*labels_[i], static_cast<std::int64_t>(i) == selectedIndex_
                                         ? ui::Theme::label()
                                         : NodeControlPalette::shared().secondaryText);
}

// Clamps the index and recolours without calling the action; press adds the call for the user.
void PHSegmentedControl::select(std::int64_t index) {
    selectedIndex_ = ph::clampIndex(index, segments_.size());
    recolour();
    update();
}

std::optional<ui::Rect> PHSegmentedControl::highlightFrame() const {
    return ph::segmentHighlightFrame({static_cast<double>(width()), static_cast<double>(height())}, segments_.size(),
                                     selectedIndex_);
}

// A click on the selected segment is dropped, so the action runs only when the choice changes, and
// after the new index is stored.
void PHSegmentedControl::press(ui::Point at) {
    const std::int64_t i = ph::segmentAt(at.x, width(), segments_.size());
    if (i == selectedIndex_) return;
    select(i);
    if (action) action(this);
}

void PHSegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    press({event->position().x(), event->position().y()});
}

void PHSegmentedControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto frames =
        ph::segmentLabelFrames({static_cast<double>(width()), static_cast<double>(height())}, segments_.size());
    // labels_ is indexed without a check, so there must be no more frames than labels; both are
    // made from the same segment count.
    for (std::size_t i = 0; i < frames.size(); ++i) labels_[i]->setGeometry(phQRect(frames[i]));
}

void PHSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    phFillRounded(p, rect(), 6, ui::Color::white(0.05), 0, {});
    if (const auto h = highlightFrame()) {
        phFillRounded(p, QRectF(h->origin.x, h->origin.y, h->size.width, h->size.height), 5, ui::Color::white(0.16), 0,
                      {});
    }
}

// --- the knob view ------------------------------------------------------------------------------

PHKnobView::PHKnobView(std::string label, double lo, double hi, ui::Color color, QWidget* parent)
    : ui::LayerHost(parent), lower(lo), upper(hi), label_(std::move(label)), color_(color) {
    // The view is its own delegate and receives the host's mouse events in mouseEvent.
    setDelegate(this);
    rootLayer().setCornerRadius(6);
    rebuildKnob();
}

// Detaches itself as delegate while it is still whole, because the base class is torn down after
// this body.
PHKnobView::~PHKnobView() {
    setDelegate(nullptr);
    *alive_ = false;
}

// Makes a new knob from the present limits, label and colour, which are passed to it only here, so
// a change of lower or upper needs this call. The current value is carried over, and the old layer
// is removed first or both knobs would stay in the tree.
void PHKnobView::rebuildKnob() {
    if (knob_) knob_->layer()->removeFromSuperlayer();
    // The knob's callback may outlive the view. alive_ goes away with the view, so the weak
    // pointer then fails to lock and the callback returns before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    knob_ = ArcKnobControl::make(label_, {lower, upper}, currentValue_, 1, ph::knobOrigin(lower, upper), kKnobHeight,
                                 color_, [this, alive](double v) {
                                     if (!alive.lock()) return;
                                     currentValue_ = v;
                                     if (onChange) onChange(v);
                                 });
    rootLayer().addSublayer(knob_->layer());
    // A view with no width yet is laid out at the knob's height instead of zero; resizeEvent puts
    // in the real width later.
    knob_->layout(0, width() > 0 ? width() : kKnobHeight);
    ++rebuilds_;
}

// Limits the value before storing it: with limits 0 and 1, a value of 1.4 becomes 1. The lower
// limit must not exceed the upper one, as std::clamp requires.
void PHKnobView::setValue(double value) {
    currentValue_ = std::clamp(value, lower, upper);
    knob_->setValue(currentValue_);
}

void PHKnobView::setValuePortLit(bool lit) {
    lit_ = lit;
    rootLayer().setBorderWidth(lit ? 1 : 0);
    rootLayer().setBorderColor(lit ? kLitBorder : ui::Color::clear());
    rootLayer().setBackgroundColor(lit ? kLitFill : ui::Color::clear());
}

void PHKnobView::resizeEvent(QResizeEvent* event) {
    ui::LayerHost::resizeEvent(event);
    knob_->layout(0, width());
}

// This and the next two methods hand the knob the point along with its layer's present frame, read
// at each call so that it follows a new layout.
void PHKnobView::pressAt(ui::Point p) {
    (void)knob_->mouseDown(p, knob_->layer()->frame());
}
void PHKnobView::dragTo(ui::Point p) {
    knob_->mouseDragged(p, knob_->layer()->frame());
}
void PHKnobView::releaseAt(ui::Point p) {
    knob_->mouseUp(p, knob_->layer()->frame());
}

void PHKnobView::mouseEvent(const ui::MouseEvent& event) {
    // Drops events of other buttons. A moved event passes whatever its button, then ends in the
    // default case and does nothing.
    if (event.button != ui::MouseButton::left && event.kind != ui::MouseEvent::Kind::moved) return;
    switch (event.kind) {
        case ui::MouseEvent::Kind::down:
            pressAt(event.location);
            break;
        case ui::MouseEvent::Kind::dragged:
            dragTo(event.location);
            break;
        case ui::MouseEvent::Kind::up:
            releaseAt(event.location);
            break;
        default:
            break;
    }
}

}  // namespace qv
