// Whether a top-level window with a transparent background shows what lies
// behind it. On X11 it does only while a compositing manager runs; without
// one (a bare Xvfb, a plain window manager) the transparent pixels come out
// black, so such windows paint opaque and take their shape from a mask.
#pragma once

#include <optional>

namespace qv::ui {

bool translucentWindowsShow();
// Tests pin the answer; nullopt asks the display again.
void setTranslucentWindowsShowForTesting(std::optional<bool> shows);

}  // namespace qv::ui
