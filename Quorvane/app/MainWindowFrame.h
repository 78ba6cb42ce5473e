// MainWindowFrame: the main window's frame as stored under
// `QuorvaneMainWindowFrame` ("{{x, y}, {w, h}}", screen coordinates of the
// window's frame), read back by the same parser; the check that a stored
// frame is still usable on today's screens, and the frame a new main window
// gets. Pure functions of rectangles, so they test without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/core/Events.h"

namespace qv::app {

inline constexpr const char* kMainWindowFrameKey = "QuorvaneMainWindowFrame";
inline constexpr ui::Size kDefaultWindowSize{1100, 720};
inline constexpr ui::Size kMinimumWindowSize{800, 500};
inline constexpr ui::Point kOriginWithoutScreen{200, 200};
inline constexpr ui::Size kSmallestSavedFrame{400, 300};
inline constexpr double kSmallestScreenOverlap = 100;
inline constexpr double kFrameSaveDelay = 0.25;

std::string frameText(const ui::Rect& frame);
// Text that does not describe a rectangle reads as the zero rectangle.
ui::Rect rectFromText(std::string_view text);

// The frame when it is at least 400 × 300 and, unless there are no screens at
// all, overlaps some screen's visible area by at least 100 × 100.
std::optional<ui::Rect> validateSavedFrame(const ui::Rect& frame, const std::vector<ui::Rect>& screens);

// The stored frame when it passes the check; else the default size centred on
// the main screen's visible area; else the default size at (200, 200).
ui::Rect restoreWindowFrame(const std::optional<std::string>& stored, const std::optional<ui::Rect>& mainScreen,
                            const std::vector<ui::Rect>& screens, ui::Size defaultSize = kDefaultWindowSize);

// The title the desktop shows for the main window (its title bar, task
// switcher): the open document's name without its folder and ".quorvane",
// then the program's, or the program's alone; "[*]" marks where unsaved
// changes show.
std::string mainWindowTitle(const std::optional<std::string>& documentPath);

}  // namespace qv::app
