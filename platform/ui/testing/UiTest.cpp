/*
 * Sends synthetic input to widgets and renders them to image files. Apart from find(), where a
 * null root widens the search, the helpers accept a null widget and do nothing or report failure,
 * so the result of a failed find() can be passed straight on.
 */
#include "platform/ui/testing/UiTest.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include "platform/ui/AccessibilitySupport.h"

namespace qv::ui::testing {

QWidget* find(QWidget* root, std::string_view id) {
    return findByIdentifier(root, id);
}

void click(QWidget* widget) {
    if (widget) click(widget, widget->rect().center());
}

void click(QWidget* widget, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    if (!widget) return;
    QTest::mouseClick(widget, button, modifiers, at);
}

void typeText(QWidget* widget, std::string_view text) {
    if (!widget) return;
    // The length is passed along because a string_view need not end in a null character.
    QTest::keyClicks(widget, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void sendKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (widget) QTest::keyClick(widget, key, modifiers);
}

bool activate(QWidget* window, QWidget* focus) {
    if (!window) return false;
    window->show();
    window->raise();
    window->activateWindow();
    const bool active = QTest::qWaitForWindowActive(window);
    // Focus is set even when activation failed; the result reports the activation alone.
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return active;
}

std::string grabPng(QWidget* widget, std::string_view name, std::string_view folder) {
    if (!widget) return {};
    const QString dir = QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
    if (!QDir().mkpath(dir)) return {};
    const QString path = dir + QLatin1Char('/') + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                         QStringLiteral(".png");
    // Rendered into a cleared pixmap: a grab of an opaque widget starts from
    // uninitialised pixels wherever nothing paints.
    const qreal dpr = widget->devicePixelRatioF();
    // Sized in device pixels: a 200 by 100 widget at ratio 2 gets a 400 by 200 pixmap. Setting the
    // ratio on it lets render() go on drawing in the widget's own coordinates.
    QPixmap pixmap(widget->size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    widget->render(&pixmap);
    if (!pixmap.save(path, "PNG")) return {};
    return path.toStdString();
}

}  // namespace qv::ui::testing
