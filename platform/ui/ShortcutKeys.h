// Translation between stored shortcuts (key codes and modifier bits of
// Events.h) and Qt's keys: Cmd is Ctrl, Option is Alt, the stored Control
// bit is the Meta key. Only the keys that shortcuts name are covered.
#pragma once

#include <QKeySequence>
#include <Qt>

#include <cstdint>
#include <optional>

#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/core/Menu.h"

class QKeyEvent;

namespace qv::ui {

struct KeyEvent;

std::optional<int> qtKeyForKeyCode(std::uint16_t keyCode);
std::uint64_t modifierBits(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiers(std::uint64_t bits);

// Empty when the key has no Qt counterpart.
QKeySequence keySequence(const Shortcut& shortcut);
// The key-down event as views see it; absent for keys without a key code.
std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& event);

}  // namespace qv::ui
