/*
 * Supplies the settings window by giving a window controller a function that builds it, and passes
 * show, window and close on to that controller. The widget and its preferences are made inside
 * that function, not held here as members.
 */
#include "Quorvane/app/main/SettingsWindow.h"

#include "Quorvane/app/WindowLabels.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "Quorvane/widgets/PreferencesView.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/WindowController.h"

namespace qv::app {
SettingsWindow& SettingsWindow::shared() {
    // Never deleted, so no widget is torn down during static destruction, when the QApplication no
    // longer exists.
    static SettingsWindow* instance = new SettingsWindow;  // lives for the whole run
    return *instance;
}

SettingsWindow::SettingsWindow()
    : controller_(std::make_unique<ui::WindowController>([] {
          auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
          window->setObjectName("settingsWindow");
          ui::setAccessibilityIdentifier(window.get(), "settings_window");
          window->setWindowTitle(kSettingsWindowTitle);
          auto* layout = new QVBoxLayout(window.get());  // owned by the window
          layout->setContentsMargins(0, 0, 0, 0);
          layout->addWidget(new widgets::PreferencesView);  // owned by the window once added
          // The preferences choose their own size; the window wraps them.
          window->resize(window->sizeHint());
          closeWithEscapeAndCtrlW(*window);
          // Placed after the resize, since centring depends on the final size.
          centerOnPrimaryScreen(*window);
          return window;
      })) {}

// Defined here because the unique_ptr needs the complete WindowController to delete it, and the
// header only declares that class.
SettingsWindow::~SettingsWindow() = default;

QWidget* SettingsWindow::show() {
    return controller_->show();
}

QWidget* SettingsWindow::window() const {
    return controller_->window();
}

void SettingsWindow::close() {
    controller_->close();
}

}  // namespace qv::app
