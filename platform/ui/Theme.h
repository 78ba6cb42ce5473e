// The kit's look: the dark appearance's semantic and system colours, and the
// translucent fills that stand in for window materials (no blur behind).
#pragma once

#include "platform/ui/core/Color.h"

class QColor;

namespace qv::ui {

enum class Material { ultraThin, thin, regular, thick, window, hudWindow, dark, ultraDark };

class Theme {
public:
    // Text.
    static Color label();
    static Color secondaryLabel();
    static Color tertiaryLabel();
    static Color quaternaryLabel();
    // Surfaces.
    static Color windowBackground();
    static Color controlBackground();
    static Color textBackground();
    static Color separator();
    static Color accent();  // the control accent colour
    // System colours.
    static Color systemRed();
    static Color systemOrange();
    static Color systemYellow();
    static Color systemGreen();
    static Color systemMint();
    static Color systemTeal();
    static Color systemCyan();
    static Color systemBlue();
    static Color systemIndigo();
    static Color systemPurple();
    static Color systemPink();
    static Color systemBrown();
    static Color systemGray();
    // A material as a translucent fill over what lies behind.
    static Color material(Material m);
};

QColor toQColor(Color c);
Color fromQColor(const QColor& c);

}  // namespace qv::ui
