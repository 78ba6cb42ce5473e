// Where the script editor's views sit, as a pure function of the content
// view's size and whether an install error is shown. Frames are x, y, width,
// height in a y-down view.
#pragma once

#include "platform/ui/core/Events.h"

namespace qv {

struct ScriptEditorLayout {
    ui::Rect title;
    ui::Rect languagePopup;
    ui::Rect buildButton;
    ui::Rect clearButton;
    ui::Rect status;
    ui::Rect error;
    ui::Rect logTitle;
    ui::Rect logScroll;
    ui::Rect editorScroll;
    bool operator==(const ScriptEditorLayout&) const = default;

    static ScriptEditorLayout make(double width, double height, bool errorIsEmpty);
    // The log's height: a quarter of the view, within 72 ... 130.
    static double logHeight(double height);
};

}  // namespace qv
