/*
 * Converts stored key codes and modifier bits to Qt's values and back. keySequence() combines the
 * table lookup of qtKeyForKeyCode() with qtModifiers() to build a menu shortcut. In the other
 * direction, modifierBits() and keyEventFromQt() hand the work to QtEventTranslation. The
 * functions share only the constant table and keep no state between calls.
 */
#include "platform/ui/ShortcutKeys.h"

#include <QKeyEvent>

#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {

namespace {

// Stored key code to the Qt key of the unshifted character, for menu
// shortcuts; the other direction is QtEventTranslation's.
struct KeyPair {
    std::uint16_t code;
    int qt;
};

// The digit codes do not follow the digits' order (5 is 23, 6 is 22), so they have to be listed
// and cannot be computed from the character.
constexpr KeyPair kKeys[] = {
    {keycode::a, Qt::Key_A},
    {keycode::b, Qt::Key_B},
    {keycode::c, Qt::Key_C},
    {keycode::d, Qt::Key_D},
    {keycode::e, Qt::Key_E},
    {keycode::f, Qt::Key_F},
    {keycode::g, Qt::Key_G},
    {keycode::h, Qt::Key_H},
    {keycode::i, Qt::Key_I},
    {keycode::j, Qt::Key_J},
    {keycode::k, Qt::Key_K},
    {keycode::l, Qt::Key_L},
    {keycode::m, Qt::Key_M},
    {keycode::n, Qt::Key_N},
    {keycode::o, Qt::Key_O},
    {keycode::p, Qt::Key_P},
    {keycode::q, Qt::Key_Q},
    {keycode::r, Qt::Key_R},
    {keycode::s, Qt::Key_S},
    {keycode::t, Qt::Key_T},
    {keycode::u, Qt::Key_U},
    {keycode::v, Qt::Key_V},
    {keycode::w, Qt::Key_W},
    {keycode::x, Qt::Key_X},
    {keycode::y, Qt::Key_Y},
    {keycode::z, Qt::Key_Z},
    {29, Qt::Key_0},
    {18, Qt::Key_1},
    {19, Qt::Key_2},
    {20, Qt::Key_3},
    {21, Qt::Key_4},
    {23, Qt::Key_5},
    {22, Qt::Key_6},
    {26, Qt::Key_7},
    {28, Qt::Key_8},
    {25, Qt::Key_9},
    {27, Qt::Key_Minus},
    {24, Qt::Key_Equal},
    {33, Qt::Key_BracketLeft},
    {30, Qt::Key_BracketRight},
    {41, Qt::Key_Semicolon},
    {39, Qt::Key_Apostrophe},
    {43, Qt::Key_Comma},
    {47, Qt::Key_Period},
    {44, Qt::Key_Slash},
    {42, Qt::Key_Backslash},
    {50, Qt::Key_QuoteLeft},
    {keycode::returnKey, Qt::Key_Return},
    {keycode::tab, Qt::Key_Tab},
    {keycode::space, Qt::Key_Space},
    {keycode::deleteKey, Qt::Key_Backspace},
    {keycode::escape, Qt::Key_Escape},
    {keycode::forwardDelete, Qt::Key_Delete},
    {keycode::home, Qt::Key_Home},
    {keycode::end, Qt::Key_End},
    {keycode::pageUp, Qt::Key_PageUp},
    {keycode::pageDown, Qt::Key_PageDown},
    {keycode::leftArrow, Qt::Key_Left},
    {keycode::rightArrow, Qt::Key_Right},
    {keycode::downArrow, Qt::Key_Down},
    {keycode::upArrow, Qt::Key_Up},
};

}  // namespace

// Searches the table from the top, and the first match wins: 18 gives Qt::Key_1. A code that is
// not listed gives nullopt, which keySequence() relies on.
std::optional<int> qtKeyForKeyCode(std::uint16_t keyCode) {
    for (const auto& k : kKeys) {
        if (k.code == keyCode) return k.qt;
    }
    return std::nullopt;
}

std::uint64_t modifierBits(Qt::KeyboardModifiers modifiers) {
    return modifierFlagsForQt(static_cast<int>(modifiers.toInt()));
}

// Tests each bit on its own, so they combine freely: command with shift gives ControlModifier |
// ShiftModifier, and control alone gives MetaModifier. Other bits are dropped, and 0 gives no
// modifiers.
Qt::KeyboardModifiers qtModifiers(std::uint64_t bits) {
    Qt::KeyboardModifiers out;
    if (bits & modifier::command) out |= Qt::ControlModifier;
    if (bits & modifier::option) out |= Qt::AltModifier;
    if (bits & modifier::shift) out |= Qt::ShiftModifier;
    if (bits & modifier::control) out |= Qt::MetaModifier;
    return out;
}

QKeySequence keySequence(const Shortcut& shortcut) {
    const auto key = qtKeyForKeyCode(shortcut.keyCode);
    // Without a key there is no shortcut at all, rather than one made of the modifiers alone.
    if (!key) return {};
    return QKeySequence(QKeyCombination(qtModifiers(shortcut.modifiers), static_cast<Qt::Key>(*key)));
}

std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& event) {
    KeyEvent out = translateKey(event, true);
    // 0xFFFF marks a key without a code. Such events, and those that are not key-down, give
    // nullopt, so callers must check before using the result.
    if (out.kind != KeyEvent::Kind::down || out.keyCode == 0xFFFF) return std::nullopt;
    return out;
}

}  // namespace qv::ui
