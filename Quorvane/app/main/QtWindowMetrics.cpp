/*
 * Each query chooses a window, and a shared helper turns it into the size of its content area, or
 * into nothing when the window is missing or hidden. Sizes are read from the widgets on every
 * call, so none is cached.
 */
#include "Quorvane/app/main/QtWindowMetrics.h"

#include <QApplication>
#include <QMainWindow>
#include <QVariant>
#include <QWidget>

namespace qv::app {
namespace {

// The parent is required too, which lets the sheet query use parentWidget() without a null check.
bool isSheet(const QWidget& window) {
    return window.windowModality() == Qt::WindowModal && window.parentWidget();
}

std::optional<CanvasSize> contentOf(const QWidget* window) {
    if (!window || !window->isVisible()) return std::nullopt;
    const QWidget* content = window;
    if (const auto* main = qobject_cast<const QMainWindow*>(window); main && main->centralWidget())
        content = main->centralWidget();
    // The first visible marked widget wins; with none, the whole content counts.
    for (const QWidget* area : content->findChildren<QWidget*>())
        if (area->property(kTabContentAreaProperty).toBool() && area->isVisible()) {
            content = area;
            break;
        }
    return CanvasSize{static_cast<double>(content->width()), static_cast<double>(content->height())};
}

}  // namespace

std::optional<CanvasSize> QtWindowMetrics::keyWindowSheetParentContent() const {
    const QWidget* key = QApplication::activeWindow();
    if (!key || !isSheet(*key)) return std::nullopt;
    // The parent may be a widget deep inside a window, so window() climbs to the top level.
    return contentOf(key->parentWidget()->window());
}

std::optional<CanvasSize> QtWindowMetrics::keyWindowContent() const {
    return contentOf(QApplication::activeWindow());
}

std::optional<CanvasSize> QtWindowMetrics::mainWindowContent() const {
    return contentOf(mainWindow_ ? mainWindow_() : nullptr);
}

std::vector<WindowInfo> QtWindowMetrics::windows() const {
    std::vector<WindowInfo> out;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        // Menus and tooltips are top-level widgets too, but are not listed.
        if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
        if (const auto size = contentOf(w)) out.push_back({*size, isSheet(*w)});
    }
    return out;
}

}  // namespace qv::app
