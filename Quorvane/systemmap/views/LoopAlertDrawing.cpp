/*
 * Paints the loop drawing: the parent widget strokes the circuit and particles in its own paint
 * pass, and Qt then paints the two child cards over them. The layout is recomputed from the
 * current size for painting and for placing the cards, so both follow a resize together. One
 * repeating timer, redraw_, requests repaints while messages flow and the widget is visible. The
 * timer carries no time itself: a paint reads frameTime_, so late or merged ticks make the motion
 * coarser but not slower.
 */
#include "Quorvane/systemmap/views/LoopAlertDrawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

namespace {

constexpr double kCardPadding = 10;
constexpr double kDotSize = 8;
constexpr double kWarningSize = 11;
constexpr double kRowSpacing = 6;

// The name's font: 12 points, shrunk down to 70 % before the text is cut.
ui::Font fittedNameFont(const std::string& name, double width) {
    ui::Font font = ui::Font::system(12, ui::FontWeight::medium);
    // Width is measured at 12 points and assumed to scale with the size. With 109 points of room,
    // a name 136.25 wide gets 12 * 109 / 136.25 = 9.6 points; one wider than about 155.7 stops at
    // 8.4 and is left to tail truncation. An empty name returns here, before the division.
    const double natural = ui::Fonts::textWidth(name, font);
    if (natural <= width || natural <= 0) return font;
    return font.sized(std::max(12 * 0.7, 12 * width / natural));
}

// A filled circle with an arrow, pointing right for a source and left for a
// destination: the down-pointing glyph turned a quarter.
void drawRoleSymbol(QPainter& qp, ui::Rect r, bool pointsRight, ui::Color color) {
    qp.save();
    // The origin moves to the symbol's centre so that the rotation turns it in place; the symbol
    // is then drawn around (0, 0). With y growing downwards, positive angles turn clockwise, so
    // -90 swings a down arrow to the right.
    qp.translate(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
    qp.rotate(pointsRight ? -90 : 90);
    ui::QtPainter qtPainter(qp);
    ui::Painter& p = qtPainter;
    p.drawSymbol("arrow.down.circle.fill", {{-r.size.width / 2, -r.size.height / 2}, r.size}, color);
    qp.restore();
}

}  // namespace

LoopEndpointNode::LoopEndpointNode(std::string name, Role role, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), role_(role) {
    setFixedSize(static_cast<int>(loopalert::kCardWidth), static_cast<int>(loopalert::kCardHeight));
    ui::setAccessibilityIdentifier(this, role == Role::source ? "loop-alert-source" : "loop-alert-destination");
    ui::setAccessibilityLabel(this, loopalert::cardAccessibilityLabel(role, name_));
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize LoopEndpointNode::sizeHint() const {
    return {static_cast<int>(loopalert::kCardWidth), static_cast<int>(loopalert::kCardHeight)};
}

void LoopEndpointNode::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter qtPainter(qp);
    ui::Painter& p = qtPainter;
    const ui::Color red = ui::Theme::systemRed();
    const ui::Rect frame{{0, 0}, {loopalert::kCardWidth, loopalert::kCardHeight}};
    const auto shape = ui::Path::roundedRect(frame, 6);
    p.fillPath(shape, ui::Theme::windowBackground().withAlpha(0.5));
    ui::StrokeStyle border;
    border.color = red.withAlpha(0.3);
    border.width = 1;
    // A 1-point stroke straddles its path, so the path is inset by half a point to keep the whole
    // border inside the widget. The radius shrinks by the same half, from 6 to 5.5, to stay
    // parallel to the fill's edge.
    p.strokePath(ui::Path::roundedRect({{0.5, 0.5}, {frame.size.width - 1, frame.size.height - 1}}, 5.5), border);
    p.fillRoundedRect({{0, 6}, {3, frame.size.height - 12}}, 2, red.withAlpha(0.7));

    // First row: glowing dot, name, warning sign.
    const double nameWidth = frame.size.width - 2 * kCardPadding - kDotSize - kWarningSize - 2 * kRowSpacing;
    const ui::Font nameFont = fittedNameFont(name_, nameWidth);
    // The row height comes from the unshrunk 12-point font, so a long name drawn smaller does not
    // shift the rows against those of the other card.
    const double row1H = std::max(ui::Fonts::lineHeight(ui::Font::system(12, ui::FontWeight::medium)), kWarningSize);
    const ui::Font roleFont = ui::Font::system(10, ui::FontWeight::medium);
    const double row2H = ui::Fonts::lineHeight(roleFont);
    const double top = (frame.size.height - row1H - kRowSpacing - row2H) / 2;
    const double mid1 = top + row1H / 2;
    double x = kCardPadding;
    for (int ring = 3; ring >= 1; --ring)  // the glow: red at 60 %, fading out over 4 points
        p.fillPath(ui::Path::ellipse({{x - ring * 1.3, mid1 - 4 - ring * 1.3}, {8 + ring * 2.6, 8 + ring * 2.6}}),
                   red.withAlpha(0.6 / (ring + 2)));
    p.fillPath(ui::Path::ellipse({{x, mid1 - 4}, {kDotSize, kDotSize}}), red);
    x += kDotSize + kRowSpacing;
    const double nameH = ui::Fonts::lineHeight(nameFont);
    ui::TextOptions cut;
    cut.truncation = ui::Truncation::tail;
    // A short name takes just its own width, plus a point of slack, so the warning sign follows
    // the text closely; a long one is capped at nameWidth, which keeps the sign inside the card.
    const double shown = std::min(nameWidth, ui::Fonts::textWidth(name_, nameFont) + 1);
    p.drawText(name_, {{x, mid1 - nameH / 2}, {shown, nameH}}, nameFont, ui::Theme::label(), cut);
    x += shown + kRowSpacing;
    p.drawSymbol("exclamationmark.triangle.fill", {{x, mid1 - kWarningSize / 2}, {kWarningSize, kWarningSize}}, red);

    // Second row: role symbol and label.
    const bool source = role_ == Role::source;
    const double mid2 = top + row1H + kRowSpacing + row2H / 2;
    drawRoleSymbol(qp, {{kCardPadding, mid2 - 4.5}, {9, 9}}, source,
                   source ? ui::Theme::systemGreen() : ui::Theme::systemOrange());
    const char* label = loopalert::roleLabel(role_);
    p.drawText(label, {{kCardPadding + 9 + 4, mid2 - row2H / 2}, {ui::Fonts::textWidth(label, roleFont) + 1, row2H}},
               roleFont, ui::Theme::secondaryLabel());
}

LoopNodeVisualization::LoopNodeVisualization(std::string sourceName, std::string destName, ui::Scheduler* scheduler,
                                             std::function<double()> frameTime, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), frameTime_(std::move(frameTime)) {
    source_ = new LoopEndpointNode(std::move(sourceName), LoopEndpointNode::Role::source, this);
    destination_ = new LoopEndpointNode(std::move(destName), LoopEndpointNode::Role::destination, this);
    // paintEvent calls frameTime_ without a check, so it must hold a function from here on.
    if (!frameTime_) frameTime_ = [] { return loopalert::referenceDateSeconds(); };
    setAttribute(Qt::WA_TranslucentBackground);
}

LoopNodeVisualization::~LoopNodeVisualization() {
    // The timer's callback holds a bare this, so it must not outlive the widget.
    redraw_.cancel();
}

ui::Scheduler& LoopNodeVisualization::scheduler() const {
    return scheduler_ ? *scheduler_ : ui::MainQueueScheduler::shared();
}

loopalert::LoopNodeLayout LoopNodeVisualization::loopLayout() const {
    return loopalert::LoopNodeLayout::make(width(), height());
}

void LoopNodeVisualization::paintFrame(ui::Painter& painter, double t) const {
    const auto l = loopLayout();
    // The circuit goes first so the particles lie on top of it. With the flow stopped, the circuit
    // is still drawn, without particles.
    l.lines().draw(painter);
    if (flowing_) l.particles().draw(painter, t);
}

void LoopNodeVisualization::setFlowing(bool flowing) {
    flowing_ = flowing;
    // Cancelling first keeps repeated calls from stacking timers. On a hidden widget just the flag
    // changes, and showEvent starts the timer later. The closing update() is needed when the flow
    // stops: it gives the one repaint that removes the particles.
    redraw_.cancel();
    if (flowing_ && isVisible())
        redraw_ = scheduler().repeating(LoopFlowParticles::kFrameInterval, [this] { update(); });
    update();
}

void LoopNodeVisualization::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter qtPainter(qp);
    ui::Painter& p = qtPainter;
    paintFrame(p, frameTime_());
}

void LoopNodeVisualization::resizeEvent(QResizeEvent*) {
    const auto l = loopLayout();
    const auto place = [](QWidget* w, ui::Rect r) {
        // Widgets sit on whole pixels, so origins are rounded: in a 532 x 168 area the cards' top
        // of 37.2 becomes 37. The sizes are whole already, so the casts lose nothing.
        w->setGeometry(static_cast<int>(std::lround(r.origin.x)), static_cast<int>(std::lround(r.origin.y)),
                       static_cast<int>(r.size.width), static_cast<int>(r.size.height));
    };
    place(source_, l.sourceCard);
    place(destination_, l.destinationCard);
}

void LoopNodeVisualization::showEvent(QShowEvent*) {
    redraw_.cancel();
    if (flowing_) redraw_ = scheduler().repeating(LoopFlowParticles::kFrameInterval, [this] { update(); });
}

void LoopNodeVisualization::hideEvent(QHideEvent*) {
    // flowing_ is left alone, so the next show resumes the redraws if the flow is still on.
    redraw_.cancel();
}

}  // namespace qv
