/*
 * Translates between the kit's cursor names and Qt's shapes, and reads the keyboard's modifiers on
 * demand. A test can put a fixed value in front of the keyboard, held in one static shared by the
 * reader and the setter.
 */
#include "platform/ui/PointerState.h"

#include <QGuiApplication>
#include <QWidget>

#include "platform/ui/QtEventTranslation.h"

namespace qv::ui {

namespace {
std::optional<std::uint64_t>& modifierFlagsOverride() {
    static std::optional<std::uint64_t> flags;
    return flags;
}
}  // namespace

void setCursor(QWidget& widget, Cursor cursor) {
    switch (cursor) {
        case Cursor::arrow:
            widget.setCursor(Qt::ArrowCursor);
            return;
        case Cursor::resizeUpDown:
            widget.setCursor(Qt::SizeVerCursor);
            return;
        case Cursor::resizeLeftRight:
            widget.setCursor(Qt::SizeHorCursor);
            return;
        case Cursor::openHand:
            widget.setCursor(Qt::OpenHandCursor);
            return;
    }
}

Cursor cursorOf(const QWidget& widget) {
    switch (widget.cursor().shape()) {
        case Qt::SizeVerCursor:
            return Cursor::resizeUpDown;
        case Qt::SizeHorCursor:
            return Cursor::resizeLeftRight;
        case Qt::OpenHandCursor:
            return Cursor::openHand;
        // Covers Qt::ArrowCursor too, so each shape set by setCursor() reads back as the same
        // value.
        default:
            return Cursor::arrow;
    }
}

std::uint64_t currentModifierFlags() {
    // Tests whether a value is present, not whether it is nonzero: an override of 0 means no
    // modifiers held.
    if (const auto& fixed = modifierFlagsOverride()) return *fixed;
    // Asks the window system now; keyboardModifiers() would give the state as of the last events
    // received.
    return modifierFlagsForQt(static_cast<int>(QGuiApplication::queryKeyboardModifiers().toInt()));
}

void setCurrentModifierFlagsForTesting(std::optional<std::uint64_t> flags) {
    modifierFlagsOverride() = flags;
}

}  // namespace qv::ui
