// From Qt's input events to ours (platform/ui/core/Events.h). Ctrl becomes the
// command bit, Alt option, Meta (the Super key) control, Shift shift; Qt keys
// map to the key codes of the same physical key on an ANSI keyboard (a
// shifted symbol such as '!' to the key that types it, '1').
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ui/core/Events.h"

class QKeyEvent;
class QWheelEvent;
class QNativeGestureEvent;

namespace qv::ui {

// `qtKey` is a Qt::Key value. None for keys without a code.
std::optional<std::uint16_t> keyCodeForQtKey(int qtKey);
// `qtModifiers` is a Qt::KeyboardModifiers value.
std::uint64_t modifierFlagsForQt(int qtModifiers);
// Whether the Qt key is a modifier key (its press is a flagsChanged event).
bool isModifierQtKey(int qtKey);

// Key events; the location-free parts. A modifier key's own press or release
// gives flagsChanged with its bit already set or cleared.
KeyEvent translateKey(const QKeyEvent& event, bool press);
// `location` in the view's coordinates (the host flips y when it must).
ScrollEvent translateWheel(const QWheelEvent& event, Point location);
// A pinch; none for other native gestures.
std::optional<MagnifyEvent> translateGesture(const QNativeGestureEvent& event, Point location);

// One wheel notch (Qt's 120 eighths of a degree) scrolls this many points.
inline constexpr double pointsPerWheelNotch = 10.0;

}  // namespace qv::ui
