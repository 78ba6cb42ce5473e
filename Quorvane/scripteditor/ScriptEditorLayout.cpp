/*
 * Computes the frames in one pass: the top row is chained left to right, the log is measured up
 * from the bottom edge, and the code view gets what lies between.
 */
#include "Quorvane/scripteditor/ScriptEditorLayout.h"

#include <algorithm>

namespace qv {

namespace {
ui::Rect frame(double x, double y, double w, double h) {
    return ui::Rect{{x, y}, {w, h}};
}
}  // namespace

double ScriptEditorLayout::logHeight(double height) {
    return std::clamp(height * 0.24, 72.0, 130.0);
}

ScriptEditorLayout ScriptEditorLayout::make(double W, double H, bool errorIsEmpty) {
    ScriptEditorLayout l;
    l.title = frame(14, 17, 110, 18);
    l.languagePopup = frame(l.title.maxX() + 10, 14, 150, 28);
    l.buildButton = frame(l.languagePopup.maxX() + 10, 15, 70, 26);
    l.clearButton = frame(l.buildButton.maxX() + 8, 15, 88, 26);
    // The 24 is the gap of 10 plus the right margin of 14.
    l.status = frame(l.clearButton.maxX() + 10, 19, std::max(80.0, W - l.clearButton.maxX() - 24), 18);
    l.error = frame(14, 50, W - 28, errorIsEmpty ? 0 : 44);
    const double L = logHeight(H);
    l.logTitle = frame(14, H - 14 - L - 20, W - 28, 16);
    l.logScroll = frame(14, l.logTitle.maxY() + 4, W - 28, L);
    const double top = errorIsEmpty ? 52 : l.error.maxY() + 8;
    // At 560 high without an error: 396 - 10 - 52 = 334.
    l.editorScroll = frame(14, top, W - 28, std::max(120.0, l.logTitle.minY() - 10 - top));
    return l;
}

}  // namespace qv
