/*
 * Draws five small pictures of the program's features from shapes, symbols and text. Each picture
 * has a size function and a paint function that repeat the same paddings and gaps, so a change to
 * one must be made in the other or the content no longer fits its background. illustrationSize()
 * and paintIllustration() pick the pair for an Illustration, and makeIllustrationView() wraps it
 * in a widget of that fixed size. Painting starts at (0, 0) and keeps no state between calls.
 */
#include "Quorvane/app/FeatureIllustrations.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtPainter.h"

namespace qv::app {
namespace {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Painter;
using ui::Path;
using ui::Point;
using ui::Rect;
using ui::Size;

const ui::TextOptions kCentred{ui::TextAlignment::center, ui::Truncation::none, false, true};
const ui::TextOptions kLeading{ui::TextAlignment::left, ui::Truncation::none, false, true};

// Line heights and text widths are rounded up to whole points, so a box built from them is never
// smaller than its text measured.
double lineOf(const Font& f) {
    return std::ceil(ui::Fonts::lineHeight(f));
}
double widthOf(const std::string& text, const Font& f) {
    return std::ceil(ui::Fonts::textWidth(text, f));
}

void strokeInside(Painter& p, Rect r, double radius, Color color, double width) {
    ui::StrokeStyle s;
    s.color = color;
    s.width = width;
    const double h = width / 2;
    p.strokePath(Path::roundedRect({{r.origin.x + h, r.origin.y + h}, {r.size.width - width, r.size.height - width}},
                                   std::max(0.0, radius - h)),
                 s);
}

// --- dashboard -----------------------------------------------------------------

constexpr double kChipW = 28, kChipH = 22;

Size dashboardSize() {
    // Five chips, four gaps of 3 and a margin of 4 on each side: 140 + 12 + 8 = 160 wide and 22 +
    // 8 = 30 high.
    return {5 * kChipW + 4 * 3 + 2 * 4, kChipH + 2 * 4};
}

void paintDashboard(Painter& p) {
    const Size size = dashboardSize();
    p.fillRoundedRect({{0, 0}, size}, 6, Color::white(0.06));
    const std::array<const char*, 5> names{"C", "D", "E", "G", "A"};
    const Font font = Font::monospaced(10, FontWeight::bold);
    double x = 4;
    // The copy into std::string makes the comparisons below compare text; on const char* they
    // would compare addresses.
    for (const std::string name : names) {
        const bool lit = name == "C" || name == "E" || name == "G";
        const Rect chip{{x, 4}, {kChipW, kChipH}};
        p.fillRoundedRect(chip, 3, lit ? Color::rgb(0.15, 0.75, 0.45, 0.7) : Color::white(0.06));
        p.drawText(name, chip, font, Color::white(lit ? 1.0 : 0.4), kCentred);
        // Chips start at 4, 35, 66, 97 and 128, so the last one ends at 156 and leaves the right
        // margin of 4.
        x += kChipW + 3;
    }
}

// --- chain -----------------------------------------------------------------------

const Font kChainFont = Font::monospaced(9, FontWeight::bold);
// A symbol 7 wide with 3 free on each side, 13 in all.
constexpr double kChevronW = 7 + 2 * 3;

struct ChainPart {
    const char* label;  // null: a chevron
    bool accent;
};
// The parts run from left to right; both chainSize() and paintChain() walk this list, so a part
// added here widens the background as well.
const std::array<ChainPart, 7> kChainParts{{{"In", true},
                                            {nullptr, false},
                                            {"Transpose", false},
                                            {nullptr, false},
                                            {"Filter", false},
                                            {nullptr, false},
                                            {"Out", true}}};

double chainChipHeight() {
    return lineOf(kChainFont) + 2 * 5;
}

Size chainSize() {
    double w = 0;
    // A chip is its text plus 7 on each side. The four chips and three chevrons come to the four
    // text widths + 56 + 39, and the margins of 8 add 16 more.
    for (const auto& part : kChainParts) w += part.label ? widthOf(part.label, kChainFont) + 2 * 7 : kChevronW;
    return {w + 2 * 8, chainChipHeight() + 2 * 6};
}

void paintChain(Painter& p) {
    const Size size = chainSize();
    p.fillRoundedRect({{0, 0}, size}, 8, Color::white(0.07));
    const double chipH = chainChipHeight();
    double x = 8;
    for (const auto& part : kChainParts) {
        if (!part.label) {
            // The chevron sits 3 into its 13-point slot and is centred on the full height of the
            // picture, while chips start 6 from the top.
            p.drawSymbol("chevron.right", {{x + 3, (size.height - 7) / 2}, {7, 7}}, Color::white(0.35));
            x += kChevronW;
            continue;
        }
        const Rect chip{{x, 6}, {widthOf(part.label, kChainFont) + 2 * 7, chipH}};
        p.fillRoundedRect(chip, 4, part.accent ? Color::rgb(0.82, 0.42, 0.08, 0.6) : Color::white(0.1));
        p.drawText(part.label, chip, kChainFont, Color::white(part.accent ? 1.0 : 0.85), kCentred);
        x += chip.size.width;
    }
}

// --- looper ------------------------------------------------------------------------

Size looperSize() {
    // Four buttons of 32 with gaps of 4 and margins of 4: 128 + 12 + 8 = 148 wide, 32 high.
    return {4 * 32 + 3 * 4 + 2 * 4, 24 + 2 * 4};
}

void paintLooper(Painter& p) {
    p.fillRoundedRect({{0, 0}, looperSize()}, 8, Color::white(0.08));
    struct Button {
        const char* glyph;
        Color color;
        // True paints the button in its solid colour; otherwise the same colour is used at 0.3
        // opacity under the white glyph.
        bool full;
    };
    const std::array<Button, 4> buttons{{{"●", Color::rgb(0.9, 0.25, 0.2), false},
                                         {"＋", Color::rgb(0.95, 0.55, 0.15), false},
                                         {"▶", Color::rgb(0.2, 0.8, 0.4), true},
                                         {"■", Color::rgb(0.3, 0.5, 0.9), false}}};
    double x = 4;
    for (const auto& b : buttons) {
        const Rect frame{{x, 4}, {32, 24}};
        p.fillRoundedRect(frame, 4, b.full ? b.color : b.color.withAlpha(0.3));
        p.drawText(b.glyph, frame, Font::system(12, FontWeight::bold), Color::white(), kCentred);
        x += 32 + 4;
    }
}

// --- pill ----------------------------------------------------------------------------

const Font kPillFont = Font::monospaced(10, FontWeight::bold);

// Measured from the label, with 10 on each side and 4 above and below. pillSize() and paintPill()
// both use it, so the background and the segments agree.
Size pillSegmentSize(const char* label) {
    return {widthOf(label, kPillFont) + 2 * 10, lineOf(kPillFont) + 2 * 4};
}

Size pillSize() {
    const Size a = pillSegmentSize("In1"), b = pillSegmentSize("In2");
    // The two segments touch; the 3 is the margin around the pair.
    return {a.width + b.width + 2 * 3, std::max(a.height, b.height) + 2 * 3};
}

void paintPill(Painter& p) {
    p.fillRoundedRect({{0, 0}, pillSize()}, 6, Color::white(0.1));
    double x = 3;
    for (const auto& [label, selected] : {std::pair{"In1", true}, std::pair{"In2", false}}) {
        const Size s = pillSegmentSize(label);
        const Rect r{{x, 3}, s};
        // A radius of half the height makes the ends full half circles.
        const Path capsule = Path::roundedRect(r, s.height / 2);
        if (selected) {
            p.fillLinearGradient(capsule, {r.midX(), r.minY()}, {r.midX(), r.maxY()},
                                 {{0, Color::rgb(0.85, 0.2, 0.15)}, {1, Color::rgb(0.95, 0.35, 0.2)}});
        } else {
            p.fillPath(capsule, Color::white(0.08));
        }
        p.drawText(label, r, kPillFont, Color::white(selected ? 1.0 : 0.6), kCentred);
        x += s.width;
    }
}

// --- sequencer -----------------------------------------------------------------------

constexpr double kCardWidth = 252;
constexpr double kMiniWidth = 122;
const Font kCaptionFont = Font::system(9, FontWeight::medium);
const char* const kCaption = "One phrase, four speeds, directions, pitches, and channels.";
const Font kHeaderFont = Font::monospaced(11, FontWeight::heavy);
const Font kMiniFont = Font::monospaced(9, FontWeight::bold);

// Estimates the wrapped height from the caption's width on one line: at 290 points, 290 / 232
// rounds up to 2 lines. The 20 is the card's margin of 10 on each side, the same width
// paintPlayheadsCard() gives the text.
double captionHeight() {
    const double w = widthOf(kCaption, kCaptionFont);
    const double lines = std::ceil(w / (kCardWidth - 20));
    return lines * lineOf(kCaptionFont);
}

double playheadsCardHeight() {
    // From top to bottom: margin, header, gap, grid frame, gap, caption, margin.
    // paintPlayheadsCard() moves y by the same steps.
    return 10 + lineOf(kHeaderFont) + 8 + 52 + 8 + captionHeight() + 10;
}

double miniCardHeight() {
    // Margin, header, gap, 36 points of content, margin, in the order paintMiniCard() uses them.
    return 8 + lineOf(kMiniFont) + 6 + 36 + 8;
}

Size sequencerSize() {
    return {kCardWidth, playheadsCardHeight() + 7 + miniCardHeight()};
}

// Paints from the card's own rectangle, moving y down past the header, the grid and the caption.
// The outline comes last so that it lies over the gradient and the content.
void paintPlayheadsCard(Painter& p, Rect card) {
    const Path shape = Path::roundedRect(card, 10);
    p.fillLinearGradient(shape, card.origin, {card.maxX(), card.maxY()},
                         {{0, Color::white(0.14)}, {1, Color::rgb(0.36, 0.48, 1.0, 0.16)}});
    const double inner = card.size.width - 20;
    double y = card.minY() + 10;
    const double headerH = lineOf(kHeaderFont);
    const Color blue = Color::rgb(0.52, 0.68, 1.0);
    p.drawSymbol("play.circle.fill", {{card.minX() + 10, y + (headerH - 11) / 2}, {11, 11}}, blue);
    p.drawText("Playheads", {{card.minX() + 10 + 11 + 6, y}, {120, headerH}}, kHeaderFont, Color::white(), kLeading);
    const Font badgeFont = Font::system(7, FontWeight::heavy);
    const Size badge{widthOf("FEATURED", badgeFont) + 10, lineOf(badgeFont) + 4};
    // Placed from the right edge, so a wider badge text grows to the left and the margin of 10
    // stays.
    const Rect badgeRect{{card.maxX() - 10 - badge.width, y + (headerH - badge.height) / 2}, badge};
    p.fillRoundedRect(badgeRect, badge.height / 2, Color::white(0.13));
    p.drawText("FEATURED", badgeRect, badgeFont, Color::white(0.85), kCentred);
    y += headerH + 8;

    // The grid: 16 × 5 cells of 11 × 6, centred in a 52-point-high frame.
    const Rect gridFrame{{card.minX() + 10, y}, {inner, 52}};
    // The grid is 176 + 45 = 221 by 30 + 16 = 46, which leaves 5.5 at each side of the 232-point
    // frame and 3 above and below. The steps of 14 and 10 further down are cell plus gap, 11 + 3
    // and 6 + 4.
    const double gridW = 16 * 11 + 15 * 3, gridH = 5 * 6 + 4 * 4;
    const double gx = gridFrame.midX() - gridW / 2, gy = gridFrame.midY() - gridH / 2;
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 16; ++col)
            p.fillRoundedRect({{gx + col * 14.0, gy + row * 10.0}, {11, 6}}, 2,
                              Color::white(playheadCellOpacity(row, col)));
    struct Head {
        Color color;
        // Distance of the line's centre from the middle of the grid; the grid reaches 110.5 to
        // either side.
        double offset;
    };
    const std::array<Head, 4> heads{{{Color::rgb(0.2, 0.8, 1.0), -72},
                                     {Color::rgb(0.5, 0.9, 0.35), -18},
                                     {Color::rgb(1.0, 0.75, 0.2), 34},
                                     {Color::rgb(1.0, 0.35, 0.5), 76}}};
    for (const auto& h : heads)
        p.fillRect({{gridFrame.midX() + h.offset - 1, gridFrame.midY() - 23.5}, {2, 47}}, h.color.withAlpha(0.78));
    y += 52 + 8;
    // The caption needs several lines and starts at the top of its box, so the shared one-line
    // options are copied and changed here.
    ui::TextOptions wrapped = kLeading;
    wrapped.wrapped = true;
    wrapped.verticallyCentered = false;
    p.drawText(kCaption, {{card.minX() + 10, y}, {inner, captionHeight()}}, kCaptionFont, Color::white(0.72), wrapped);
    strokeInside(p, card, 10, blue.withAlpha(0.62), 1.2);
}

// Draws either card of the bottom row: a symbol and label on top, then a small note grid when
// notes is true or a row of bars when it is false. The colour goes to the symbol and the outline
// only.
void paintMiniCard(Painter& p, Rect card, const char* symbol, Color color, const char* label, bool notes) {
    p.fillRoundedRect(card, 8, Color::white(0.09));
    const double headerH = lineOf(kMiniFont);
    double y = card.minY() + 8;
    p.drawSymbol(symbol, {{card.minX() + 8, y + (headerH - 9) / 2}, {9, 9}}, color);
    // The label starts 22 in and is 30 narrower than the card, so it ends 8 before the right edge,
    // level with the content.
    p.drawText(label, {{card.minX() + 8 + 9 + 5, y}, {card.size.width - 30, headerH}}, kMiniFont, Color::white(0.92),
               kLeading);
    y += headerH + 6;
    const Rect content{{card.minX() + 8, y}, {card.size.width - 16, 36}};
    if (notes) {
        // Six by four cells take 66 + 15 = 81 by 20 + 9 = 29 points, centred in the 106 by 36
        // content area of a 122-point card.
        const double w = 6 * 11 + 5 * 3, h = 4 * 5 + 3 * 3;
        const double nx = content.midX() - w / 2, ny = content.midY() - h / 2;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 6; ++col) {
                const bool lit = (row == 1 && (col == 1 || col == 2)) || (row == 2 && col == 4);
                p.fillRoundedRect({{nx + col * 14.0, ny + row * 8.0}, {11, 5}}, 2, Color::white(lit ? 0.9 : 0.14));
            }
    } else {
        const std::array<double, 12> heights{10, 18, 27, 20, 31, 15, 24, 29, 17, 25, 34, 22};
        const double w = 12 * 5 + 11 * 3;
        // The bars share one baseline, 17 below the middle. The tallest, 34, then reaches 17 above
        // it, leaving 1 point free at both ends of the 36; a taller bar needs this 34 changed as
        // well.
        const double bottom = content.midY() + 34.0 / 2;
        double x = content.midX() - w / 2;
        for (const double h : heights) {
            p.fillRoundedRect({{x, bottom - h}, {5, h}}, 2, Color::white(0.82));
            x += 8;
        }
    }
    strokeInside(p, card, 8, color.withAlpha(0.42), 1);
}

void paintSequencer(Painter& p) {
    const double cardH = playheadsCardHeight();
    paintPlayheadsCard(p, {{0, 0}, {kCardWidth, cardH}});
    const double y = cardH + 7;
    // Two cards and the gap make 251, one less than the card above, so x is 0.5 and the row is
    // centred under it.
    const double span = 2 * kMiniWidth + 7;
    const double x = (kCardWidth - span) / 2;
    paintMiniCard(p, {{x, y}, {kMiniWidth, miniCardHeight()}}, "pianokeys", Color::rgb(0.0, 0.78, 0.86), "Notes", true);
    paintMiniCard(p, {{x + kMiniWidth + 7, y}, {kMiniWidth, miniCardHeight()}}, "slider.vertical.3",
                  Color::rgb(1.0, 0.76, 0.2), "CC Steps", false);
}

// Keeps only which illustration to show; the size is taken once, at construction, and the picture
// is drawn afresh on each paint event.
class IllustrationView : public QWidget {
public:
    explicit IllustrationView(Illustration illustration) : illustration_(illustration) {
        const Size s = illustrationSize(illustration);
        // Rounded up, because a widget has whole sizes and cutting a fraction off would clip the
        // right or bottom edge.
        setFixedSize(static_cast<int>(std::ceil(s.width)), static_cast<int>(std::ceil(s.height)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A QPainter on a widget may be opened only during its paint event. The wrapper is
        // declared after it and so goes away first.
        QPainter qp(this);
        ui::QtPainter painter(qp);
        paintIllustration(illustration_, painter);
    }

private:
    Illustration illustration_;
};

}  // namespace

// Six cells are lit. The others are faint, with each fourth column a little brighter: (0, 4) gives
// 0.18 and (0, 5) gives 0.1. The lit test comes first, so (0, 8) gives 0.88 although 8 is a
// multiple of 4.
double playheadCellOpacity(int row, int column) {
    const bool lit = (row == 0 && column == 8) || (row == 1 && (column == 1 || column == 2)) ||
                     (row == 2 && (column == 5 || column == 13)) || (row == 3 && column == 10);
    if (lit) return 0.88;
    return column % 4 == 0 ? 0.18 : 0.1;
}

Size illustrationSize(Illustration illustration) {
    switch (illustration) {
        case Illustration::dashboard:
            return dashboardSize();
        case Illustration::chain:
            return chainSize();
        case Illustration::looper:
            return looperSize();
        case Illustration::sequencer:
            return sequencerSize();
        case Illustration::pill:
            return pillSize();
    }
    // Only a value outside the enumerators gets here. A new illustration needs a case both here
    // and in paintIllustration().
    return {};
}

void paintIllustration(Illustration illustration, Painter& painter) {
    switch (illustration) {
        case Illustration::dashboard:
            return paintDashboard(painter);
        case Illustration::chain:
            return paintChain(painter);
        case Illustration::looper:
            return paintLooper(painter);
        case Illustration::sequencer:
            return paintSequencer(painter);
        case Illustration::pill:
            return paintPill(painter);
    }
}

// The widget has no parent and belongs to the caller, who must release the pointer when handing it
// to a Qt parent, since that parent deletes its children.
std::unique_ptr<QWidget> makeIllustrationView(Illustration illustration) {
    auto view = std::make_unique<IllustrationView>(illustration);
    view->setObjectName("illustration");
    return view;
}

}  // namespace qv::app
