/*
 * Turns Qt key, wheel and native gesture events into the program's own event structs. Key codes
 * come from one lookup table and modifier bits from two small mappings, and all three must agree
 * that Qt's Control is command and Qt's Meta is control. The translators hold no state between
 * events: each fills a fresh struct from the Qt event, and the wheel and gesture ones also take
 * the location from their caller. Timestamps are read from the host clock at translation, not from
 * the Qt event.
 */
#include "platform/ui/QtEventTranslation.h"

#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <unordered_map>

#include "platform/clock/HostClock.h"

namespace qv::ui {

namespace {

double eventNowSeconds() {
    return clock::hostTimeToSeconds(clock::hostTimeNow());
}

const std::unordered_map<int, std::uint16_t>& keyTable() {
    namespace k = keycode;
    // Built on the first call and shared afterwards. Qt names a key by the symbol it produces, so
    // several entries lead to one code: on a US layout Shift+1 arrives as Key_Exclam and still
    // gives k::one, the same as a plain 1.
    static const std::unordered_map<int, std::uint16_t> table = {
        {Qt::Key_A, k::a},
        {Qt::Key_B, k::b},
        {Qt::Key_C, k::c},
        {Qt::Key_D, k::d},
        {Qt::Key_E, k::e},
        {Qt::Key_F, k::f},
        {Qt::Key_G, k::g},
        {Qt::Key_H, k::h},
        {Qt::Key_I, k::i},
        {Qt::Key_J, k::j},
        {Qt::Key_K, k::k},
        {Qt::Key_L, k::l},
        {Qt::Key_M, k::m},
        {Qt::Key_N, k::n},
        {Qt::Key_O, k::o},
        {Qt::Key_P, k::p},
        {Qt::Key_Q, k::q},
        {Qt::Key_R, k::r},
        {Qt::Key_S, k::s},
        {Qt::Key_T, k::t},
        {Qt::Key_U, k::u},
        {Qt::Key_V, k::v},
        {Qt::Key_W, k::w},
        {Qt::Key_X, k::x},
        {Qt::Key_Y, k::y},
        {Qt::Key_Z, k::z},
        // Digits and the symbols shift makes of them.
        {Qt::Key_1, k::one},
        {Qt::Key_Exclam, k::one},
        {Qt::Key_2, k::two},
        {Qt::Key_At, k::two},
        {Qt::Key_3, k::three},
        {Qt::Key_NumberSign, k::three},
        {Qt::Key_4, k::four},
        {Qt::Key_Dollar, k::four},
        {Qt::Key_5, k::five},
        {Qt::Key_Percent, k::five},
        {Qt::Key_6, k::six},
        {Qt::Key_AsciiCircum, k::six},
        {Qt::Key_7, k::seven},
        {Qt::Key_Ampersand, k::seven},
        {Qt::Key_8, k::eight},
        {Qt::Key_Asterisk, k::eight},
        {Qt::Key_9, k::nine},
        {Qt::Key_ParenLeft, k::nine},
        {Qt::Key_0, k::zero},
        {Qt::Key_ParenRight, k::zero},
        // Punctuation, unshifted and shifted.
        {Qt::Key_Minus, k::minus},
        {Qt::Key_Underscore, k::minus},
        {Qt::Key_Equal, k::equal},
        {Qt::Key_Plus, k::equal},
        {Qt::Key_BracketLeft, k::leftBracket},
        {Qt::Key_BraceLeft, k::leftBracket},
        {Qt::Key_BracketRight, k::rightBracket},
        {Qt::Key_BraceRight, k::rightBracket},
        {Qt::Key_Backslash, k::backslash},
        {Qt::Key_Bar, k::backslash},
        {Qt::Key_Semicolon, k::semicolon},
        {Qt::Key_Colon, k::semicolon},
        {Qt::Key_Apostrophe, k::quote},
        {Qt::Key_QuoteDbl, k::quote},
        {Qt::Key_Comma, k::comma},
        {Qt::Key_Less, k::comma},
        {Qt::Key_Period, k::period},
        {Qt::Key_Greater, k::period},
        {Qt::Key_Slash, k::slash},
        {Qt::Key_Question, k::slash},
        {Qt::Key_QuoteLeft, k::grave},
        {Qt::Key_AsciiTilde, k::grave},
        // Editing and navigation.
        {Qt::Key_Return, k::returnKey},
        {Qt::Key_Enter, k::keypadEnter},
        {Qt::Key_Tab, k::tab},
        {Qt::Key_Backtab, k::tab},
        {Qt::Key_Space, k::space},
        {Qt::Key_Backspace, k::deleteKey},
        {Qt::Key_Escape, k::escape},
        {Qt::Key_Delete, k::forwardDelete},
        {Qt::Key_Home, k::home},
        {Qt::Key_End, k::end},
        {Qt::Key_PageUp, k::pageUp},
        {Qt::Key_PageDown, k::pageDown},
        {Qt::Key_Left, k::leftArrow},
        {Qt::Key_Right, k::rightArrow},
        {Qt::Key_Down, k::downArrow},
        {Qt::Key_Up, k::upArrow},
        {Qt::Key_Help, k::help},
        {Qt::Key_Insert, k::help},
        // Function keys.
        {Qt::Key_F1, k::f1},
        {Qt::Key_F2, k::f2},
        {Qt::Key_F3, k::f3},
        {Qt::Key_F4, k::f4},
        {Qt::Key_F5, k::f5},
        {Qt::Key_F6, k::f6},
        {Qt::Key_F7, k::f7},
        {Qt::Key_F8, k::f8},
        {Qt::Key_F9, k::f9},
        {Qt::Key_F10, k::f10},
        {Qt::Key_F11, k::f11},
        {Qt::Key_F12, k::f12},
        // Modifier keys.
        {Qt::Key_Control, k::command},
        {Qt::Key_Shift, k::shift},
        {Qt::Key_Alt, k::option},
        {Qt::Key_Meta, k::control},
        {Qt::Key_CapsLock, k::capsLock},
    };
    return table;
}

// The bit a modifier key itself controls, or 0 for other keys; translateKey and isModifierQtKey
// both rely on that 0. The pairs must match those in modifierFlagsForQt, or a key's own event
// would set a different bit from the events that follow while it is held.
std::uint64_t modifierBitForKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
            return modifier::shift;
        case Qt::Key_Control:
            return modifier::command;
        case Qt::Key_Alt:
            return modifier::option;
        case Qt::Key_Meta:
            return modifier::control;
        case Qt::Key_CapsLock:
            return modifier::capsLock;
        default:
            return 0;
    }
}

}  // namespace

std::optional<std::uint16_t> keyCodeForQtKey(int qtKey) {
    const auto& t = keyTable();
    if (auto it = t.find(qtKey); it != t.end()) return it->second;
    return std::nullopt;
}

// Modifiers outside these four, such as the keypad one, are dropped. Qt has no modifier flag for
// Caps Lock, so that bit can only come from modifierBitForKey.
std::uint64_t modifierFlagsForQt(int qtModifiers) {
    std::uint64_t flags = 0;
    if (qtModifiers & Qt::ShiftModifier) flags |= modifier::shift;
    if (qtModifiers & Qt::ControlModifier) flags |= modifier::command;
    if (qtModifiers & Qt::AltModifier) flags |= modifier::option;
    if (qtModifiers & Qt::MetaModifier) flags |= modifier::control;
    return flags;
}

bool isModifierQtKey(int qtKey) {
    return modifierBitForKey(qtKey) != 0;
}

KeyEvent translateKey(const QKeyEvent& e, bool press) {
    KeyEvent out;
    // A key missing from the table still yields an event, with 0xFFFF as its code, so that its
    // characters are not lost.
    out.keyCode = keyCodeForQtKey(e.key()).value_or(0xFFFF);
    out.modifierFlags = modifierFlagsForQt(static_cast<int>(e.modifiers().toInt()));
    out.timestamp = eventNowSeconds();
    // Modifier keys become flagsChanged whether pressed or released, and return early, leaving the
    // repeat mark and characters at their defaults.
    if (const std::uint64_t bit = modifierBitForKey(e.key())) {
        // X11 reports the state before the key; the event carries the state after.
        out.kind = KeyEvent::Kind::flagsChanged;
        // Pressing Shift alone arrives without the Shift flag, so its bit is added; releasing it
        // arrives with the flag still set, so the bit is cleared. Bits of other held modifiers
        // stay as they were.
        out.modifierFlags = press ? (out.modifierFlags | bit) : (out.modifierFlags & ~bit);
        return out;
    }
    out.kind = press ? KeyEvent::Kind::down : KeyEvent::Kind::up;
    out.isRepeat = e.isAutoRepeat();
    out.characters = e.text().toStdString();
    return out;
}

ScrollEvent translateWheel(const QWheelEvent& e, Point location) {
    ScrollEvent out;
    out.location = location;
    out.modifierFlags = modifierFlagsForQt(static_cast<int>(e.modifiers().toInt()));
    out.timestamp = eventNowSeconds();
    const QPoint pixels = e.pixelDelta();
    // Pixel deltas win when either axis is nonzero; otherwise the wheel's angle is used and the
    // deltas are not marked precise.
    if (!pixels.isNull()) {
        out.hasPreciseDeltas = true;
        out.deltaX = pixels.x();
        out.deltaY = pixels.y();
    } else {
        const QPoint angle = e.angleDelta();
        // Qt counts 120 angle units to a wheel notch, so a high-resolution wheel sending 60
        // scrolls half of pointsPerWheelNotch. The floating-point divisor matters: integer
        // division would turn that 60 into 0.
        out.deltaX = angle.x() / 120.0 * pointsPerWheelNotch;
        out.deltaY = angle.y() / 120.0 * pointsPerWheelNotch;
    }
    // Qt's deltas already follow the system's scrolling direction setting.
    switch (e.phase()) {
        case Qt::ScrollBegin:
            out.phase = gesturephase::began;
            break;
        case Qt::ScrollUpdate:
            out.phase = gesturephase::changed;
            break;
        case Qt::ScrollMomentum:
            // Momentum goes into its own field and leaves phase at its default, so scrolling by
            // the fingers can be told from the glide after it. Qt has a single ScrollEnd, which is
            // reported through phase.
            out.momentumPhase = gesturephase::changed;
            break;
        case Qt::ScrollEnd:
            out.phase = gesturephase::ended;
            break;
        // Plain wheels send no phase; both phase fields then keep their defaults.
        case Qt::NoScrollPhase:
            break;
    }
    return out;
}

std::optional<MagnifyEvent> translateGesture(const QNativeGestureEvent& e, Point location) {
    MagnifyEvent out;
    switch (e.gestureType()) {
        case Qt::ZoomNativeGesture:
            // Qt gives the change in scale since the previous zoom event, not the total since the
            // pinch began, so a receiver has to accumulate it.
            out.magnification = e.value();
            out.phase = gesturephase::changed;
            break;
        // The pinch's start and end carry no change, only the phase.
        case Qt::BeginNativeGesture:
            out.phase = gesturephase::began;
            break;
        case Qt::EndNativeGesture:
            out.phase = gesturephase::ended;
            break;
        default:
            // Gestures such as rotation steps, swipes and smart zoom have no counterpart here, and
            // the caller gets no event for them.
            return std::nullopt;
    }
    out.location = location;
    out.timestamp = eventNowSeconds();
    return out;
}

}  // namespace qv::ui
