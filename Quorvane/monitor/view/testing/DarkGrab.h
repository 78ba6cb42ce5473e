// Test helper: writes a PNG of a view over the kit's dark window background,
// as the main window shows it (the views themselves draw no background).
#pragma once

#include <QPalette>
#include <QWidget>

#include <string>

#include "platform/ui/Theme.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::monitor::testing {

inline std::string grabDark(QWidget* view, const std::string& name) {
    QPalette palette = view->palette();
    const QColor background = ui::toQColor(ui::Theme::windowBackground());
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::WindowText, ui::toQColor(ui::Theme::label()));
    palette.setColor(QPalette::ButtonText, ui::toQColor(ui::Theme::label()));
    view->setPalette(palette);
    view->setAutoFillBackground(true);
    return ui::testing::grabPng(view, name, QUORVANE_TEST_ARTIFACTS);
}

}  // namespace qv::monitor::testing
