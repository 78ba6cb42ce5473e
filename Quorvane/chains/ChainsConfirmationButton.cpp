#include "Quorvane/chains/ChainsConfirmationButton.h"

#include <QPainter>

#include <cmath>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

constexpr ui::Font kConfirmationFont = ui::Font::system(14, ui::FontWeight::medium);
constexpr int kConfirmationPadH = 4;
constexpr int kConfirmationPadV = 2;

}  // namespace

ChainsConfirmationButton::ChainsConfirmationButton(const std::string& title, ui::Color color, const std::string& id,
                                                   QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(QString::fromStdString(title));
    setCursor(Qt::PointingHandCursor);
    ui::makeKeyboardStop(this);
    ui::setAccessibilityIdentifier(this, id);
    ui::setAccessibilityLabel(this, title);
}

QSize ChainsConfirmationButton::sizeHint() const {
    const double w = ui::Fonts::textWidth(text().toStdString(), kConfirmationFont);
    const double h = ui::Fonts::lineHeight(kConfirmationFont);
    return {static_cast<int>(std::ceil(w)) + 2 * kConfirmationPadH,
            static_cast<int>(std::ceil(h)) + 2 * kConfirmationPadV};
}

void ChainsConfirmationButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QColor c = ui::toQColor(color_);
    if (isDown()) c.setAlphaF(0.6);
    p.setPen(c);
    p.setFont(ui::Fonts::qfont(kConfirmationFont));
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace qv
