#include "platform/ui/BottomAnchoredScrollArea.h"

#include <QScrollBar>

namespace qv::ui {

BottomAnchoredScrollArea::BottomAnchoredScrollArea(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!adjusting_) anchored_ = value >= bar->maximum();
    });
    // A new range means the content changed size: keep the bottom edge in view.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!anchored_) return;
        adjusting_ = true;
        bar->setValue(maximum);
        adjusting_ = false;
    });
}

}  // namespace qv::ui
