// Helpers for view tests: find widgets by accessibility id, click, type, send
// keys, and write PNG grabs to look at. Clicks and keys go through QTest, so
// event filters (popovers, the action router) see them as they would real ones.
#pragma once

#include <QPoint>
#include <Qt>

#include <string>
#include <string_view>

class QWidget;

namespace qv::ui::testing {

// `root` or a descendant with that id; null root: all top-level widgets.
QWidget* find(QWidget* root, std::string_view id);

// A left click at the widget's centre (or at `at`, in its coordinates).
void click(QWidget* widget);
void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void typeText(QWidget* widget, std::string_view text);
// A key press and release, shortcuts included (the shortcut map sees it).
void sendKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Shows the window, makes it active and gives `focus` the keyboard focus;
// false when the window system did not activate it.
bool activate(QWidget* window, QWidget* focus = nullptr);

// Writes `<folder>/<name>.png` of the widget and returns its path (empty on
// failure). The folder is created when missing.
std::string grabPng(QWidget* widget, std::string_view name, std::string_view folder);

}  // namespace qv::ui::testing
