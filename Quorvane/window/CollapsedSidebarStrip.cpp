/*
 * Layers a backdrop and a chevron mark over a button that paints nothing itself: the children give
 * the look, the button takes the click, and the click writes false through the binding before it
 * records the usage event.
 */
#include "Quorvane/window/CollapsedSidebarStrip.h"

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/widgets/VisualEffectStrip.h"
#include "Quorvane/window/SidebarSymbolButton.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Theme.h"

namespace qv::window {

CollapsedSidebarStrip::CollapsedSidebarStrip(ui::Binding<bool> isCollapsed, bool panelRight, QWidget* parent)
    : QAbstractButton(parent), isCollapsed_(std::move(isCollapsed)), panelRight_(panelRight) {
    setObjectName("collapsed-sidebar-strip");
    ui::setAccessibilityLabel(this, "Expand panel");
    setToolTip("Expand panel");
    setFixedWidth(kStripWidth + kPadding);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    backdrop_ = new widgets::VisualEffectStrip(8, this);
    // The backdrop and the mark on it both let the mouse through, so the whole strip acts as one
    // click target.
    backdrop_->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark_ = new SidebarSymbolButton({panelRight ? "chevron.left" : "chevron.right", 12, 20, 5, ui::Theme::systemBlue()},
                                    backdrop_);
    mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] {
        isCollapsed_.set(false);
        trackUsageEvent("sidebar_toggled", {{"visible", true}});
    });
}

const std::string& CollapsedSidebarStrip::expandSymbol() const {
    return mark_->look().symbol;
}

QSize CollapsedSidebarStrip::sizeHint() const {
    return {kStripWidth + kPadding, 200};
}

void CollapsedSidebarStrip::resizeEvent(QResizeEvent*) {
    // Padded 6 at top and bottom and on the window edge's side.
    const int x = panelRight_ ? 0 : kPadding;
    // At height 200 the backdrop is 188 high; the max keeps a strip shorter than 12 from getting a
    // negative height.
    backdrop_->setGeometry(x, kPadding, kStripWidth, std::max(0, height() - 2 * kPadding));
    // Relative to the backdrop, the mark's parent: (24 - 20) / 2 leaves 2 on either side.
    mark_->setGeometry((kStripWidth - 20) / 2, 10, 20, 20);
}

// Must exist although empty, since QAbstractButton leaves paintEvent pure virtual.
void CollapsedSidebarStrip::paintEvent(QPaintEvent*) {}

}  // namespace qv::window
