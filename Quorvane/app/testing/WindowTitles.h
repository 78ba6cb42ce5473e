// Titles of the program's windows as the X server has them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::app::testing {

// The window's title: its UTF-8 _NET_WM_NAME, else its WM_NAME when that is
// plain Latin-1 text; none when it has neither.
inline std::optional<std::string> windowTitle(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        std::optional<std::string> title;
        if (type == utf8 && format == 8) title = std::string(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (title) return title;
    }
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return std::nullopt;
    std::string title(name);
    XFree(name);
    return title;
}

// Whether `shown` is the title `wanted`. The main window ("Quorvane") also
// answers to the titles that mark unsaved changes or name a document.
inline bool isTitled(std::string_view shown, std::string_view wanted) {
    if (shown == wanted) return true;
    if (wanted != "Quorvane") return false;
    return shown == "Quorvane*" || shown.ends_with(" \u2014 Quorvane");
}

}  // namespace qv::app::testing
