// Input events as the views see them, independent of Qt: positions in the
// receiving view's coordinates (points, y down unless the view is flipped),
// key codes and modifier bits with the values stored configurations and
// shortcuts use (physical ANSI key positions; Cmd is Ctrl here, Option is Alt).
#pragma once

#include <cstdint>
#include <string>

namespace qv::ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

// Modifier bits of the stored event-flag mask.
namespace modifier {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
// The bits a shortcut compares (device-dependent bits are ignored).
inline constexpr std::uint64_t deviceIndependentMask = shift | control | option | command | function | capsLock;
}  // namespace modifier

// Virtual key codes of the keys the views name.
namespace keycode {
inline constexpr std::uint16_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9;
inline constexpr std::uint16_t b = 11, q = 12, w = 13, e = 14, r = 15, y = 16, t = 17;
inline constexpr std::uint16_t o = 31, u = 32, i = 34, p = 35, l = 37, j = 38, k = 40, n = 45, m = 46;
inline constexpr std::uint16_t returnKey = 36, tab = 48, space = 49, deleteKey = 51, escape = 53;
inline constexpr std::uint16_t forwardDelete = 117, home = 115, end = 119, pageUp = 116, pageDown = 121;
inline constexpr std::uint16_t leftArrow = 123, rightArrow = 124, downArrow = 125, upArrow = 126;
inline constexpr std::uint16_t one = 18, two = 19, three = 20, four = 21, five = 23, six = 22, seven = 26, eight = 28;
inline constexpr std::uint16_t nine = 25, zero = 29;
inline constexpr std::uint16_t equal = 24, minus = 27, rightBracket = 30, leftBracket = 33, quote = 39, semicolon = 41;
inline constexpr std::uint16_t backslash = 42, comma = 43, slash = 44, period = 47, grave = 50;
inline constexpr std::uint16_t keypadEnter = 76, help = 114;
inline constexpr std::uint16_t command = 55, shift = 56, capsLock = 57, option = 58, control = 59;
inline constexpr std::uint16_t rightCommand = 54, rightShift = 60, rightOption = 61, rightControl = 62;
inline constexpr std::uint16_t f1 = 122, f2 = 120, f3 = 99, f4 = 118, f5 = 96, f6 = 97, f7 = 98, f8 = 100;
inline constexpr std::uint16_t f9 = 101, f10 = 109, f11 = 103, f12 = 111;
}  // namespace keycode

// Phases of a trackpad gesture, as bits: a scroll carries one set for the
// fingers and one for the momentum after they lift.
namespace gesturephase {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t began = 0x1;
inline constexpr std::uint32_t stationary = 0x2;
inline constexpr std::uint32_t changed = 0x4;
inline constexpr std::uint32_t ended = 0x8;
inline constexpr std::uint32_t cancelled = 0x10;
inline constexpr std::uint32_t mayBegin = 0x20;
}  // namespace gesturephase

enum class MouseButton { left, right, middle };

struct MouseEvent {
    enum class Kind { down, up, dragged, moved, entered, exited };
    Kind kind = Kind::down;
    MouseButton button = MouseButton::left;
    Point location;         // in the receiving view
    int clickCount = 1;     // 2 for a double click
    std::uint64_t modifierFlags = 0;
    double timestamp = 0;   // seconds, host clock
};

struct ScrollEvent {
    Point location;
    double deltaX = 0;      // points; positive: content moves right
    double deltaY = 0;      // points; positive: content moves down
    bool hasPreciseDeltas = false;  // trackpad (pixels) rather than wheel notches
    std::uint64_t modifierFlags = 0;
    double timestamp = 0;
    std::uint32_t phase = gesturephase::none;          // fingers on the pad
    std::uint32_t momentumPhase = gesturephase::none;  // after they lift
};

struct MagnifyEvent {
    Point location;
    double magnification = 0;  // relative change: 0.1 zooms in by 10 %
    double timestamp = 0;
    std::uint32_t phase = gesturephase::changed;
};

struct KeyEvent {
    enum class Kind { down, up, flagsChanged };
    Kind kind = Kind::down;
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
    std::string characters;  // UTF-8 text the key produced, may be empty
    bool isRepeat = false;
    double timestamp = 0;
};

}  // namespace qv::ui
