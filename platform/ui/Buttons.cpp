/*
 * Paints push buttons in four styles and connects click handlers to them. The style decides both
 * the padding in the size hint and the colours in the paint code, while hover is tracked by the
 * enter and leave events, which ask for a repaint. The size hint and the paint code use the same
 * gap of 4 between icon and text, so the two must change together.
 */
#include "platform/ui/Buttons.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/KitColors.h"

namespace qv::ui {

Button::Button(const QString& text, ButtonStyle style, QWidget* parent) : QPushButton(text, parent), style_(style) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    // Tab can focus the button but a click does not, so clicking leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void Button::setButtonStyle(ButtonStyle style) {
    style_ = style;
    // The padding depends on the style, so the layout has to ask for the size hint again.
    updateGeometry();
    update();
}

// Bordered and prominent buttons add 20 to the width and 8 to the height, with a minimum height of
// 24. A text 40 wide and 14 high gives 60 by 24, because 14 + 8 = 22 is below the minimum.
QSize Button::sizeHint() const {
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    const int iconWidth = icon().isNull() ? 0 : iconSize().width() + (text().isEmpty() ? 0 : 4);
    const bool padded = style_ == ButtonStyle::bordered || style_ == ButtonStyle::prominent;
    const int h = std::max(fm.height(), icon().isNull() ? 0 : iconSize().height()) + (padded ? 8 : 2);
    return {textWidth + iconWidth + (padded ? 20 : 4), std::max(h, padded ? 24 : 0)};
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A checked button keeps the pressed look.
    const bool pressed = isDown() || isChecked();
    QColor fill = Qt::transparent;
    QColor textColor = kit::label();
    switch (style_) {
        case ButtonStyle::bordered:
            fill = pressed ? kit::control().lighter(140) : hovered_ ? kit::control().lighter(115) : kit::control();
            break;
        case ButtonStyle::prominent:
            fill = pressed ? kit::accent().darker(120) : hovered_ ? kit::accent().lighter(110) : kit::accent();
            textColor = Qt::white;
            break;
        case ButtonStyle::borderless:
            if (hovered_ || pressed) fill = QColor(255, 255, 255, pressed ? 40 : 22);
            break;
        case ButtonStyle::plain:
            if (pressed) textColor = kit::secondaryLabel();
            break;
    }
    // Comes after the switch so that the disabled colour wins over the one the style chose.
    if (!isEnabled()) textColor = kit::tertiaryLabel();
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 6, 6);
    }
    if (hasFocus() && (style_ == ButtonStyle::bordered || style_ == ButtonStyle::prominent)) {
        p.setPen(QPen(kit::accent(), 2));
        p.setBrush(Qt::NoBrush);
        // The ring is 2 wide and centred on its path, so it is drawn further in to keep it from
        // being clipped at the widget's edge.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
    }
    QRect content = rect();
    if (!icon().isNull()) {
        const QSize is = iconSize();
        const int total = is.width() + (text().isEmpty() ? 0 : 4 + fontMetrics().horizontalAdvance(text()));
        // Centres icon and text as one block; the + 1 makes up for QRect::center() rounding down.
        // In a width of 100, an icon of 16 and a text of 30 total 50, so the icon starts at 49 -
        // 25 + 1 = 25 and the text at 45.
        const QPoint at(content.center().x() - total / 2 + 1, content.center().y() - is.height() / 2 + 1);
        icon().paint(&p, QRect(at, is), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        content.setLeft(at.x() + is.width() + 4);
        p.setPen(textColor);
        p.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, text());
        return;
    }
    p.setPen(textColor);
    p.drawText(content, Qt::AlignCenter, text());
}

void Button::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void Button::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

// Each call adds a connection, so a second handler runs as well as the first. A null button or
// guard connects nothing, and an empty handler is ignored at click time.
void onClick(QAbstractButton* button, QObject* guard, std::function<void()> handler) {
    if (!button || !guard) return;
    QObject::connect(button, &QAbstractButton::clicked, guard, [handler = std::move(handler)] {
        if (handler) handler();
    });
}

std::unique_ptr<Button> makeButton(const std::string& title, ButtonStyle style, const std::string& id) {
    auto button = std::make_unique<Button>(QString::fromStdString(title), style);
    if (!id.empty()) setAccessibilityIdentifier(button.get(), id);
    return button;
}

}  // namespace qv::ui
