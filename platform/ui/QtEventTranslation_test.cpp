/*
 * Checks the translation of keys, modifiers and key events with plain values, without a window or
 * an event loop. The first two tests feed raw Qt numbers to the lookup functions, and the last
 * passes whole QKeyEvent objects through translateKey, which has to combine both lookups with the
 * event's own text and repeat flag. Each test builds its own input and shares no state, so they
 * can run in any order.
 */
#include "platform/ui/QtEventTranslation.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace qv::ui {
namespace {

TEST(QtEventTranslation, QtKeysMapToThePhysicalKeyCodes) {
    struct Case {
        int qtKey;
        // Optional, so that a key without a code is told apart from every real code value.
        std::optional<std::uint16_t> code;
    };
    // Each group guards a choice that is easy to break: shifted symbols fold onto their digit or
    // sign, Return and keypad Enter stay apart, Backtab (what Qt reports for Shift+Tab) is still
    // the tab key, and Control and Meta trade places.
    const Case cases[] = {
        {Qt::Key_A, keycode::a},
        {Qt::Key_Z, keycode::z},
        {Qt::Key_M, keycode::m},
        {Qt::Key_1, keycode::one},
        {Qt::Key_Exclam, keycode::one},  // shift+1 is the same key
        {Qt::Key_0, keycode::zero},
        {Qt::Key_ParenRight, keycode::zero},
        {Qt::Key_Plus, keycode::equal},
        {Qt::Key_Question, keycode::slash},
        {Qt::Key_Return, keycode::returnKey},
        {Qt::Key_Enter, keycode::keypadEnter},
        {Qt::Key_Tab, keycode::tab},
        {Qt::Key_Backtab, keycode::tab},
        {Qt::Key_Space, keycode::space},
        {Qt::Key_Backspace, keycode::deleteKey},
        {Qt::Key_Delete, keycode::forwardDelete},
        {Qt::Key_Escape, keycode::escape},
        {Qt::Key_Home, keycode::home},
        {Qt::Key_End, keycode::end},
        {Qt::Key_PageUp, keycode::pageUp},
        {Qt::Key_PageDown, keycode::pageDown},
        {Qt::Key_Left, keycode::leftArrow},
        {Qt::Key_Right, keycode::rightArrow},
        {Qt::Key_Up, keycode::upArrow},
        {Qt::Key_Down, keycode::downArrow},
        {Qt::Key_F1, keycode::f1},
        {Qt::Key_F12, keycode::f12},
        {Qt::Key_Control, keycode::command},
        {Qt::Key_Meta, keycode::control},
        {Qt::Key_Alt, keycode::option},
        {Qt::Key_Shift, keycode::shift},
        {Qt::Key_VolumeUp, std::nullopt},
        {Qt::Key_unknown, std::nullopt},
    };
    // The key is printed in hex to match Qt's own listing: a failure on Key_A shows 0x41.
    for (const auto& c : cases) EXPECT_EQ(keyCodeForQtKey(c.qtKey), c.code) << "Qt key 0x" << std::hex << c.qtKey;
}

TEST(QtEventTranslation, ModifiersCarryTheStoredBits) {
    EXPECT_EQ(modifierFlagsForQt(Qt::ControlModifier), modifier::command);
    EXPECT_EQ(modifierFlagsForQt(Qt::AltModifier), modifier::option);
    EXPECT_EQ(modifierFlagsForQt(Qt::MetaModifier), modifier::control);
    EXPECT_EQ(modifierFlagsForQt(Qt::ShiftModifier), modifier::shift);
    // KeypadModifier has no bit on our side and must drop out without disturbing the other two.
    EXPECT_EQ(modifierFlagsForQt(Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier),
              modifier::command | modifier::shift);
    EXPECT_EQ(modifierFlagsForQt(Qt::NoModifier), 0u);
}

TEST(QtEventTranslation, KeyEventsKeepTextRepeatAndModifierChanges) {
    // The last argument marks the event as an auto-repeat, which isRepeat must carry over.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "s", true);
    const KeyEvent down = translateKey(press, true);
    EXPECT_EQ(down.kind, KeyEvent::Kind::down);
    EXPECT_EQ(down.keyCode, keycode::s);
    EXPECT_EQ(down.modifierFlags, modifier::command);
    EXPECT_EQ(down.characters, "s");
    EXPECT_TRUE(down.isRepeat);

    // Pressing Shift alone: flags changed, with shift already set.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    const KeyEvent flags = translateKey(shift, true);
    EXPECT_EQ(flags.kind, KeyEvent::Kind::flagsChanged);
    EXPECT_EQ(flags.keyCode, keycode::shift);
    EXPECT_EQ(flags.modifierFlags, modifier::shift);
    // The release is built with Shift still held and must come out with no bits, the mirror of the
    // press above.
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(translateKey(shiftUp, false).modifierFlags, 0u);
}

}  // namespace
}  // namespace qv::ui
