#include "Quorvane/app/WindowLabels.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>

#include "platform/ui/Fonts.h"
#include "platform/ui/KitColors.h"

namespace qv::app {

QLabel* windowLabel(const QString& text, const ui::Font& font, const QColor& color, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setFont(ui::Fonts::qfont(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void fillWithWindowColor(QWidget& view) {
    view.setAutoFillBackground(true);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, ui::kit::window());
    view.setPalette(palette);
}

void centerOnPrimaryScreen(QWidget& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace qv::app
