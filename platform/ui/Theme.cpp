/*
 * Supplies fixed colours as Color values and converts them to and from QColor. Each getter builds
 * its result from a white level with an alpha, or from a packed RGB number through hex(), so there
 * is no shared state and no call order to keep. Text and separator colours are translucent whites,
 * so what shows depends on the surface below them.
 */
#include "platform/ui/Theme.h"

#include <QColor>

#include <algorithm>

namespace qv::ui {

namespace {
// Unpacks 0xRRGGBB into components of 0...1: 0x0A84FF gives 10/255, 132/255 and 1. Bits above the
// lowest 24 are masked away, so opacity comes from `a` alone.
constexpr Color hex(unsigned rgb, double a = 1.0) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, a};
}
}  // namespace

Color Theme::label() {
    return Color::white(0.85);
}
// Each level of text reads at 4.5:1 on every surface of the look
// (TextPalette.h); the steps between them keep the hierarchy.
Color Theme::secondaryLabel() {
    // The palette test wants a factor of more than 1.15 in contrast between neighbouring levels,
    // so moving one alpha can break the step on either side.
    return Color::white(0.70);
}
Color Theme::tertiaryLabel() {
    return Color::white(0.57);
}
Color Theme::quaternaryLabel() {
    return Color::white(0.10);
}
Color Theme::windowBackground() {
    return hex(0x323232);
}
Color Theme::controlBackground() {
    return hex(0x1E1E1E);
}
Color Theme::textBackground() {
    return hex(0x1E1E1E);
}
Color Theme::separator() {
    return Color::white(0.10);
}
Color Theme::accent() {
    return hex(0x0A84FF);
}

Color Theme::systemRed() {
    return hex(0xFF453A);
}
Color Theme::systemOrange() {
    return hex(0xFF9F0A);
}
Color Theme::systemYellow() {
    return hex(0xFFD60A);
}
Color Theme::systemGreen() {
    return hex(0x32D74B);
}
Color Theme::systemMint() {
    return hex(0x66D4CF);
}
Color Theme::systemTeal() {
    return hex(0x6AC4DC);
}
Color Theme::systemCyan() {
    return hex(0x5AC8F5);
}
Color Theme::systemBlue() {
    return hex(0x0A84FF);
}
Color Theme::systemIndigo() {
    return hex(0x5E5CE6);
}
Color Theme::systemPurple() {
    return hex(0xBF5AF2);
}
Color Theme::systemPink() {
    return hex(0xFF375F);
}
Color Theme::systemBrown() {
    return hex(0xAC8E68);
}
Color Theme::systemGray() {
    return hex(0x98989D);
}

Color Theme::material(Material m) {
    switch (m) {
        case Material::ultraThin:
            return hex(0x262628, 0.62);
        case Material::thin:
            return hex(0x242426, 0.72);
        case Material::regular:
            return hex(0x232325, 0.82);
        case Material::thick:
            return hex(0x202022, 0.90);
        case Material::window:
            return hex(0x2A2A2A, 0.94);
        case Material::hudWindow:
            return hex(0x1A1A1A, 0.90);
        case Material::dark:
            return hex(0x18181A, 0.86);
        case Material::ultraDark:
            return hex(0x0F0F11, 0.92);
    }
    // Reached only by a value outside the enumerators; it gets the regular fill.
    return hex(0x232325, 0.82);
}

QColor toQColor(Color c) {
    // Out-of-range components are cut to the nearest bound, so 1.2 becomes 1 and -0.1 becomes 0.
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(clamp(c.red)), static_cast<float>(clamp(c.green)),
                            static_cast<float>(clamp(c.blue)), static_cast<float>(clamp(c.alpha)));
}

// QColor stores its channels with less precision than a double, so a colour sent through both
// conversions may come back slightly changed.
Color fromQColor(const QColor& c) {
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

}  // namespace qv::ui
