#include "platform/ui/Translucency.h"

#include <QGuiApplication>
#include <QString>

#include <string>

// Xlib's macros (None, Bool, Status) clash with Qt's names: this file is
// kept out of the unity batches and includes it last.
#include <X11/Xlib.h>

namespace qv::ui {
namespace {

std::optional<bool>& pinned() {
    static std::optional<bool> answer;  // main thread only, as every window
    return answer;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
bool x11CompositorRuns() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace

bool translucentWindowsShow() {
    if (pinned()) return *pinned();
    // Wayland always composites; the offscreen platform renders into images
    // that keep their alpha.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return true;
    return x11CompositorRuns();
}

void setTranslucentWindowsShowForTesting(std::optional<bool> shows) {
    pinned() = shows;
}

}  // namespace qv::ui
