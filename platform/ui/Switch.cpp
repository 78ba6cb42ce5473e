/*
 * Draws a checkable button as an optional title on the left and a sliding knob on the right. The
 * base button keeps the checked, pressed and focus state; painting reads it anew each time, and
 * sizing uses the same track and gap constants so that title and track fit side by side.
 */
#include "platform/ui/Switch.h"

#include <QPainter>

#include "platform/ui/KitColors.h"

namespace qv::ui {

namespace {

constexpr int kTrackWidth = 32;
constexpr int kTrackHeight = 18;
constexpr int kGap = 8;

}  // namespace

Switch::Switch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
}

QSize Switch::sizeHint() const {
    const QFontMetrics fm(font());
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + kGap;
    return {textWidth + kTrackWidth, std::max(kTrackHeight, fm.height()) + 2};
}

bool Switch::hitButton(const QPoint& pos) const {
    // The whole widget takes the click, so pressing the title toggles it too.
    return rect().contains(pos);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(width() - kTrackWidth, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? kit::label() : kit::tertiaryLabel());
        p.drawText(QRect(0, 0, width() - kTrackWidth - kGap, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    QColor on = kit::accent();
    QColor off = kit::control().lighter(120);
    if (!isEnabled()) {
        on.setAlpha(110);
        off.setAlpha(110);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    // The knob is 14 across with 2 pixels around it. In a widget 100 wide the track runs from 68
    // to 100, so x is 84 when on and 70 when off.
    const double d = kTrackHeight - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isDown() ? QColor(220, 220, 220) : QColor(255, 255, 255));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        p.setPen(QPen(kit::accent().lighter(130), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), kTrackHeight / 2.0 + 1.5, kTrackHeight / 2.0 + 1.5);
    }
}

}  // namespace qv::ui
