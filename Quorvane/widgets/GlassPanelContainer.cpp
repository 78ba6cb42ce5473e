/*
 * Keeps the sidebar, its handle and the main area in place while the sidebar width changes. A move
 * on the handle is reduced to the distance from the previous move and passed through onDrag to the
 * container, which limits the new width, stores it and lays the children out again. A resize of
 * the container ends in the same layout pass, so the frames depend on just the container's size
 * and the stored width.
 */
#include "Quorvane/widgets/GlassPanelContainer.h"

#include <QMouseEvent>
#include <QPointer>

#include <cmath>

#include "Quorvane/widgets/GlassSidebarDemoContent.h"
#include "Quorvane/widgets/VisualEffectStrip.h"
#include "platform/ui/AccessibilitySupport.h"

namespace qv::widgets {
namespace {

QRect toQRect(const ui::Rect& r) {
    return QRect(static_cast<int>(std::lround(r.minX())), static_cast<int>(std::lround(r.minY())),
                 static_cast<int>(std::lround(r.size.width)), static_cast<int>(std::lround(r.size.height)));
}

}  // namespace

SidebarResizeHandle::SidebarResizeHandle(QWidget* parent) : QWidget(parent) {
    setObjectName("glassSidebar.resizeHandle");
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::ClickFocus);
}

void SidebarResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    // Global, because the handle moves with every width change: a local x would shift under a
    // pointer at rest and spoil the next delta.
    lastX_ = event->globalPosition().x();
    event->accept();
}

void SidebarResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseMoveEvent(event);
    const double x = event->globalPosition().x();
    const double delta = x - lastX_;
    // Updated before the callback and even when the width is held at a limit, so the next delta
    // starts from here.
    lastX_ = x;
    if (onDrag && delta != 0) onDrag(delta);
    event->accept();
}

void SidebarResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    event->accept();
}

GlassPanelContainer::GlassPanelContainer(QWidget* parent)
    : QWidget(parent),
      mainHosting_(new GlassMainDemoContent(this)),
      glassView_(new VisualEffectView(ui::Material::dark, GlassSidebarLayout::cornerRadius, this)),
      sidebarHosting_(
          new GlassSidebarDemoContent("Documents", {"Documents", "Desktop", "Downloads", "Pictures"}, glassView_)),
      resizeHandle_(new SidebarResizeHandle(this)) {
    setObjectName("glassSidebar.container");
    glassView_->setObjectName("glassSidebar.glass");
    // Lowest first: the main area, the glass above it, the handle on top.
    mainHosting_->lower();
    resizeHandle_->raise();
    QPointer<GlassPanelContainer> weak(this);
    resizeHandle_->onDrag = [weak](double delta) {
        if (weak) weak->setSidebarWidth(GlassSidebarLayout::widthAfterDrag(weak->sidebarWidth_, delta));
    };
    layoutChildren();
}

void GlassPanelContainer::setSidebarWidth(double width) {
    // Stored as given: the limits are applied in the drag callback, not here.
    sidebarWidth_ = width;
    layoutChildren();
}

void GlassPanelContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void GlassPanelContainer::layoutChildren() {
    const auto l =
        GlassSidebarLayout::compute({static_cast<double>(width()), static_cast<double>(height())}, sidebarWidth_);
    glassView_->setGeometry(toQRect(l.glass));
    // Local coordinates, as the content is a child of the glass. It has to follow the line above,
    // whose new size it reads.
    sidebarHosting_->setGeometry(glassView_->rect());
    resizeHandle_->setGeometry(toQRect(l.handle));
    mainHosting_->setGeometry(toQRect(l.main));
}

}  // namespace qv::widgets
