/*
 * Keeps a table of named vector glyphs, each a list of filled, stroked and cut-out parts on a
 * 24-point grid whose y axis points down. Small path helpers produce the shapes, a chaining
 * builder collects them into a glyph, and the table is filled once, on first use. Lookups, listing
 * and later additions all go through that same table, so an added glyph is found like a built-in
 * one.
 */
#include "platform/ui/Symbols.h"

#include "platform/ui/SymbolsToolIcons.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace qv::ui {

namespace {

using Kind = SymbolGlyph::Part::Kind;
constexpr double pi = std::numbers::pi;

// Small builders on the 24-point grid.
struct G {
    // Parts keep the order of the calls. The table below relies on this by putting each cut after
    // the fill it opens.
    SymbolGlyph g;
    G& fill(Path p) { return add(Kind::fill, std::move(p), 0); }
    G& stroke(Path p, double w = 2) { return add(Kind::stroke, std::move(p), w); }
    G& cut(Path p) { return add(Kind::cutFill, std::move(p), 0); }
    G& cutStroke(Path p, double w = 2) { return add(Kind::cutStroke, std::move(p), w); }
    // Returns the builder itself so calls can be chained on a temporary G(). The reference lasts
    // only to the end of the full expression, so pass the result on by value, as def does, and
    // don't store the reference. Fills and cuts record a width of 0.
    G& add(Kind k, Path p, double w) {
        g.parts.push_back({k, std::move(p), w});
        return *this;
    }
};

// Turns a centre and radius into the bounding box an ellipse needs: centre (12, 12) with radius 9
// becomes a box at (3, 3) with sides of 18.
Path circle(double cx, double cy, double r) {
    return Path::ellipse({{cx - r, cy - r}, {2 * r, 2 * r}});
}
Path rrect(double x, double y, double w, double h, double r) {
    return Path::roundedRect({{x, y}, {w, h}}, r);
}
Path rect(double x, double y, double w, double h) {
    return Path::rect({{x, y}, {w, h}});
}
Path line(double x0, double y0, double x1, double y1) {
    return Path().addLine({x0, y0}, {x1, y1});
}
// The first point opens the outline and the others add lines. Leave `closed` false for strokes
// that must stay open, such as chevrons, or when more segments are to follow from the last point.
Path poly(std::initializer_list<Point> pts, bool closed) {
    Path p;
    bool first = true;
    for (Point pt : pts) {
        if (first) {
            p.moveTo(pt);
        } else {
            p.lineTo(pt);
        }
        first = false;
    }
    if (closed) p.close();
    return p;
}
// Angles are in radians, counted from the positive x axis; use deg() for degrees. As y points
// down, growing angles turn clockwise on screen, so 0 to pi passes through the bottom.
Path arc(double cx, double cy, double r, double a0, double a1, bool cw = true) {
    return Path().addArc({cx, cy}, r, a0, a1, cw);
}
double deg(double d) {
    return d * pi / 180;
}
// A four-pointed star with concave sides, centred at (cx, cy), arms r long.
Path sparkle(double cx, double cy, double r) {
    // The control points sit close to the centre, which pulls the sides inwards. For centre (10,
    // 13) and r 8, w is 2.24: the first side runs from (10, 5) to (18, 13) with its control at
    // (12.24, 10.76), nearer the centre than the straight line's middle at (14, 9).
    const double w = r * 0.28;
    return Path()
        .moveTo({cx, cy - r})
        .quadTo({cx + w, cy - w}, {cx + r, cy})
        .quadTo({cx + w, cy + w}, {cx, cy + r})
        .quadTo({cx - w, cy + w}, {cx - r, cy})
        .quadTo({cx - w, cy - w}, {cx, cy - r})
        .close();
}

// Shared pieces.
Path xmarkPath(double cx, double cy, double h) {
    // `h` is half the width of the cross: 4 around (12, 12) spans 8 to 16 both ways.
    return line(cx - h, cy - h, cx + h, cy + h).addPath(line(cx + h, cy - h, cx - h, cy + h));
}
Path checkPath() {
    return poly({{7, 12.5}, {10.5, 16}, {17, 8.5}}, false);
}
Path triangleRight(double x, double y, double w, double h) {
    return poly({{x, y}, {x + w, y + h / 2}, {x, y + h}}, true);
}
Path waveformPath() {
    Path p;
    const double heights[] = {3, 7, 12, 17, 10, 14, 6, 11, 4};
    // The bound must match the number of heights. Bars start at x 3 and step by 2.25, so the ninth
    // stands at 21, and each is centred on y 12: height 17 runs from 3.5 to 20.5.
    for (int i = 0; i < 9; ++i) {
        const double x = 3 + i * 2.25, h = heights[i];
        p.addLine({x, 12 - h / 2}, {x, 12 + h / 2});
    }
    return p;
}
Path arrowDown(double cx, double top, double bottom, double head) {
    // `head` is both the depth and the half width of the tip, which makes its sides slope at 45
    // degrees. With (12, 7, 16.5, 4) the tip is at (12, 16.5) and its sides start at (8, 12.5) and
    // (16, 12.5).
    return line(cx, top, cx, bottom)
        .addPath(poly({{cx - head, bottom - head}, {cx, bottom}, {cx + head, bottom - head}}, false));
}
Path sliderTrack(bool horizontal, double at, double knob) {
    // One track with a round knob at `knob` along it.
    Path p = horizontal ? line(3, at, 21, at) : line(at, 3, at, 21);
    (void)knob;
    return p;
}
Path docShape(double x, double y, double w, double h, double fold) {
    // The top right corner is cut off by `fold`. For (5, 2.5, 14, 19, 5) the slant runs from (14,
    // 2.5) to (19, 7.5); the "doc.fill" entry repeats these points for its cut, so change them
    // together.
    return poly({{x, y}, {x + w - fold, y}, {x + w, y + fold}, {x + w, y + h}, {x, y + h}}, true);
}
Path gearPath(double cx, double cy, double rOuter, double rInner, int teeth) {
    Path p;
    // Each tooth has an equal share of the circle. The tip covers 0.36 of it and the valley
    // another 0.36, and the two flanks take 0.14 each, the second ending where the next tip begins
    // at 0.82. With 8 teeth a share is 45 degrees and a tip 16.2.
    const double step = 2 * pi / teeth;
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step;
        const double pts[4][2] = {
            {a - step * 0.18, rOuter}, {a + step * 0.18, rOuter}, {a + step * 0.32, rInner}, {a + step * 0.68, rInner}};
        for (int k = 0; k < 4; ++k) {
            const Point q{cx + pts[k][1] * std::cos(pts[k][0]), cy + pts[k][1] * std::sin(pts[k][0])};
            // Only the very first point may start the outline. Starting anew at each tooth would
            // break the gear into separate pieces instead of one closed shape.
            if (i == 0 && k == 0) {
                p.moveTo(q);
            } else {
                p.lineTo(q);
            }
        }
    }
    return p.close();
}
Path radiowaves(double cx, double cy, bool left, bool right) {
    Path p;
    // Two arcs per side, each a quarter turn: the right pair is centred on angle 0, the left on
    // 180 degrees.
    for (double r : {5.0, 9.0}) {
        if (right) p.addPath(Path().addArc({cx, cy}, r, deg(-45), deg(45), true));
        if (left) p.addPath(Path().addArc({cx, cy}, r, deg(135), deg(225), true));
    }
    return p;
}

std::map<std::string, SymbolGlyph>& table() {
    // A function-local static is built on the first call, so lookups work even during another
    // file's static initialisation. The language guards that first build against concurrent
    // callers, but not later changes: add() writes to this same map, so it must not run alongside
    // lookups on another thread.
    static std::map<std::string, SymbolGlyph> t = [] {
        std::map<std::string, SymbolGlyph> m;
        // Takes the builder by value and moves its glyph into the map. A name defined twice keeps
        // the later glyph.
        auto def = [&m](const char* name, G g) { m[name] = std::move(g.g); };

        // Marks and chevrons.
        def("chevron.right", G().stroke(poly({{9, 5}, {16, 12}, {9, 19}}, false), 2.4));
        // Mirrors the right chevron about x 12: each x becomes 24 - x, so 9, 16, 9 turns into 15,
        // 8, 15.
        def("chevron.left", G().stroke(poly({{15, 5}, {8, 12}, {15, 19}}, false), 2.4));
        def("chevron.down", G().stroke(poly({{5, 9}, {12, 16}, {19, 9}}, false), 2.4));
        def("xmark", G().stroke(xmarkPath(12, 12, 6.5), 2.2));
        def("checkmark", G().stroke(checkPath(), 2.4));
        // A push pin: head, collar and needle.
        def("pin", G().stroke(poly({{9, 3.5}, {15, 3.5}, {14, 10}, {17.5, 14}, {6.5, 14}, {10, 10}}, true), 1.6)
                       .stroke(line(12, 14, 12, 21), 1.6));
        // The head uses the same points as "pin", so edit both together. The needle stays a stroke
        // because a bare line has no area to fill.
        def("pin.fill", G().fill(poly({{9, 3.5}, {15, 3.5}, {14, 10}, {17.5, 14}, {6.5, 14}, {10, 10}}, true))
                            .stroke(line(12, 14, 12, 21), 1.6));
        def("plus", G().stroke(line(12, 4.5, 12, 19.5).addPath(line(4.5, 12, 19.5, 12)), 2.2));
        def("circle", G().stroke(circle(12, 12, 9), 1.8));
        def("globe", G().stroke(circle(12, 12, 9), 1.6)
                         .stroke(Path::ellipse({{7.5, 3}, {9, 18}}), 1.4)
                         .stroke(Path().addLine({3, 12}, {21, 12}), 1.4));
        def("envelope",
            G().stroke(rrect(3, 6, 18, 12, 2), 1.6).stroke(poly({{4, 7.5}, {12, 13.5}, {20, 7.5}}, false), 1.6));
        def("xmark.circle.fill", G().fill(circle(12, 12, 10)).cutStroke(xmarkPath(12, 12, 4), 2.2));
        def("checkmark.circle.fill", G().fill(circle(12, 12, 10)).cutStroke(checkPath(), 2.2));
        // The triangle's corners are at x 9.5, 17 and 9.5. Their mean is 12, so its centre of mass
        // lies on the disc's centre, although its box sits to the right.
        def("play.circle.fill", G().fill(circle(12, 12, 10)).cut(triangleRight(9.5, 7, 7.5, 10)));
        def("arrow.up.circle",
            G().stroke(circle(12, 12, 9), 1.8)
                .stroke(line(12, 17, 12, 7.5).addPath(poly({{8, 11}, {12, 7}, {16, 11}}, false)), 1.8));
        def("arrow.down.circle", G().stroke(circle(12, 12, 9), 1.8).stroke(arrowDown(12, 7, 16.5, 4), 1.8));
        def("arrow.down.circle.fill", G().fill(circle(12, 12, 10)).cutStroke(arrowDown(12, 6.5, 16.5, 4), 2));
        def("exclamationmark.triangle", G().stroke(poly({{12, 3.5}, {21.5, 20}, {2.5, 20}}, true), 1.8)
                                            .stroke(line(12, 9.5, 12, 14), 2)
                                            .fill(circle(12, 17, 1.2)));
        // The arc sweeps 320 degrees, from -120 to 200, and leaves a 40-degree gap at the upper
        // left. The filled arrowhead sits in that gap, so moving either end of the arc means
        // moving the triangle too.
        def("arrow.counterclockwise", G().stroke(arc(12, 12.5, 7.5, deg(-120), deg(200), true), 2)
                                          .fill(poly({{4, 4.5}, {9.8, 6.8}, {4.7, 10.7}}, true)));
        def("arrow.right.to.line",
            G().stroke(line(3, 12, 16, 12).addPath(poly({{11.5, 7.5}, {16, 12}, {11.5, 16.5}}, false)), 2)
                .stroke(line(20, 5, 20, 19), 2));
        def("square.and.arrow.down",
            G().stroke(poly({{8, 10}, {5, 10}, {5, 21}, {19, 21}, {19, 10}, {16, 10}}, false), 1.8)
                .stroke(arrowDown(12, 2.5, 15.5, 3.5), 1.8));
        // At 45 degrees the lens rim passes through about (14.24, 14.24). The handle starts at
        // 14.5, within the rim's stroke, so the two join without entering the lens.
        def("magnifyingglass", G().stroke(circle(10, 10, 6), 2.2).stroke(line(14.5, 14.5, 20.5, 20.5), 2.6));

        // Media.
        def("play.fill", G().fill(triangleRight(6.5, 4, 13, 16)));
        def("stop.fill", G().fill(rrect(5, 5, 14, 14, 2)));
        // The first triangle's tip is at 2.5 + 9.5 = 12, exactly where the second one's back edge
        // stands.
        def("forward.fill", G().fill(triangleRight(2.5, 6, 9.5, 12)).fill(triangleRight(12, 6, 9.5, 12)));
        def("waveform", G().stroke(waveformPath(), 1.6));
        def("waveform.path.ecg",
            G().stroke(poly({{2, 13}, {6, 13}, {8, 8}, {11, 19}, {14, 4}, {16.5, 15}, {18, 13}, {22, 13}}, false),
                       1.8));
        // Rotation turns about the grid's origin, so it shifts the note head as well as tilting
        // it, and the translation must come after to bring it back. The ellipse's centre (7.5,
        // 18.5) goes to about (13.4, 14.8) and then to (7.9, 17.8), beside the stem at x 9.8.
        def("music.quarternote.3",
            G().fill(Path::ellipse({{4, 16}, {7, 5}})
                         .transformed(AffineTransform::rotation(-0.35).then(AffineTransform::translation(-5.5, 3))))
                .stroke(line(9.8, 18, 9.8, 4), 1.8)
                .stroke(poly({{9.8, 4}, {18, 2.5}, {18, 6.5}}, false), 1.8)
                .fill(Path().addRect({{20, 3}, {1.5, 1.5}})));
        def("music.note.list",
            G().stroke(line(3, 6, 13, 6).addPath(line(3, 11, 13, 11)).addPath(line(3, 16, 9, 16)), 1.8)
                .fill(circle(15.5, 18.5, 2.8))
                .stroke(line(18.1, 18.5, 18.1, 5).addPath(line(18.1, 5, 22, 6.5)), 1.8));
        // The half circle dips from (18, 10) through (12, 16) to (6, 10), and the stand begins at
        // that lowest point.
        def("music.mic", G().fill(rrect(9, 2.5, 6, 11, 3))
                             .stroke(arc(12, 10, 6, 0, pi, true), 1.8)
                             .stroke(line(12, 16, 12, 20.5).addPath(line(8.5, 20.5, 15.5, 20.5)), 1.8));
        // Each filled key is centred on a dividing line, 7.2 to 10.8 around x 9, and ends at y 13,
        // where that line starts.
        def("pianokeys", G().stroke(rrect(3, 4, 18, 16, 2), 1.6)
                             .stroke(line(9, 13, 9, 20).addPath(line(15, 13, 15, 20)), 1.4)
                             .fill(rect(7.2, 4, 3.6, 9))
                             .fill(rect(13.2, 4, 3.6, 9)));
        def("metronome", G().stroke(poly({{9, 3.5}, {15, 3.5}, {19.5, 20.5}, {4.5, 20.5}}, true), 1.8)
                             .stroke(line(12, 17, 17, 7), 1.8));
        // The arc starts at (8, 11), where the left prong ends, and runs counterclockwise through
        // (12, 15) to (16, 11), from which the right prong goes up. The handle starts at the arc's
        // lowest point.
        def("tuningfork",
            G().stroke(poly({{8, 3}, {8, 11}}, false).addArc({12, 11}, 4, pi, 0, false).lineTo({16, 3}), 1.8)
                .stroke(line(12, 15, 12, 21.5), 2));
        def("dial.medium",
            G().stroke(circle(12, 12, 9), 1.8).stroke(line(12, 12, 12, 6), 2.2).fill(circle(12, 12, 1.8)));
        def("slider.horizontal.3",
            G().stroke(sliderTrack(true, 6, 0).addPath(sliderTrack(true, 12, 0)).addPath(sliderTrack(true, 18, 0)), 1.6)
                .fill(circle(8, 6, 2.6))
                .fill(circle(16, 12, 2.6))
                .fill(circle(10, 18, 2.6)));
        def("slider.vertical.3",
            G().stroke(sliderTrack(false, 6, 0).addPath(sliderTrack(false, 12, 0)).addPath(sliderTrack(false, 18, 0)),
                       1.6)
                .fill(circle(6, 15, 2.6))
                .fill(circle(12, 8, 2.6))
                .fill(circle(18, 14, 2.6)));
        // Top and height add up to 21 for each bar, which keeps them on one baseline: 13 + 8, 8 +
        // 13 and 3 + 18.
        def("chart.bar.fill",
            G().fill(rrect(3.5, 13, 4.5, 8, 1)).fill(rrect(9.75, 8, 4.5, 13, 1)).fill(rrect(16, 3, 4.5, 18, 1)));
        def("dot.radiowaves.right", G().fill(circle(6, 12, 2.2)).stroke(radiowaves(6, 12, false, true), 1.8));
        def("dot.radiowaves.left.and.right", G().fill(circle(12, 12, 2.2)).stroke(radiowaves(12, 12, true, true), 1.8));
        def("clock", G().stroke(circle(12, 12, 9), 1.8).stroke(poly({{12, 6.5}, {12, 12}, {15.5, 14}}, false), 1.8));

        // Documents and places.
        def("doc.fill", G().fill(docShape(5, 2.5, 14, 19, 5)).cut(poly({{14, 2.5}, {14, 7.5}, {19, 7.5}}, true)));
        def("doc.on.doc", G().stroke(rrect(8.5, 7.5, 11, 14, 2), 1.6)
                              .stroke(poly({{5.5, 17}, {4.5, 17}, {4.5, 3}, {14.5, 3}, {14.5, 4.5}}, false), 1.6));
        def("folder.fill", G().fill(Path()
                                        .moveTo({2.5, 6})
                                        .lineTo({2.5, 4.5})
                                        .lineTo({9, 4.5})
                                        .lineTo({11, 6.5})
                                        .lineTo({21.5, 6.5})
                                        .lineTo({21.5, 19.5})
                                        .lineTo({2.5, 19.5})
                                        .close()));
        def("trash",
            G().stroke(poly({{5.5, 7}, {7, 21}, {17, 21}, {18.5, 7}}, false), 1.8)
                .stroke(line(3.5, 6, 20.5, 6).addPath(poly({{9, 6}, {9.5, 3}, {14.5, 3}, {15, 6}}, false)), 1.8)
                .stroke(line(10, 10, 10.3, 17.5).addPath(line(14, 10, 13.7, 17.5)), 1.4));
        def("photo.fill", G().fill(rrect(2.5, 4.5, 19, 15, 2.5))
                              .cut(poly({{4.5, 17.5}, {9.5, 11}, {13, 15}, {15.5, 12.5}, {19.5, 17.5}}, true))
                              .cut(circle(16, 8.5, 1.8)));
        def("photo.on.rectangle.angled",
            G().stroke(rrect(6.5, 7.5, 15, 12, 2), 1.6)
                .stroke(poly({{4.5, 16}, {2.5, 7}, {16, 4}, {16.6, 6.5}}, false), 1.6)
                .stroke(poly({{8.5, 17.5}, {12, 13}, {14.5, 15.5}, {16.5, 13.5}, {19.5, 17.5}}, false), 1.4)
                .fill(circle(17, 10.5, 1.4)));
        // One closed outline: each curve starts where the previous one ended, and the last returns
        // to (12, 2.5). Move a joint by changing the end point of one curve and check the next
        // curve's controls. The four holes are cut afterwards.
        def("paintpalette.fill", G().fill(Path()
                                              .moveTo({12, 2.5})
                                              .curveTo({18, 2.5}, {21.5, 6.5}, {21.5, 11})
                                              .curveTo({21.5, 15}, {18, 15}, {16, 15})
                                              .curveTo({14, 15}, {13.5, 17}, {14.5, 18.5})
                                              .curveTo({15.5, 20.5}, {14, 21.5}, {12, 21.5})
                                              .curveTo({6.5, 21.5}, {2.5, 17}, {2.5, 12})
                                              .curveTo({2.5, 6.5}, {6.5, 2.5}, {12, 2.5})
                                              .close())
                                     .cut(circle(7.5, 10, 1.7))
                                     .cut(circle(11, 6.5, 1.7))
                                     .cut(circle(16, 7.5, 1.7))
                                     .cut(circle(7.5, 15, 1.7)));
        def("wrench.and.screwdriver",
            G().stroke(line(5, 19, 14, 10), 3)
                .stroke(arc(16.5, 7.5, 3.5, deg(100), deg(350), true), 2)
                .stroke(line(19, 19, 10, 10), 2)
                .fill(poly({{6.5, 4}, {9.5, 6}, {10.5, 9.5}, {9, 11}, {5.5, 10}, {3.5, 7}}, true)));
        // The hole's radius of 3.3 must stay below the valleys' 7.8; the difference leaves a solid
        // ring 4.5 wide.
        def("gearshape.fill", G().fill(gearPath(12, 12, 10.5, 7.8, 8)).cut(circle(12, 12, 3.3)));
        def("hand.point.up.left", G().stroke(Path()
                                                 .moveTo({7, 13})
                                                 .lineTo({7, 4.5})
                                                 .curveTo({7, 2.5}, {10, 2.5}, {10, 4.5})
                                                 .lineTo({10, 11})
                                                 .lineTo({18, 12})
                                                 .curveTo({20, 12.3}, {20.5, 14}, {20, 16})
                                                 .lineTo({18.5, 21})
                                                 .lineTo({9.5, 21})
                                                 .lineTo({4, 15.5})
                                                 .curveTo({3, 14.5}, {4.5, 12.5}, {6, 13.5})
                                                 .lineTo({7, 14.5}),
                                             1.6));
        def("cable.connector", G().stroke(rrect(7, 2.5, 10, 8, 1.5), 1.6)
                                   .stroke(line(10, 2.5, 10, 0.8).addPath(line(14, 2.5, 14, 0.8)), 1.6)
                                   .stroke(poly({{9, 10.5}, {9.5, 14}, {14.5, 14}, {15, 10.5}}, false), 1.6)
                                   .stroke(line(12, 14, 12, 22), 2));
        // Both braces share one path, with the second moveTo lifting the pen between them. The
        // right one mirrors the left about x 12, so 8.5, 5, 7, 4 become 15.5, 19, 17, 20.
        def("curlybraces", G().stroke(Path()
                                          .moveTo({8.5, 3})
                                          .curveTo({5, 3}, {7, 11}, {4, 12})
                                          .curveTo({7, 13}, {5, 21}, {8.5, 21})
                                          .moveTo({15.5, 3})
                                          .curveTo({19, 3}, {17, 11}, {20, 12})
                                          .curveTo({17, 13}, {19, 21}, {15.5, 21}),
                                      1.8));

        // Layouts and lists.
        // The canvas node header's buttons.
        def("power", G().stroke(arc(12, 13, 7.5, deg(-60), deg(240), true), 2.2).stroke(line(12, 3, 12, 11.5), 2.2));
        def("questionmark.circle.fill", G().fill(circle(12, 12, 10))
                                            .cutStroke(Path()
                                                           .moveTo({8.8, 9.6})
                                                           .curveTo({8.8, 5.4}, {15.2, 5.4}, {15.2, 9.3})
                                                           .curveTo({15.2, 11.6}, {12, 11.8}, {12, 14.3}),
                                                       2.2)
                                            .cut(circle(12, 17.6, 1.4)));
        // The three lines shrink from 10 to 6.6 to 3 units, each centred on x 12.
        def("line.3.horizontal.decrease.circle",
            G().stroke(circle(12, 12, 9.5), 1.8)
                .stroke(line(7, 8.5, 17, 8.5).addPath(line(8.7, 12, 15.3, 12)).addPath(line(10.5, 15.5, 13.5, 15.5)),
                        1.6));
        def("line.3.horizontal",
            G().stroke(line(4, 6, 20, 6).addPath(line(4, 12, 20, 12)).addPath(line(4, 18, 20, 18)), 2));
        // The digits are tiny open lines, not text, so the glyph needs no font.
        def("list.number",
            G().stroke(line(9, 6, 21, 6).addPath(line(9, 12, 21, 12)).addPath(line(9, 18, 21, 18)), 1.8)
                .stroke(line(4.5, 4, 4.5, 8)
                            .addPath(poly({{3, 10.5}, {6, 10.5}, {3, 14}, {6, 14}}, false))
                            .addPath(poly({{3, 16.5}, {6, 16.5}, {4.5, 18}, {6, 19.5}, {3, 19.5}}, false)),
                        1.2));
        def("tablecells",
            G().stroke(rrect(3, 4, 18, 16, 2), 1.6)
                .stroke(line(3, 9.5, 21, 9.5).addPath(line(3, 14.8, 21, 14.8)).addPath(line(12, 4, 12, 20)), 1.4));
        def("rectangle.stack",
            G().stroke(rrect(3, 9, 18, 12, 2), 1.6).stroke(line(5, 6, 19, 6).addPath(line(7.5, 3, 16.5, 3)), 1.6));
        def("rectangle.3.group", G().stroke(rrect(3, 3, 8, 8, 1.5), 1.6)
                                     .stroke(rrect(13, 3, 8, 8, 1.5), 1.6)
                                     .stroke(rrect(3, 13, 18, 8, 1.5), 1.6));
        def("rectangle.3.group.fill",
            G().fill(rrect(2.5, 2.5, 9, 9, 2)).fill(rrect(12.5, 2.5, 9, 9, 2)).fill(rrect(2.5, 12.5, 19, 9, 2)));
        // Built by a lambda that is called on the spot, because the dots come from a loop. Their
        // centres fall at 5, 12 and 19 in both directions, symmetric about 12.
        def("circle.grid.3x3.fill", [] {
            G g;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) g.fill(circle(5 + c * 7, 5 + r * 7, 2.6));
            }
            return g;
        }());
        def("menubar.rectangle",
            G().stroke(rrect(2.5, 4, 19, 16, 2.5), 1.6).fill(rect(2.5, 5, 19, 3).addRect({{5, 4}, {14, 2}})));
        def("menubar.dock.rectangle",
            G().stroke(rrect(2.5, 4, 19, 16, 2.5), 1.6).fill(rect(3.5, 5, 17, 2.5)).fill(rrect(6, 15.5, 12, 2.5, 1)));
        // The dotted side is made of separate dashes, each 1.5 long with a gap of 1.5, starting at
        // x 9, 12 and 15, so the stroke needs no dash pattern.
        def("point.3.connected.trianglepath.dotted",
            G().stroke(line(6, 17, 12, 6), 1.4)
                .stroke(line(12, 6, 18, 17), 1.4)
                .stroke(
                    Path().addLine({9, 18}, {10.5, 18}).addPath(line(12, 18, 13.5, 18)).addPath(line(15, 18, 16.5, 18)),
                    1.4)
                .fill(circle(12, 5.5, 3))
                .fill(circle(5.5, 18, 3))
                .fill(circle(18.5, 18, 3)));
        // The assistant's symbols.
        def("sparkles", G().fill(sparkle(10, 13, 8)).fill(sparkle(18.5, 5.5, 3.5)).fill(sparkle(19, 18.5, 2.5)));
        def("arrow.up",
            G().stroke(line(12, 20, 12, 4.5).addPath(poly({{5.5, 11}, {12, 4.5}, {18.5, 11}}, false)), 2.4));
        def("exclamationmark.triangle.fill", G().fill(poly({{12, 2.5}, {22.5, 20.5}, {1.5, 20.5}}, true))
                                                 .cutStroke(line(12, 9, 12, 14), 2.2)
                                                 .cut(circle(12, 17.2, 1.3)));
        // Works on the local map because table() is still being initialised here. Code called from
        // this point must not go back through Symbols: entering a static's initialiser again is
        // undefined behaviour.
        addToolIconGlyphs(m);
        return m;
    }();
    return t;
}

}  // namespace

bool Symbols::isAvailable(const std::string& name) {
    return glyph(name) != nullptr;
}

// Uses find, so an unknown name gives null and adds no empty entry, as operator[] would. The
// pointer leads into the map itself and stays valid when other names are added, since map entries
// don't move.
const SymbolGlyph* Symbols::glyph(const std::string& name) {
    auto& t = table();
    auto it = t.find(name);
    return it == t.end() ? nullptr : &it->second;
}

std::vector<std::string> Symbols::names() {
    std::vector<std::string> out;
    // The map is ordered by key, so the names come out sorted whatever order they were defined in.
    for (const auto& [name, g] : table()) out.push_back(name);
    return out;
}

void Symbols::add(const std::string& name, SymbolGlyph glyph) {
    // Adds a new name or replaces an existing glyph in place, so a pointer obtained earlier for
    // that name then shows the new parts.
    table()[name] = std::move(glyph);
}

// Gives the largest centred square, so the square grid isn't stretched: a 40 by 20 rectangle at
// (0, 0) yields side 20 at (10, 0). A negative width or height is clamped to a side of 0 at the
// centre.
Rect Symbols::fitted(Rect r) {
    const double side = std::max(0.0, std::min(r.size.width, r.size.height));
    return {{r.midX() - side / 2, r.midY() - side / 2}, {side, side}};
}

}  // namespace qv::ui
