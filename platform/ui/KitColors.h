// The few colours of the dark look that the kit's own widgets paint with.
// Views take theirs from the Theme; these stay in step with it.
#pragma once

#include <QColor>

namespace qv::ui::kit {

inline QColor label() {
    return QColor(255, 255, 255, 217);
}
// Like the Theme's, readable at 4.5:1 on the window and on a control.
inline QColor secondaryLabel() {
    return QColor(235, 235, 245, 179);
}
inline QColor tertiaryLabel() {
    return QColor(235, 235, 245, 155);
}
inline QColor window() {
    return QColor(30, 30, 30);
}
inline QColor control() {
    return QColor(58, 58, 60);
}
inline QColor accent() {
    return QColor(10, 132, 255);
}
inline QColor separator() {
    return QColor(84, 84, 88, 153);
}

}  // namespace qv::ui::kit
