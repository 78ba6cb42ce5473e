/*
 * Lays out, paints and hit-tests a row of segments. Each segment starts where the widths before it
 * end, and segmentIndex and draw both walk the list that way, so a click meets what was painted
 * there. A press stores the highlighted index; the release clears it and reports the click.
 * Painting flips the frame to y-up once for the whole bar, and symbols and texts are flipped back
 * one by one.
 */
#include "kestrul/ui/KSBarView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "kestrul/ui/KSColors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"

namespace qv::kestrul {

namespace {

// The idle live indicator's glyph: an ear seen from the side.
void addEarSymbol() {
    // The constructor and drawSegmentAlone both call this, so a name that is already registered is
    // left as it is.
    if (ui::Symbols::isAvailable("ear")) return;
    ui::SymbolGlyph glyph;
    ui::SymbolGlyph::Part outer;
    outer.kind = ui::SymbolGlyph::Part::Kind::stroke;
    outer.width = 2;
    outer.path = ui::Path()
                     .moveTo({7, 9.5})
                     .curveTo({7, 5}, {10.5, 2.5}, {13.5, 2.5})
                     .curveTo({17, 2.5}, {19.5, 5.5}, {19.5, 9})
                     .curveTo({19.5, 12.5}, {17, 13.5}, {15.5, 15.5})
                     .curveTo({14, 17.5}, {14.5, 21.5}, {10.5, 21.5})
                     .curveTo({8.5, 21.5}, {7.5, 20}, {7, 19});
    ui::SymbolGlyph::Part inner;
    inner.kind = ui::SymbolGlyph::Part::Kind::stroke;
    inner.width = 1.8;
    inner.path =
        ui::Path().moveTo({11, 9.5}).curveTo({11, 7.5}, {12, 6.5}, {13.5, 6.5}).curveTo({15, 6.5}, {16, 7.5}, {16, 9});
    glyph.parts = {outer, inner};
    ui::Symbols::add("ear", std::move(glyph));
}

ui::Color accent() {
    return kActivityRed;
}

struct SegmentColors {
    std::optional<ui::Color> fill;
    ui::Color content;
};

// The order of the tests matters. The ear comes before the connection test and so keeps the label
// colour while not connected; an active segment without a click index keeps it too. Every pill
// gets a fill, which drawSegment dereferences unchecked.
SegmentColors colorsFor(const KSBarView::Segment& s) {
    if (s.isPill) {
        if (!s.isConnected) return {grey(0.75, 0.4), grey(0.5)};
        if (!s.isActive) return {grey(0.95), grey(0.12)};
        return {accent(), grey(1.0)};
    }
    if (s.symbolName && *s.symbolName == "ear") return {std::nullopt, ui::Theme::label()};
    if (!s.isConnected) return {std::nullopt, ui::Theme::tertiaryLabel()};
    if (!s.clickIndex) return {std::nullopt, ui::Theme::label()};
    if (!s.isActive) return {std::nullopt, ui::Theme::label()};
    return {std::nullopt, accent()};
}

// Runs `draw` with the y-up frame mirrored about r's middle, so what it draws
// into r stands upright.
template <typename Draw>
void upright(ui::Painter& p, ui::Rect r, Draw draw) {
    p.save();
    // Maps y to 2 * midY - y. A rect from 5.5 to 16.5 swaps its edges and covers the same place,
    // while the bar's own flip is cancelled inside it.
    p.concat({1, 0, 0, -1, 0, 2 * r.midY()});
    draw();
    p.restore();
}

}  // namespace

double KSBarView::labelFontSize(double width) {
    // Width 44 gives 7.92, raised to 9; 60 gives 10.8; 74 gives 13.32, cut to 13.
    return std::max(std::min(width * 0.18, 13.0), 9.0);
}

double KSBarView::symbolSide(double fontSize, double contentHeight) {
    // The height limit is applied last and beats the minimum of 11: font 13 in a height of 14
    // gives 14, then 10.
    return std::min(std::max(fontSize + 1, 11.0), contentHeight - 4);
}

KSBarView::KSBarView(QWidget* parent) : QWidget(parent) {
    addEarSymbol();
    setObjectName("ks_bar_view");
    setAttribute(Qt::WA_TranslucentBackground);
}

void KSBarView::setSegments(std::vector<Segment> segments) {
    segments_ = std::move(segments);
    update();
}

std::optional<int> KSBarView::segmentIndex(double x) const {
    double start = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        // Ranges are half open, so with widths of 30 an x of 30 belongs to the second segment.
        if (start <= x && x < start + segments_[i].width) return static_cast<int>(i);
        start += segments_[i].width;
    }
    if (segments_.empty()) return std::nullopt;
    return static_cast<int>(segments_.size()) - 1;
}

void KSBarView::mouseDownAt(double x) {
    highlightedIndex_ = segmentIndex(x);
    update();
}

void KSBarView::mouseUpAt(double x, double y) {
    // The segment under the release counts, not the pressed one. The highlight is cleared before
    // any return, so a release outside clears it too. The inside test is needed because
    // segmentIndex answers with the last segment there.
    const auto index = segmentIndex(x);
    highlightedIndex_.reset();
    update();
    const bool inside = x >= 0 && y >= 0 && x < width() && y < height();
    if (!inside || !index) return;
    const auto& click = segments_[static_cast<std::size_t>(*index)].clickIndex;
    if (click && onLeftClick) onLeftClick(*click);
}

void KSBarView::rightMouseDown() {
    if (onRightClick) onRightClick();
}

void KSBarView::drawSegment(ui::Painter& p, const Segment& s, double x, double H, bool highlighted) {
    const ui::Font font = ui::Font::monospaced(labelFontSize(s.width));
    const auto colors = colorsFor(s);
    ui::Rect R;
    if (s.isPill) {
        // For a pill 44 wide at x 30 in a bar 22 high, R runs from 32 to 72, and a radius of half
        // its height makes the ends round.
        R = ui::Rect{{x + 2, 2}, {s.width - 4, H - 4}};
        p.fillPath(ui::Path().addRoundedRect(R, (H - 4) / 2, (H - 4) / 2), *colors.fill);
    } else {
        if (highlighted) {
            ui::Color c = ui::Theme::label();
            c.alpha *= 0.12;
            p.fillRoundedRect({{x + 2, 2}, {s.width - 4, H - 4}}, 4, c);
        }
        R = ui::Rect{{x, 0}, {s.width, H}};
    }
    const ui::Color c = colors.content;
    ui::Rect L = R;
    if (s.symbolName) {
        const double q = symbolSide(font.size, R.size.height);
        // A clickable segment has its symbol on the left, others on the right. In that pill an
        // 11-point symbol takes 33 to 44 and leaves the label 44 to 71; the max calls below keep a
        // narrow segment's label width from going negative.
        const double qx = s.clickIndex ? R.minX() + 1 : R.maxX() - q - 1;
        const double qy = R.midY() - q / 2;
        const ui::Rect square{{qx, qy}, {q, q}};
        if (ui::Symbols::isAvailable(*s.symbolName)) {
            upright(p, square, [&] { p.drawSymbol(*s.symbolName, square, c); });
        } else if (s.symbolFallback) {
            const ui::Font base = ui::Font::monospaced(kBaseFontSize);
            const double h = ui::Fonts::lineHeight(base);
            const ui::Rect at{{qx, R.midY() - h / 2}, {q, h}};
            upright(p, at, [&] { p.drawText(*s.symbolFallback, at, base, c, {ui::TextAlignment::center}); });
        }
        if (!s.clickIndex) {
            L = ui::Rect{{R.minX(), R.minY()}, {std::max(qx - R.minX() - 1, 0.0), R.size.height}};
        } else {
            L = ui::Rect{{qx + q, R.minY()}, {std::max(R.maxX() - (qx + q) - 1, 0.0), R.size.height}};
        }
    }
    if (s.label.empty()) return;
    const double h = ui::Fonts::lineHeight(font);
    const ui::Rect text{{L.minX(), R.midY() - h / 2}, {L.size.width, h}};
    upright(p, text, [&] {
        // A label wider than its room is cut off here instead of running into the symbol or the
        // next segment.
        p.clipRect(text);
        p.drawText(s.label, text, font, c, {ui::TextAlignment::center});
    });
}

void KSBarView::draw(ui::Painter& p, ui::Size size) const {
    p.save();
    p.clipRect({{0, 0}, size});
    p.concat({1, 0, 0, -1, 0, size.height});  // y up from the bottom edge
    double x = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const bool highlighted = highlightedIndex_ && *highlightedIndex_ == static_cast<int>(i);
        drawSegment(p, segments_[i], x, size.height, highlighted);
        x += segments_[i].width;
    }
    p.restore();
}

void KSBarView::drawSegmentAlone(ui::Painter& p, const Segment& segment, double side) {
    addEarSymbol();
    constexpr double H = 22;  // the bar's thickness
    // Fits the longer side: a width of 44 in a square of 22 gives 0.5, so the bar's 22 points
    // become 11 and a shift of 5.5 centres them. The shift precedes the scale because it is in the
    // square's units.
    const double scale = side / std::max(segment.width, H);
    p.save();
    p.translate(0, (side - H * scale) / 2);
    p.scale(scale, scale);
    p.concat({1, 0, 0, -1, 0, H});
    drawSegment(p, segment, 0, H, false);
    p.restore();
}

void KSBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ui::QtPainter p(painter);
    draw(p, {static_cast<double>(width()), static_cast<double>(height())});
}

void KSBarView::mousePressEvent(QMouseEvent* event) {
    // Right clicks act on the press, left clicks on the release. Accepting the events keeps them
    // from the parent widget.
    if (event->button() == Qt::LeftButton) {
        mouseDownAt(event->position().x());
    } else if (event->button() == Qt::RightButton) {
        rightMouseDown();
    }
    event->accept();
}

void KSBarView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) mouseUpAt(event->position().x(), event->position().y());
    event->accept();
}

}  // namespace qv::kestrul
