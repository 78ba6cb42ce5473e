// WelcomeWindow: the first-run greeting, a fixed 580 × 440 window with a
// drawing of five coloured nodes joined by a curve, the title and one button
// that closes it. One shared instance; show() brings an open window forward
// or builds a new one, and closing (the button, the title bar or close())
// tears the window down so the next show() starts afresh. It sets no flag.
#pragma once

#include <memory>

class QWidget;

namespace qv::ui {
class Painter;
struct Size;
}  // namespace qv::ui

namespace qv::app {

inline constexpr double kWelcomeWidth = 580;
inline constexpr double kWelcomeHeight = 440;
inline constexpr double kWelcomeArtworkWidth = 420;
inline constexpr double kWelcomeArtworkHeight = 130;

class WindowLifecycleController;

class WelcomeWindow {
public:
    static WelcomeWindow& shared();
    WelcomeWindow();
    ~WelcomeWindow();
    WelcomeWindow(const WelcomeWindow&) = delete;
    WelcomeWindow& operator=(const WelcomeWindow&) = delete;

    void show();
    void close();

    QWidget* window() const { return window_.get(); }
    bool hasWindowController() const { return window_ != nullptr; }
    bool hasLifecycleController() const { return lifecycleController_ != nullptr; }

private:
    friend class WindowLifecycleController;
    void tearDown();

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<WindowLifecycleController> lifecycleController_;
};

// The artwork: five nodes joined by a curve that leaves and enters each
// horizontally. Node x positions scale with the width; their offsets from
// the middle are fixed points.
void paintWelcomeArtwork(ui::Painter& painter, const ui::Size& size);

}  // namespace qv::app
