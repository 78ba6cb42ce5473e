#include "Quorvane/app/WindowLabels.h"

#include <QGuiApplication>
#include <QKeyEvent>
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

namespace {

// Sees the key presses that reach the window, its own and those its
// children pass on.
class CloseKeys final : public QObject {
public:
    explicit CloseKeys(QWidget& window) : QObject(&window), window_(window) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool escape = key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier;
        const bool ctrlW = key->key() == Qt::Key_W && modifiers == Qt::ControlModifier;
        if (!escape && !ctrlW) return false;
        window_.close();
        return true;
    }

private:
    QWidget& window_;
};

}  // namespace

void closeWithEscapeAndCtrlW(QWidget& window) {
    auto* keys = new CloseKeys(window);  // owned by the window
    window.installEventFilter(keys);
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
