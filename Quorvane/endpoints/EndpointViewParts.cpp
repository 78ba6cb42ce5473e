/*
 * Implements the small custom-drawn widgets and the colour helpers they share. The drawn widgets
 * mostly work alike: a setter stores a value and asks for a repaint, the size hint is worked out
 * from the font or point size, and paintEvent draws from the stored fields alone. Where a new
 * value also changes the wanted size, the setter calls updateGeometry too, or the layout would
 * keep the old size. Pointer and key input leaves through stored callbacks, each tested for
 * emptiness before it is called.
 */
#include "Quorvane/endpoints/EndpointViewParts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::endpoints {

SymbolView::SymbolView(std::string symbol, double points, ui::Color color, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), points_(points), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events pass through to the widget beneath, so a symbol placed on a clickable row does
    // not take the row's presses.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColor(ui::Color color) {
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // Leaves a fifth more than the point size and rounds up: 10 points give a 12 by 12 square.
    const int side = static_cast<int>(std::ceil(points_ * 1.2));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::QtPainter::paintSymbol(p, symbol_, QRectF(rect()), ui::toQColor(color_));
}

ElidedText::ElidedText(std::string text, ui::Font font, ui::Color color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(font), color_(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedText::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedText::setFontSpec(ui::Font font) {
    font_ = font;
    updateGeometry();
    update();
}

void ElidedText::setColor(ui::Color color) {
    color_ = color;
    update();
}

QSize ElidedText::sizeHint() const {
    // The extra pixel gives slack over the measured width, so a text that gets its full hint is
    // not cut by rounding.
    return {static_cast<int>(std::ceil(ui::Fonts::textWidth(text_, font_))) + 1,
            static_cast<int>(std::ceil(ui::Fonts::lineHeight(font_)))};
}

QSize ElidedText::minimumSizeHint() const {
    // A minimum width of 0 lets a layout squeeze the text as far as it needs; the height stays
    // that of one line.
    return {0, sizeHint().height()};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(ui::Fonts::qfont(font_));
    p.setPen(ui::toQColor(color_));
    // The cut is worked out at each paint from the current width, so text_ keeps the whole string
    // and a wider widget shows more of it again.
    const auto shown = ui::Fonts::truncated(text_, font_, width(), ui::Truncation::tail);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(shown));
}

SymbolButton::SymbolButton(std::string symbol, double points, ui::Color rest, ui::Color hover, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), points_(points), rest_(rest), hover_(hover) {
    ui::makeKeyboardStop(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setColors(ui::Color rest, ui::Color hover) {
    rest_ = rest;
    hover_ = hover;
    update();
}

void SymbolButton::setShownHovered(bool hovered) {
    if (hovered == shownHovered_) return;
    shownHovered_ = hovered;
    update();
}

QSize SymbolButton::sizeHint() const {
    const int side = static_cast<int>(std::ceil(points_ * 1.25));
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double g = points_ * 1.15;
    // The glyph is centred and slightly smaller than the hint: at 12 points the button is 15 wide
    // and the glyph 13.8, which leaves 0.6 on each side.
    const QRectF glyph((width() - g) / 2, (height() - g) / 2, g, g);
    ui::QtPainter::paintSymbol(p, symbol_, glyph, ui::toQColor(shownHovered_ ? hover_ : rest_));
}

void SymbolButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The hovered look is set before the callback runs, so a callback that calls setShownHovered
    // has the last word.
    setShownHovered(true);
    if (onHover_) onHover_(true);
}

void SymbolButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setShownHovered(false);
    if (onHover_) onHover_(false);
}

TextButton::TextButton(const std::string& text, ui::Font font, ui::Color color, QWidget* parent)
    : QAbstractButton(parent), font_(font), color_(color) {
    setText(QString::fromStdString(text));
    ui::makeKeyboardStop(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
    // Measures the text held by QAbstractButton with font_, the same font paintEvent sets; the
    // widget's own font is not used for either.
    return {static_cast<int>(std::ceil(ui::Fonts::textWidth(text().toStdString(), font_))) + 2,
            static_cast<int>(std::ceil(ui::Fonts::lineHeight(font_)))};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(ui::Fonts::qfont(font_));
    // While pressed, the colour keeps 60% of its own alpha, so an alpha of 0.5 is drawn at 0.3.
    p.setPen(ui::toQColor(isDown() ? color_.withAlpha(color_.alpha * 0.6) : color_));
    p.drawText(rect(), Qt::AlignCenter, text());
}

NameField::NameField(ui::Font font, QWidget* parent) : QLineEdit(parent) {
    setFont(ui::Fonts::qfont(font));
    setFrame(false);
    setPlaceholderText("Name");
    setTextMargins(6, 3, 6, 3);
    // The #AARRGGBB form carries the label colour's alpha into the style sheet; the plain #RRGGBB
    // form would drop it.
    setStyleSheet(QString("QLineEdit { background: transparent; color: %1; }")
                      .arg(ui::toQColor(ui::Theme::label()).name(QColor::HexArgb)));
}

void NameField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting and returning early keeps the key from the parent widgets and from QLineEdit,
        // so returnPressed and editingFinished are not emitted for it. This holds even when no
        // callback is set.
        event->accept();
        if (onSubmit_) onSubmit_();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (onExit_) onExit_();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void NameField::paintEvent(QPaintEvent* event) {
    {
        // The faint fill and the accent outline drawn inside the edge.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The inset is half of the 1.5 pen width, so the whole outline falls inside the widget and
        // is not clipped at its edge.
        box.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        p.fillPath(box, ui::toQColor(primaryAt(0.06)));
        p.setPen(QPen(ui::toQColor(ui::Theme::accent()), 1.5));
        p.drawPath(box);
    }
    // The block above has ended its painter by now; QLineEdit opens its own on this widget, and
    // two may not be active on it at once. The text lands on top of the fill.
    QLineEdit::paintEvent(event);
}

RowFrame::RowFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    // A screen reader sees a row as a button that chooses it.
    ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
    ui::addAccessibilityAction(this, "Press", [this] { click(); });
}

void RowFrame::setFill(ui::Color fill, double radius, double insetX) {
    if (fill == fill_ && radius == radius_ && insetX == insetX_) return;
    fill_ = fill;
    radius_ = radius;
    insetX_ = insetX;
    update();
}

void RowFrame::click() {
    if (onClick_) onClick_();
}

void RowFrame::setOnClick(std::function<void()> onClick) {
    onClick_ = std::move(onClick);
    if (onClick_) ui::showFocusRing(this, radius_);
    // An empty handler takes the row out of the Tab order again. TabFocus also means that a mouse
    // click does not move the keyboard focus here.
    setFocusPolicy(onClick_ ? Qt::TabFocus : Qt::NoFocus);
}

void RowFrame::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out; with Ctrl,
    // Shift or another modifier the key goes on to QWidget.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    // Auto-repeats are passed over, so holding the key down clicks once.
    if (onClick_ && plain && !event->isAutoRepeat() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        click();
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

void RowFrame::paintEvent(QPaintEvent*) {
    if (fill_.alpha <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(insetX_, 0, -insetX_, 0), radius_, radius_);
    p.fillPath(path, ui::toQColor(fill_));
}

void RowFrame::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (onHover_) onHover_(true);
}

void RowFrame::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (onHover_) onHover_(false);
}

void RowFrame::mousePressEvent(QMouseEvent* event) {
    // QWidget's handler ignores the event, which lets a parent take a right click, or any press on
    // a row without a click handler.
    if (event->button() != Qt::LeftButton || !onClick_) return QWidget::mousePressEvent(event);
    pressed_ = true;
    event->accept();
}

void RowFrame::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release whose press was taken here counts.
    if (!pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    event->accept();
    // Qt sends the release to the widget that took the press even when the pointer has moved off
    // it, so dragging outside before letting go cancels the click.
    if (rect().contains(event->position().toPoint())) click();
}

SelectionDot::SelectionDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(7, 7);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SelectionDot::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void SelectionDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-wide pen reaches half a pixel to either side of this box, so the ring covers exactly 0
    // to 7, the full widget.
    const QRectF box(0.5, 0.5, 6, 6);
    // Without a brush the ellipse stays hollow, which gives the ring of the unselected state.
    if (selected_) p.setBrush(ui::toQColor(ui::Theme::accent()));
    p.setPen(QPen(ui::toQColor(selected_ ? ui::Theme::accent() : ui::Theme::secondaryLabel().withAlpha(0.3)), 1));
    p.drawEllipse(box);
}

namespace {
// Shared by sizeHint and paintEvent, so the width measured is that of the digits drawn.
constexpr ui::Font kCountBadgeFont = ui::Font::monospacedDigit(9, ui::FontWeight::medium);
}

CountBadge::CountBadge(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CountBadge::setCount(std::size_t count) {
    if (count == count_) return;
    count_ = count;
    updateGeometry();
    update();
}

QSize CountBadge::sizeHint() const {
    // Adds 5 on each side of the digits: a text 11.2 wide gives 21.2, rounded up to 22.
    const double w = ui::Fonts::textWidth(std::to_string(count_), kCountBadgeFont) + 10;
    const double h = ui::Fonts::lineHeight(kCountBadgeFont) + 2;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void CountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box(rect());
    // A corner radius of half the height turns both ends into half circles.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(capsule, ui::toQColor(primaryAt(0.06)));
    p.setFont(ui::Fonts::qfont(kCountBadgeFont));
    p.setPen(ui::toQColor(readablePickerText(ui::Theme::quaternaryLabel())));
    p.drawText(box, Qt::AlignCenter, QString::number(count_));
}

ui::Color pickerBackground() {
    return ui::Color::rgb(44 / 255.0, 44 / 255.0, 46 / 255.0);
}

ui::Color readablePickerText(ui::Color color) {
    return ui::readableOn(color, pickerBackground());
}

ui::Color sectionBlue() {
    return ui::Theme::systemBlue();
}
ui::Color sectionPurple() {
    return ui::Theme::systemPurple();
}
ui::Color sectionOrange() {
    return ui::Theme::systemOrange();
}
ui::Color primaryAt(double opacity) {
    return ui::Theme::label().withAlpha(opacity);
}

// A given parent owns the label; with a null parent the caller has to. The colour sits in the
// style sheet, which wins over the palette, so recolouring it later means setting a new style
// sheet.
QLabel* makeLabel(const std::string& text, ui::Font font, ui::Color color, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(ui::Fonts::qfont(font));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(ui::toQColor(color).name(QColor::HexArgb)));
    return label;
}

}  // namespace qv::endpoints
