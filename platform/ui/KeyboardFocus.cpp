#include "platform/ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "platform/ui/Theme.h"

namespace qv::ui {

namespace {

// A child over the whole widget that only paints the ring; the mouse passes through.
class FocusRing final : public QWidget {
public:
    FocusRing(QWidget* target, double radius) : QWidget(target), radius_(radius) {
        setObjectName("focus-ring");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* target = parentWidget();
        if (watched != target) return false;
        switch (event->type()) {
            case QEvent::FocusIn:
                setGeometry(target->rect());
                raise();
                show();
                break;
            case QEvent::FocusOut:
                hide();
                break;
            case QEvent::Resize:
                setGeometry(target->rect());
                break;
            default:
                break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(toQColor(Theme::accent()));
        pen.setWidthF(2);
        p.setPen(pen);
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
        p.drawPath(ring);
    }

private:
    double radius_;
};

// Return and Enter press the focused button, as Space does: Qt leaves them
// to a dialog's default button, which most of our windows do not have.
class ReturnPressesButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled()) return false;
        button->click();
        return true;
    }
};

// A dialog, sheet or window that had the keyboard and goes hands it to the
// window below (another dialog over its parent, its parent, else the first
// one shown), as a window manager does; where none does, the keyboard would
// otherwise reach no window.
class KeyboardHandOff final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
        auto* gone = static_cast<QWidget*>(watched);
        const Qt::WindowType type = gone->windowType();
        if (!gone->isWindow() || (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet)) return false;
        if (QApplication::activeWindow() && QApplication::activeWindow() != gone) return false;
        QPointer<QWidget> below = gone->parentWidget() ? gone->parentWidget()->window() : nullptr;
        // Another dialog still open over the same window stands in front of
        // it (the newest: children keep the order they were made in): that
        // one is below the one gone.
        QPointer<QWidget> sibling;
        if (below)
            for (QObject* child : below->children())
                if (auto* w = qobject_cast<QWidget*>(child);
                    w && w != gone && w->isWindow() && w->isVisible() && w->windowType() == Qt::Dialog)
                    sibling = w;
        QPointer<QWidget> left = gone;
        QTimer::singleShot(0, this, [below, sibling, left] {
            if (QApplication::activeWindow()) return;  // the window manager did it
            QWidget* next = sibling && sibling->isVisible() ? sibling.data() : below.data();
            if (!next || !next->isVisible()) {
                next = nullptr;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top != left && top->isVisible() && top->windowType() == Qt::Window) {
                        next = top;
                        break;
                    }
            }
            if (next) next->activateWindow();
        });
        return false;
    }
};

}  // namespace

void showFocusRing(QWidget* widget, double cornerRadius) {
    if (widget->property("qvFocusRing").toBool()) return;
    widget->setProperty("qvFocusRing", true);
    new FocusRing(widget, cornerRadius);
}

void makeKeyboardStop(QAbstractButton* button, double cornerRadius) {
    button->setFocusPolicy(Qt::TabFocus);
    showFocusRing(button, cornerRadius);
}

void installKeyboardConventions(QCoreApplication& app) {
    app.installEventFilter(new ReturnPressesButtons(&app));
    app.installEventFilter(new KeyboardHandOff(&app));
}

}  // namespace qv::ui
