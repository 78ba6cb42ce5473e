/*
 * Passes a gesture on to the callbacks, with one flag linking the second press of a double click
 * to the release that ends it.
 */
#include "Quorvane/widgets/KnobTouch.h"

namespace qv::widgets {

void KnobTouch::mouseDown(int clickCount, ui::Point at) {
    if (clickCount == 2) {
        suppressNextMouseUp = true;
        if (doubleClickCallback) doubleClickCallback();
        return;
    }
    // Clears a flag left over if the earlier release never arrived.
    suppressNextMouseUp = false;
    if (callback) callback(at);
}

void KnobTouch::mouseDragged(ui::Point at) {
    if (callback) callback(at);
}

void KnobTouch::mouseUp() {
    if (suppressNextMouseUp) {
        suppressNextMouseUp = false;
        return;
    }
    if (callback) callback(std::nullopt);
}

}  // namespace qv::widgets
