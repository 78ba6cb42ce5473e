/*
 * Fills a table with the vector glyphs of the tool icons, all given as coordinates on a 24 by 24
 * grid whose y grows downwards. Small helpers turn numbers into paths, the builder G collects the
 * paths as parts in call order, and addToolIconGlyphs hands each finished glyph to the table under
 * its symbol name. Call order matters wherever a cut-out appears, since it removes only what was
 * painted before it. Names are inserted only when absent, so an entry that is already there wins.
 */
#include "platform/ui/SymbolsToolIcons.h"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

namespace qv::ui {

namespace {

using Kind = SymbolGlyph::Part::Kind;

// Builders on the 24-point grid.
struct G {
    // The glyph under construction. Its parts are kept in the order of the builder calls, so a
    // fill added after a cut covers the hole again.
    SymbolGlyph g;
    // The width is 0 because a fill has no use for one; it is passed only to share add().
    G& fill(Path p) { return add(Kind::fill, std::move(p), 0); }
    G& stroke(Path p, double w = 1.8) { return add(Kind::stroke, std::move(p), w); }
    G& cut(Path p) { return add(Kind::cutFill, std::move(p), 0); }
    G& cutStroke(Path p, double w = 1.8) { return add(Kind::cutStroke, std::move(p), w); }
    // Returning the builder itself is what lets calls chain on a temporary G(). The reference is
    // good only until the end of the full expression, so a chain must be copied into a G, as def's
    // parameter and inDisc's return value do.
    G& add(Kind k, Path p, double w) {
        g.parts.push_back({k, std::move(p), w});
        return *this;
    }
};

// The glyphs below give angles in degrees, while std::cos, std::sin and the arc calls get radians;
// each angle passes through here first.
double deg(double d) {
    return d * std::numbers::pi / 180;
}
// Takes a centre and radius and passes the bounding box on: circle(12, 12, 10) becomes the box at
// (2, 2) with sides of 20.
Path circle(double cx, double cy, double r) {
    return Path::ellipse({{cx - r, cy - r}, {2 * r, 2 * r}});
}
Path rrect(double x, double y, double w, double h, double r) {
    return Path::roundedRect({{x, y}, {w, h}}, r);
}
Path line(double x0, double y0, double x1, double y1) {
    return Path().addLine({x0, y0}, {x1, y1});
}
// The first point moves the pen and the others draw lines to it, so n points give n - 1 segments,
// plus the closing one when asked for. The filled shapes below pass true; open strokes leave it
// out and get round caps at both ends.
Path poly(std::initializer_list<Point> pts, bool closed = false) {
    Path p;
    bool first = true;
    for (Point pt : pts) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    if (closed) p.close();
    return p;
}
// Angles are in radians from the positive x axis and, as y points down, grow clockwise on screen:
// 270 degrees is the top. The callers keep a1 above a0, with a negative start or an end beyond 360
// where the arc crosses the axis.
Path arc(double cx, double cy, double r, double a0, double a1) {
    return Path().addArc({cx, cy}, r, a0, a1, true);
}
// An arrow from (x0, y0) to (x1, y1) with an open head.
Path arrow(double x0, double y0, double x1, double y1, double head = 3.5) {
    // The head's two ends lie `head` units back from the tip, turned 0.6 radians (about 34
    // degrees) to either side of the shaft. For (7, 12) to (17, 12) with head 3.5 the angle is 0,
    // so both ends are at x = 17 - 3.5 * 0.825 = 14.1, with y = 14.0 and 10.0.
    const double a = std::atan2(y1 - y0, x1 - x0);
    Path p = line(x0, y0, x1, y1);
    // The head is a polyline through the tip, not two separate lines, so its sides meet there in a
    // round join.
    p.addPath(poly({{x1 - head * std::cos(a - 0.6), y1 - head * std::sin(a - 0.6)},
                    {x1, y1},
                    {x1 - head * std::cos(a + 0.6), y1 - head * std::sin(a + 0.6)}}));
    return p;
}
// The outline shared by the circled icons. Stroked at 1.6 it covers radii 8.7 to 10.3, so a symbol
// inside has to stay within 8.7 of the centre to keep clear of it.
Path ring() {
    return circle(12, 12, 9.5);
}
// A shape cut out of a filled disc.
G inDisc(const Path& cutout, double w = 1.8) {
    // The disc must come first, as the cut needs something to remove. The chain ends in a
    // reference to a temporary, so the result has to be returned by value.
    return G().fill(circle(12, 12, 10)).cutStroke(cutout, w);
}

}  // namespace

void addToolIconGlyphs(std::map<std::string, SymbolGlyph>& table) {
    // emplace leaves an existing entry untouched, which also means that a second def of the same
    // name in this function would have no effect. Assigning through operator[] would instead
    // replace glyphs the table already holds.
    auto def = [&table](const char* name, G g) { table.emplace(name, std::move(g.g)); };

    // The help card's section symbols.
    def("antenna.radiowaves.left.and.right",
        G().fill(circle(12, 8, 2))
            .stroke(line(12, 10, 12, 21).addPath(line(8.5, 21, 15.5, 21)), 1.8)
            .stroke(arc(12, 8, 5, deg(-45), deg(45)).addPath(Path().addArc({12, 8}, 5, deg(135), deg(225), true)), 1.6)
            .stroke(arc(12, 8, 9, deg(-40), deg(40)).addPath(Path().addArc({12, 8}, 9, deg(140), deg(220), true)),
                    1.6));

    // Tool kinds.
    def("arrow.right.circle", G().stroke(ring(), 1.6).stroke(arrow(7, 12, 17, 12, 3.5), 1.8));
    def("arrow.left.circle", G().stroke(ring(), 1.6).stroke(arrow(17, 12, 7, 12, 3.5), 1.8));
    def("checkmark.circle", G().stroke(ring(), 1.6).stroke(poly({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}), 1.9));
    def("plus.circle", G().stroke(ring(), 1.6).stroke(line(12, 7, 12, 17).addPath(line(7, 12, 17, 12)), 1.8));
    def("number.circle", G().stroke(ring(), 1.6)
                             .stroke(line(10.5, 6.5, 9, 17.5).addPath(line(15, 6.5, 13.5, 17.5)), 1.5)
                             .stroke(line(7, 10, 17.5, 10).addPath(line(6.5, 14, 17, 14)), 1.5));
    def("list.bullet",
        G().fill(circle(5, 6, 1.6))
            .fill(circle(5, 12, 1.6))
            .fill(circle(5, 18, 1.6))
            .stroke(line(9.5, 6, 21, 6).addPath(line(9.5, 12, 21, 12)).addPath(line(9.5, 18, 21, 18)), 1.8));
    // Three centred bars of falling length: 18, 11 and 4 units, each placed evenly around x = 12.
    def("line.3.horizontal.decrease",
        G().stroke(line(3, 6, 21, 6).addPath(line(6.5, 12, 17.5, 12)).addPath(line(10, 18, 14, 18)), 2));
    // An f and an x. The first part is the stem with its two hooks, the second the crossbar, and
    // the third two diagonals that cross at (17, 16).
    def("function", G().stroke(Path()
                                   .moveTo({14.5, 4})
                                   .curveTo({11.5, 3}, {10.5, 5.5}, {10, 9})
                                   .lineTo({8.5, 17.5})
                                   .curveTo({8, 20.5}, {6, 21}, {4.5, 20}),
                               1.7)
                        .stroke(line(6.5, 9.5, 14, 9.5), 1.6)
                        .stroke(line(14, 12.5, 20, 19.5).addPath(line(20, 12.5, 14, 19.5)), 1.6));
    def("gamecontroller", G().stroke(Path()
                                         .moveTo({7, 7})
                                         .lineTo({17, 7})
                                         .curveTo({20.5, 7}, {22, 13}, {22, 16})
                                         .curveTo({22, 19}, {19, 19.5}, {17.5, 17.5})
                                         .lineTo({15.5, 15})
                                         .lineTo({8.5, 15})
                                         .lineTo({6.5, 17.5})
                                         .curveTo({5, 19.5}, {2, 19}, {2, 16})
                                         .curveTo({2, 13}, {3.5, 7}, {7, 7})
                                         .close(),
                                     1.6)
                              .stroke(line(5.5, 11, 9.5, 11).addPath(line(7.5, 9, 7.5, 13)), 1.4)
                              .fill(circle(16, 10, 1.1))
                              .fill(circle(18, 12.5, 1.1)));
    def("guitars", G().stroke(Path()
                                  .moveTo({9, 12})
                                  .curveTo({5, 11}, {3, 14}, {4, 17})
                                  .curveTo({5, 21}, {10, 21.5}, {12, 19})
                                  .curveTo({13.5, 17}, {12.5, 15}, {13, 14})
                                  .close(),
                              1.6)
                       .stroke(line(10.5, 15.5, 19, 5), 1.8)
                       .stroke(line(17.5, 3.5, 21, 6.5), 1.8)
                       .fill(circle(8.5, 16.5, 1.3)));
    // The knobs are cubic curves that do not reach their control points. The top one runs from y =
    // 8 with both controls at y = 4 and peaks at 8 * 0.25 + 4 * 0.75 = 5; the right one reaches x
    // = 21 in the same way. close() draws the left side.
    def("puzzlepiece.extension", G().stroke(Path()
                                                .moveTo({4, 8})
                                                .lineTo({9, 8})
                                                .curveTo({8, 4}, {14, 4}, {13, 8})
                                                .lineTo({18, 8})
                                                .lineTo({18, 12})
                                                .curveTo({22, 11}, {22, 17}, {18, 16})
                                                .lineTo({18, 20.5})
                                                .lineTo({4, 20.5})
                                                .close(),
                                            1.6));
    // Two subpaths in one stroke. The second moveTo goes back to the top left corner to draw the
    // left curl and edge, which end on the bottom line at (7, 18), without retracing the first
    // outline.
    def("scroll", G().stroke(Path()
                                 .moveTo({7, 4})
                                 .lineTo({18, 4})
                                 .curveTo({20.5, 4}, {20.5, 8}, {18, 8})
                                 .lineTo({17, 8})
                                 .lineTo({17, 18})
                                 .curveTo({17, 21}, {13.5, 21}, {13.5, 18})
                                 .lineTo({5, 18})
                                 .moveTo({7, 4})
                                 .curveTo({4.5, 4}, {4.5, 8}, {7, 8})
                                 .lineTo({7, 18}),
                             1.6)
                      .stroke(line(9.5, 9, 14.5, 9).addPath(line(9.5, 12.5, 14.5, 12.5)), 1.3));
    def("arrow.up.arrow.down", G().stroke(arrow(8, 19, 8, 5)).stroke(arrow(16, 5, 16, 19)));
    // Shorter shafts and heads of 2.8 instead of the default 3.5 keep both arrows inside the ring.
    def("arrow.up.arrow.down.circle",
        G().stroke(ring(), 1.6).stroke(arrow(9, 16.5, 9, 7.5, 2.8), 1.6).stroke(arrow(15, 7.5, 15, 16.5, 2.8), 1.6));
    def("arrow.left.arrow.right", G().stroke(arrow(19, 8, 5, 8)).stroke(arrow(5, 16, 19, 16)));
    def("arrow.left.arrow.right.circle",
        G().stroke(ring(), 1.6).stroke(arrow(16.5, 9, 7.5, 9, 2.8), 1.6).stroke(arrow(7.5, 15, 16.5, 15, 2.8), 1.6));
    def("scissors", G().stroke(circle(6.5, 17.5, 3), 1.6)
                        .stroke(circle(17.5, 17.5, 3), 1.6)
                        .stroke(line(8.5, 15, 18, 3).addPath(line(15.5, 15, 6, 3)), 1.6));
    def("1.circle", G().stroke(ring(), 1.6)
                        .stroke(poly({{9.5, 9}, {12.5, 7}, {12.5, 17}}), 1.8)
                        .stroke(line(9.5, 17, 15.5, 17), 1.6));
    def("waveform.path",
        G().stroke(
            poly({{2, 12}, {5, 12}, {7, 6}, {9.5, 18}, {12, 4}, {14.5, 20}, {17, 8}, {19, 14}, {20.5, 12}, {22, 12}}),
            1.6));
    def("timer",
        G().stroke(circle(12, 13.5, 8), 1.6).stroke(line(12, 13.5, 12, 8.5), 1.8).stroke(line(10, 3, 14, 3), 1.8));
    // The half circle from 180 to 360 degrees passes over the top and ends level with the body's
    // upper edge. The two short legs carry it on to y = 11, inside the body, so that no gap shows
    // at the seam.
    def("lock.fill", G().fill(rrect(5, 10.5, 14, 10.5, 2))
                         .stroke(arc(12, 10.5, 4.5, deg(180), deg(360))
                                     .addPath(line(7.5, 10.5, 7.5, 11).addPath(line(16.5, 10.5, 16.5, 11))),
                                 2));
    def("hand.point.right",
        G().stroke(poly({{3, 10}, {8, 10}, {11, 7}, {21, 7}, {21, 10}, {14, 10}}), 1.6)
            .stroke(poly({{14, 10}, {16, 10}, {16, 13}, {14, 13}, {14, 16}, {12, 16}, {12, 18}, {6, 18}, {3, 16}}),
                    1.6));
    def("repeat.circle", G().stroke(ring(), 1.6)
                             .stroke(poly({{7.5, 13}, {7.5, 9.5}, {16.5, 9.5}}), 1.6)
                             .stroke(arrow(14, 7, 16.5, 9.5, 2.5).addPath(line(16.5, 9.5, 14, 12)), 1.4)
                             .stroke(poly({{16.5, 11}, {16.5, 14.5}, {7.5, 14.5}}), 1.6)
                             .stroke(poly({{10, 12}, {7.5, 14.5}, {10, 17}}), 1.4));
    // The triangle is closed because it is filled. Its points lie at x = 9.5 and 17, a little
    // right of the ring's middle, which puts the triangle's centroid at x = 12.
    def("play.circle", G().stroke(ring(), 1.6).fill(poly({{9.5, 7.5}, {17, 12}, {9.5, 16.5}}, true)));
    def("circle.grid.cross", [] {
        G g;
        // Only the first element spells out the pair type, and the others are converted to it. It
        // must be written with 12.0: a plain 12 would make the first member an int and cut 4.5
        // down to 4. Centres are 7.5 apart and the rings reach 3.75 with their stroke, so
        // neighbours just touch.
        for (auto [x, y] : {std::pair{12.0, 4.5}, {4.5, 12.0}, {12.0, 12.0}, {19.5, 12.0}, {12.0, 19.5}})
            g.stroke(circle(x, y, 3), 1.5);
        return g;
    }());
    def("gauge.with.dots.needle.33percent", [] {
        G g;
        // The dial sweeps 240 degrees from lower left over the top to lower right; 390 is 30
        // degrees written past the full turn, which keeps the end above the start.
        g.stroke(arc(12, 14, 9, deg(150), deg(390)), 1.6);
        // Dots on a circle of radius 6 around the dial's centre, inside its arc of 9. At 270
        // degrees the dot lands at (12, 8), straight above the centre; the final 20 is the mirror
        // image of 160.
        for (double a : {160.0, 200.0, 240.0, 270.0, 300.0, 340.0, 20.0})
            g.fill(circle(12 + 6 * std::cos(deg(a)), 14 + 6 * std::sin(deg(a)), 0.9));
        // The needle points to about 232 degrees, which is (232 - 150) / 240, or roughly a third
        // of the sweep. Moving the arc's ends means turning the needle as well. The hub is filled
        // last and covers the needle's root.
        g.stroke(line(12, 14, 8.5, 9.5), 1.8).fill(circle(12, 14, 1.8));
        return g;
    }());
    // The controls are placed symmetrically, so the curve passes through the grid's centre at (12,
    // 12). The discs cover its two ends.
    def("point.topleft.down.to.point.bottomright.curvepath",
        G().stroke(Path().moveTo({5, 5}).curveTo({5, 18}, {19, 6}, {19, 19}), 1.6)
            .fill(circle(5, 5, 2.5))
            .fill(circle(19, 19, 2.5)));
    def("dice", G().stroke(rrect(3.5, 3.5, 17, 17, 4), 1.6)
                    .fill(circle(8, 8, 1.6))
                    .fill(circle(16, 8, 1.6))
                    .fill(circle(12, 12, 1.6))
                    .fill(circle(8, 16, 1.6))
                    .fill(circle(16, 16, 1.6)));
    // Both branches end at (6, 6) and (18, 6), inside the filled triangles, so the round caps of
    // the strokes are hidden beneath the heads.
    def("arrow.triangle.branch", G().stroke(poly({{12, 21}, {12, 12}, {6, 6}}), 1.7)
                                     .stroke(line(12, 12, 18, 6), 1.7)
                                     .fill(poly({{3.5, 3.5}, {9, 4.5}, {4.5, 9}}, true))
                                     .fill(poly({{20.5, 3.5}, {15, 4.5}, {19.5, 9}}, true)));
    // The left leg continues up the stem, while the right one stops at the fork (12, 9). The stem
    // ends at y = 5, within the head that spans 1.5 to 6.5.
    def("arrow.triangle.merge", G().stroke(poly({{6, 21}, {6, 15}, {12, 9}, {12, 5}}), 1.7)
                                    .stroke(poly({{18, 21}, {18, 15}, {12, 9}}), 1.7)
                                    .fill(poly({{8, 6.5}, {12, 1.5}, {16, 6.5}}, true)));
    def("arrow.branch", G().stroke(line(4, 17, 20, 17), 1.7)
                            .stroke(Path().moveTo({8, 17}).curveTo({12, 17}, {12, 7}, {17, 7}), 1.7)
                            .stroke(poly({{17, 4}, {20, 7}, {17, 10}}), 1.6)
                            .stroke(poly({{17, 14}, {20, 17}, {17, 20}}), 1.6));
    def("arrow.3.trianglepath", G().stroke(arrow(6, 17, 11.5, 6.5, 3), 1.6)
                                    .stroke(arrow(14, 6, 19, 16.5, 3), 1.6)
                                    .stroke(arrow(17, 19, 5, 19, 3), 1.6));
    // The note head spans x 5 to 12.5 and y 15 to 20.5, so the stem starting at (11.5, 18) begins
    // inside it.
    def("music.note",
        G().fill(Path::ellipse({{5, 15}, {7.5, 5.5}})).stroke(poly({{11.5, 18}, {11.5, 4}, {18, 6.5}}), 1.8));
    def("f.cursive.circle", G().stroke(ring(), 1.6)
                                .stroke(Path()
                                            .moveTo({15, 7})
                                            .curveTo({12, 5.5}, {11.5, 8}, {11.5, 11})
                                            .lineTo({10.5, 16})
                                            .curveTo({10, 18}, {8.5, 18}, {7.5, 17}),
                                        1.6)
                                .stroke(line(9, 11, 14.5, 11), 1.5));
    // The order is essential. The cut of radius 5.5 first clears the clock's corner, then the
    // badge of radius 4.5 fills it, leaving a clear rim 1 unit wide, and last the check mark is
    // cut from the badge. With the cut after the fill, the badge would vanish.
    def("clock.badge.checkmark", G().stroke(circle(10.5, 12.5, 8), 1.6)
                                     .stroke(poly({{10.5, 8}, {10.5, 12.5}, {13.5, 14}}), 1.6)
                                     .cut(circle(18, 17, 5.5))
                                     .fill(circle(18, 17, 4.5))
                                     .cutStroke(poly({{15.8, 17}, {17.5, 18.7}, {20.3, 15.5}}), 1.4));
    // Both dots are cut from the disc as well, 4.2 units above and below the bar. With a dot
    // radius of 1.5 and half a bar of 0.9, that leaves 1.8 units of disc between them.
    def("divide.circle", inDisc(line(7.5, 12, 16.5, 12), 1.8).cut(circle(12, 7.8, 1.5)).cut(circle(12, 16.2, 1.5)));
    def("pencil", G().stroke(poly({{5, 19}, {6, 14.5}, {16, 4.5}, {19.5, 8}, {9.5, 18}}, true), 1.6)
                      .stroke(line(14, 6.5, 17.5, 10), 1.4));
    def("switch.2",
        G().stroke(line(3, 7, 21, 7).addPath(line(3, 17, 21, 17)), 1.6).fill(circle(8, 7, 3)).fill(circle(16, 17, 3)));
    // Three arcs around one centre at (6, 12); the largest, of radius 13, reaches x = 19.
    def("wave.3.right", G().stroke(arc(6, 12, 4, deg(-50), deg(50)), 1.7)
                            .stroke(arc(6, 12, 8.5, deg(-50), deg(50)), 1.7)
                            .stroke(arc(6, 12, 13, deg(-45), deg(45)), 1.7));
    def("slider.horizontal.below.rectangle",
        G().stroke(rrect(3.5, 3.5, 17, 10, 2), 1.6).stroke(line(3, 19, 21, 19), 1.6).fill(circle(9, 19, 2.5)));
    // The arc covers 300 degrees, from 200 to 500 (that is, 140), and leaves a gap at the left. It
    // starts near (4, 9.1), where the arrowhead's point at (4, 9.5) sits; changing the start angle
    // means moving the head too.
    def("clock.arrow.2.circlepath", G().stroke(arc(12, 12, 8.5, deg(200), deg(500)), 1.6)
                                        .stroke(poly({{1.5, 6.5}, {4, 9.5}, {7.5, 7}}), 1.5)
                                        .stroke(poly({{12, 7.5}, {12, 12}, {15, 14}}), 1.6));
    def("person.wave.2", G().fill(circle(12, 6.5, 3))
                             .fill(rrect(8.5, 11, 7, 11, 3))
                             .stroke(arc(12, 12, 8, deg(150), deg(210)), 1.5)
                             .stroke(arc(12, 12, 8, deg(-30), deg(30)), 1.5));
    def("grid.circle", G().stroke(ring(), 1.6)
                           .stroke(line(8.5, 3.5, 8.5, 20.5)
                                       .addPath(line(15.5, 3.5, 15.5, 20.5))
                                       .addPath(line(3.5, 8.5, 20.5, 8.5))
                                       .addPath(line(3.5, 15.5, 20.5, 15.5)),
                                   1.2));
    def("keyboard", [] {
        G g;
        g.stroke(rrect(2.5, 6, 19, 12, 2), 1.6);
        // Keys of 1.8 on a pitch of 3 leave gaps of 1.2. The last column ends at 5 + 4 * 3 + 1.8 =
        // 18.8 and the second row at 13.3, clear of the frame and of the space bar that starts at
        // 14.5.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 5; ++c) g.fill(rrect(5 + c * 3, 8.5 + r * 3, 1.8, 1.8, 0.4));
        g.fill(rrect(7, 14.5, 10, 1.6, 0.6));
        return g;
    }());
    def("note.text",
        G().stroke(poly({{4, 3.5}, {15.5, 3.5}, {20, 8}, {20, 20.5}, {4, 20.5}}, true), 1.6)
            .stroke(line(7.5, 10, 16.5, 10).addPath(line(7.5, 13.5, 16.5, 13.5)).addPath(line(7.5, 17, 13, 17)), 1.4));
}

}  // namespace qv::ui
