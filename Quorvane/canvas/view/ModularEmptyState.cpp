/*
 * Lays out artwork, a line of text and a button as one centred column, and masks the widget to
 * those three rectangles so that the space around them belongs to whatever lies below. Each resize
 * repeats the layout, since the mask depends on the positions. Palette drags that land on the
 * content are accepted when a visible canvas that takes drags lies under the same global point.
 * The drop is then converted to that canvas's coordinates and passed on, and its answer decides
 * whether the event is accepted.
 */
#include "Quorvane/canvas/view/ModularEmptyState.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QRegion>

#include <algorithm>

#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/widgets/AbstractChainArtwork.h"
#include "Quorvane/widgets/EmptyStateButton.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

ui::Color ceruleanTint() {
    const RGBColor c = rgb(AppColor::cerulean);
    return ui::Color::rgb(c.red, c.green, c.blue);
}

// The active canvas beneath the global point, among the hint's siblings.
ModularCanvasNSView* canvasBeneath(const QWidget& hint, const QPoint& global) {
    // The search starts at the parent and findChildren is recursive, so nested canvases are found
    // too. The first match in that order is returned; without a parent or a match the result is
    // null.
    const QWidget* parent = hint.parentWidget();
    if (!parent) return nullptr;
    // The canvas type has no meta-object of its own: look it up by C++ type.
    for (QWidget* widget : parent->findChildren<QWidget*>()) {
        auto* canvas = dynamic_cast<ModularCanvasNSView*>(widget);
        if (!canvas || !canvas->isVisible() || !canvas->acceptsDrag()) continue;
        // rect() is in the canvas's own coordinates, hence the mapping from global first.
        if (canvas->rect().contains(canvas->mapFromGlobal(global))) return canvas;
    }
    return nullptr;
}

bool carriesPaletteTool(const QMimeData* mime) {
    return mime && mime->hasFormat(ModularCanvasNSView::kPaletteToolType);
}

}  // namespace

ModularEmptyState::ModularEmptyState(std::function<void()> onBrowseTemplates, QWidget* parent)
    : QWidget(parent), onBrowseTemplates_(std::move(onBrowseTemplates)) {
    setObjectName("modular-empty-state");
    // Qt offers a drag to the widget under the pointer and then to its ancestors, not to a sibling
    // below, so the hint has to take part itself.
    setAcceptDrops(true);
    artwork_ = new AbstractChainArtwork(this);
    artwork_->setFixedSize(kArtworkWidth, kArtworkHeight);
    text_ = new QLabel(kText, this);
    text_->setObjectName("modular-empty-state-text");
    text_->setFont(ui::Fonts::qfont(ui::Font::system(13)));
    text_->setStyleSheet(QString("color: %1;").arg(ui::toQColor(ui::Theme::secondaryLabel()).name(QColor::HexArgb)));
    text_->setAlignment(Qt::AlignCenter);
    text_->adjustSize();
    browse_ = new EmptyStateButton(
        "Browse Templates", ceruleanTint(),
        [this] {
            // Calling an empty std::function throws, so a hint built without an action ignores the
            // click.
            if (onBrowseTemplates_) onBrowseTemplates_();
        },
        this);
    ui::setAccessibilityIdentifier(browse_, "modular_empty_browse_templates_button");
    // Needs all three children, because the layout and sizeHint() dereference them.
    layoutContent();
}

QAbstractButton* ModularEmptyState::browseButton() const {
    return browse_;
}

// The widest child sets the width; the height is the three heights plus two gaps. With a text 16
// high and a button 30 high that is 169 + 28 + 16 + 28 + 30 = 271.
QSize ModularEmptyState::sizeHint() const {
    const int w = std::max({kArtworkWidth, text_->sizeHint().width(), browse_->sizeHint().width()});
    const int h = kArtworkHeight + kSpacing + text_->sizeHint().height() + kSpacing + browse_->sizeHint().height();
    return {w, h};
}

void ModularEmptyState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

void ModularEmptyState::layoutContent() {
    // One centred column, 28 apart; the mask keeps the rest for the canvas.
    const QSize total = sizeHint();
    // Negative when the widget is shorter than the column, which then overflows at top and bottom
    // alike.
    int y = (height() - total.height()) / 2;
    // Captures y by reference, so the order of the calls is the order down the column.
    const auto place = [&](QWidget* w, QSize size) {
        w->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
        y += size.height() + kSpacing;
    };
    place(artwork_, {kArtworkWidth, kArtworkHeight});
    place(text_, text_->sizeHint());
    place(browse_, browse_->sizeHint());
    QRegion content;
    for (QWidget* w : {static_cast<QWidget*>(artwork_), static_cast<QWidget*>(text_), static_cast<QWidget*>(browse_)})
        content += w->geometry();
    // The gaps between the children are masked out as well, not just the margins.
    setMask(content);
}

void ModularEmptyState::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesPaletteTool(event->mimeData()) && canvasBeneath(*this, mapToGlobal(event->position().toPoint()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

// Repeats the check of dragEnterEvent for each move, as the pointer may have left the canvas while
// still over the hint.
void ModularEmptyState::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesPaletteTool(event->mimeData()) && canvasBeneath(*this, mapToGlobal(event->position().toPoint()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void ModularEmptyState::dropEvent(QDropEvent* event) {
    // Stays empty when the format is absent; performPaletteDrop then returns false and the event
    // is ignored.
    std::optional<std::string> payload;
    if (carriesPaletteTool(event->mimeData()))
        payload = event->mimeData()->data(ModularCanvasNSView::kPaletteToolType).toStdString();
    if (performPaletteDrop(payload, event->position().toPoint())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool ModularEmptyState::performPaletteDrop(const std::optional<std::string>& payload, QPoint at) {
    // Global coordinates are the common ground between hint and canvas, which need not share an
    // origin.
    const QPoint global = mapToGlobal(at);
    ModularCanvasNSView* canvas = payload ? canvasBeneath(*this, global) : nullptr;
    return canvas && canvas->performPaletteDrop(payload, canvas->hostPoint(QPointF(canvas->mapFromGlobal(global))));
}

}  // namespace qv
