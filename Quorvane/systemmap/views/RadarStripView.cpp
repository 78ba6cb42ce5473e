/*
 * Shows the live routes as a scrolling row of chips, or an idle message when there are none. A
 * routes notification runs `refresh`, which rebuilds `chips_`, shows or hides the scroller and
 * resizes the row inside it. Painting then happens in two widgets that both read `chips_`: the
 * strip draws the divider and the idle message, and the inner row draws the chips. The row keeps
 * no copy, so a change to `chips_` has to be followed by the resize and repaints that `refresh`
 * does.
 */
#include "Quorvane/systemmap/views/RadarStripView.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

constexpr double kDividerHeight = 1;
constexpr double kSidePadding = 12;
constexpr double kRowVerticalPadding = 8;
constexpr double kChipSpacing = 8;
constexpr double kChevronWidth = 6;

ui::Color radarAccent() {
    const RGBColor c = rgb(appColor(ActivityAccentRole::radar));
    return ui::Color::rgb(c.red, c.green, c.blue);
}
ui::Font chipNameFont() {
    return ui::Font::monospaced(11, ui::FontWeight::semibold);
}

// The widths of a chip's parts, left to right: 10 + dot 5 + 5 + source +
// 6 + line 16 + 2 + chevron + 6 + destination + 5 + dot 5 + 10.
double chipWidth(const radar::RouteChip& chip) {
    // The fixed parts add up to 76, plus the two measured names. `drawChip` walks the same steps
    // with its x, so a change to one has to be made in the other or the chip's content no longer
    // fits its frame.
    return 10 + 5 + 5 + ui::Fonts::textWidth(chip.sourceName, chipNameFont()) + 6 + 16 + 2 + kChevronWidth + 6 +
           ui::Fonts::textWidth(chip.destName, chipNameFont()) + 5 + 5 + 10;
}

void drawChip(ui::Painter& p, const radar::RouteChip& chip, ui::Rect frame) {
    const ui::Color c = radarAccent();
    const radar::ChipTints tint = radar::chipTints(chip.heat);
    const auto shape = ui::Path::roundedRect(frame, 8);
    // Two fills on one shape: a dark base, then the heat tint over it.
    p.fillPath(shape, ui::Color::black(0.25));
    p.fillPath(shape, c.withAlpha(tint.fill));
    const double mid = frame.origin.y + frame.size.height / 2;
    const ui::Font font = chipNameFont();
    const double lineH = ui::Fonts::lineHeight(font);
    // Scales the label colour's own alpha, so a label that is already translucent stays so.
    const ui::Color nameColor = ui::Theme::label().withAlpha(ui::Theme::label().alpha * 0.9);
    double x = frame.origin.x + 10;
    p.fillPath(ui::Path::ellipse({{x, mid - 2.5}, {5, 5}}), c.withAlpha(tint.dots));
    x += 5 + 5;
    const double srcW = ui::Fonts::textWidth(chip.sourceName, font);
    // The extra point widens only the text box; x advances by the bare srcW, as `chipWidth` counts
    // it.
    p.drawText(chip.sourceName, {{x, mid - lineH / 2}, {srcW + 1, lineH}}, font, nameColor);
    x += srcW + 6;
    p.fillPath(ui::Path::roundedRect({{x, mid - 0.75}, {16, 1.5}}, 1), c.withAlpha(tint.line));
    x += 16 + 2;
    p.drawSymbol("chevron.right", {{x, mid - 4.5}, {kChevronWidth, 9}}, c.withAlpha(tint.chevron));
    x += kChevronWidth + 6;
    const double dstW = ui::Fonts::textWidth(chip.destName, font);
    p.drawText(chip.destName, {{x, mid - lineH / 2}, {dstW + 1, lineH}}, font, nameColor);
    x += dstW + 5;
    p.fillPath(ui::Path::ellipse({{x, mid - 2.5}, {5, 5}}), c.withAlpha(tint.dots));
    // The border: a 1-point line inside the edge.
    ui::StrokeStyle border;
    border.color = c.withAlpha(tint.border);
    border.width = 1;
    // A stroke is centred on its path, so a half-point inset keeps the 1-point line inside the
    // frame. The radius shrinks by the same half, from 8 to 7.5.
    const ui::Rect inner{{frame.origin.x + 0.5, frame.origin.y + 0.5}, {frame.size.width - 1, frame.size.height - 1}};
    p.strokePath(ui::Path::roundedRect(inner, 7.5), border);
}

}  // namespace

// The scrolled content: every chip in a row, as wide as they need.
class RadarStripView::ChipRow : public QWidget {
public:
    // Holds the strip by reference and reads its chips at each call, so the row must not be used
    // after the strip is gone.
    explicit ChipRow(RadarStripView& owner) : owner_(owner) { setAttribute(Qt::WA_TranslucentBackground); }
    double contentWidth() const {
        double w = 2 * kSidePadding;
        for (const auto& chip : owner_.chips_) w += chipWidth(chip);
        // n chips have n - 1 gaps, so three chips add 16. The check for empty matters because
        // size() is unsigned and 0 - 1 would wrap to a huge width.
        if (!owner_.chips_.empty()) w += kChipSpacing * static_cast<double>(owner_.chips_.size() - 1);
        return w;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter qtPainter(qp);
        ui::Painter& p = qtPainter;
        // Rounding the line height up gives whole-point chip heights, with 6 points above and
        // below the text.
        const double chipH = std::ceil(ui::Fonts::lineHeight(chipNameFont())) + 12;
        const double y = (height() - chipH) / 2;
        double x = kSidePadding;
        for (const auto& chip : owner_.chips_) {
            const double w = chipWidth(chip);
            drawChip(p, chip, {{x, y}, {w, chipH}});
            x += w + kChipSpacing;
        }
    }

private:
    RadarStripView& owner_;
};

// A null state is allowed: nothing is observed and the strip stays idle.
RadarStripView::RadarStripView(std::shared_ptr<SystemMapState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setFixedHeight(static_cast<int>(kDividerHeight + radar::kStripHeight));
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps the size that `refresh` gives it. If it were resizable, the scroll area would
    // manage its size instead.
    scroller_->setWidgetResizable(false);
    scroller_->setStyleSheet("background: transparent;");
    row_ = new ChipRow(*this);
    scroller_->setWidget(row_);
    ui::setAccessibilityIdentifier(this, "radar-strip");
    if (state_) {
        routesSubscription_ = state_->observe(SystemMapState::Field::routes, [this] { refresh(); });
    }
    // Fills the strip from routes that already exist. It has to come after the scroller and the
    // row are created, because `refresh` uses both.
    refresh();
}

RadarStripView::~RadarStripView() = default;

QSize RadarStripView::sizeHint() const {
    return {400, static_cast<int>(kDividerHeight + radar::kStripHeight)};
}

void RadarStripView::refresh() {
    chips_ = state_ ? radar::selectChips(state_->routes()) : std::vector<radar::RouteChip>{};
    // The idle message is painted by the strip itself, beneath the scroller, so the scroller is
    // hidden when there are no chips.
    scroller_->setVisible(!chips_.empty());
    // Rounded up so that the last fraction of a point is not cut off the row.
    row_->resize(static_cast<int>(std::ceil(row_->contentWidth())), static_cast<int>(radar::kStripHeight));
    // Asked for explicitly because a change of heat alone alters the tints but not the row's size.
    row_->update();
    update();
}

void RadarStripView::resizeEvent(QResizeEvent*) {
    // No layout manages the scroller, so its place below the divider is set here on every resize.
    scroller_->setGeometry(0, static_cast<int>(kDividerHeight), width(), static_cast<int>(radar::kStripHeight));
}

void RadarStripView::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter qtPainter(qp);
    ui::Painter& p = qtPainter;
    p.fillRect({{0, 0}, {static_cast<double>(width()), kDividerHeight}}, ui::Theme::separator());
    if (!chips_.empty()) return;
    // The idle row: symbol, "Radar idle", the explanation, all secondary.
    const ui::Color secondary = ui::Theme::secondaryLabel();
    // The centre of the row below the divider: 1 + 22 = 23.
    const double mid = kDividerHeight + radar::kStripHeight / 2;
    double x = kSidePadding;
    p.drawSymbol("dot.radiowaves.left.and.right", {{x, mid - 6}, {16, 12}}, secondary);
    x += 16 + 8;
    const ui::Font title = ui::Font::monospaced(11, ui::FontWeight::semibold);
    const double titleW = ui::Fonts::textWidth("Radar idle", title);
    const double titleH = ui::Fonts::lineHeight(title);
    p.drawText("Radar idle", {{x, mid - titleH / 2}, {titleW + 1, titleH}}, title, secondary);
    x += titleW + 8;
    const ui::Font body = ui::Font::system(11);
    const double bodyH = ui::Fonts::lineHeight(body);
    ui::TextOptions cut;
    cut.truncation = ui::Truncation::tail;
    // The text gets whatever width is left before the right padding and is cut at its tail. In a
    // strip too narrow for that, the width is held at 0 instead of going negative.
    p.drawText("Waiting for detected MIDI routes",
               {{x, mid - bodyH / 2}, {std::max(0.0, width() - kSidePadding - x), bodyH}}, body, secondary, cut);
}

}  // namespace qv
