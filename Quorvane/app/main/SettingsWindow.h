// SettingsWindow: the settings scene, one window "Quorvane Settings" over
// the preferences view, which starts on General. Opened by the menu's
// "Settings…" and by the delegate's settings action; showing it again brings
// the open window forward. Closing it destroys it.
#pragma once

#include <memory>

class QWidget;

namespace qv::ui {
class WindowController;
}

namespace qv::app {

inline constexpr const char* kSettingsWindowTitle = "Quorvane Settings";

class SettingsWindow {
public:
    static SettingsWindow& shared();
    SettingsWindow();
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    QWidget* show();
    QWidget* window() const;
    void close();

private:
    std::unique_ptr<ui::WindowController> controller_;
};

}  // namespace qv::app
