/*
 * Registers a set of vector glyphs with ui::Symbols, each under a fixed name and only if that name
 * is not available yet. Every glyph is a list of parts, made from circles, lines and polylines by
 * the small path helpers, on coordinates centred at (12, 12). ensureEndpointViewSymbols does the
 * work on its first call and nothing on later ones, so it can be called ahead of any drawing that
 * looks these names up.
 */
#include "Quorvane/endpoints/EndpointViewSymbols.h"

#include "platform/ui/Symbols.h"

namespace qv {
namespace {

using Part = ui::SymbolGlyph::Part;

Part glyphPart(Part::Kind kind, ui::Path path, double width = 2) {
    return Part{kind, std::move(path), width};
}
ui::Path glyphCircle(double r) {
    // Turns a radius into an origin and size around (12, 12): r = 10 gives origin (2, 2) and size
    // 20 by 20.
    return ui::Path::ellipse({{12 - r, 12 - r}, {2 * r, 2 * r}});
}
ui::Path glyphLine(double x1, double y1, double x2, double y2) {
    return ui::Path().addLine({x1, y1}, {x2, y2});
}
// The path stays open unless the caller closes it. An empty list gives an empty path, and a single
// point only a move.
ui::Path glyphPolyline(std::initializer_list<ui::Point> points) {
    ui::Path p;
    bool first = true;
    for (const auto& pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    return p;
}

// Only names no one has drawn yet: a glyph the kit gains later wins.
void addIfMissing(const std::string& name, std::vector<Part> parts) {
    if (ui::Symbols::isAvailable(name)) return;
    ui::Symbols::add(name, ui::SymbolGlyph{std::move(parts)});
}

}  // namespace

void ensureEndpointViewSymbols() {
    // The initialiser of a function-local static runs once, and that is what makes repeated calls
    // free; the returned true only gives the static a value.
    static const bool added = [] {
        using K = Part::Kind;
        // addPath joins both bars into one part. Each reaches 5 units from the centre, half the
        // disc's radius of 10.
        addIfMissing("plus.circle.fill",
                     {glyphPart(K::fill, glyphCircle(10)),
                      glyphPart(K::cutStroke, glyphLine(12, 7, 12, 17).addPath(glyphLine(7, 12, 17, 12)), 2.2)});
        addIfMissing("pencil.circle.fill",
                     {glyphPart(K::fill, glyphCircle(10)), glyphPart(K::cutStroke, glyphLine(8.5, 15.5, 15, 9), 2.6),
                      glyphPart(K::cutFill, glyphPolyline({{7, 17}, {7.6, 14.4}, {9.6, 16.4}}).close())});
        addIfMissing(
            "xmark.circle",
            {glyphPart(K::stroke, glyphCircle(9), 1.8),
             glyphPart(K::stroke, glyphLine(8.5, 8.5, 15.5, 15.5).addPath(glyphLine(15.5, 8.5, 8.5, 15.5)), 1.8)});
        addIfMissing("cable.connector.slash",
                     {glyphPart(K::stroke, ui::Path::roundedRect({{7, 2.5}, {10, 8}}, 1.5), 1.6),
                      glyphPart(K::stroke, glyphPolyline({{9, 10.5}, {9.5, 14}, {14.5, 14}, {15, 10.5}}), 1.6),
                      glyphPart(K::stroke, glyphLine(12, 14, 12, 22), 2),
                      glyphPart(K::stroke, glyphLine(3.5, 3.5, 20.5, 20.5), 1.8)});
        // The middle point of the polyline equals the end of the shaft, (12, 15.5); move both
        // together or the arrow head comes loose.
        addIfMissing("arrow.down.to.line", {glyphPart(K::stroke, glyphLine(12, 3.5, 12, 15.5), 2),
                                            glyphPart(K::stroke, glyphPolyline({{7.5, 11}, {12, 15.5}, {16.5, 11}}), 2),
                                            glyphPart(K::stroke, glyphLine(5, 20, 19, 20), 2)});
        addIfMissing("arrow.up.from.line", {glyphPart(K::stroke, glyphLine(12, 16, 12, 4), 2),
                                            glyphPart(K::stroke, glyphPolyline({{7.5, 8.5}, {12, 4}, {16.5, 8.5}}), 2),
                                            glyphPart(K::stroke, glyphLine(5, 20, 19, 20), 2)});
        // The two chevrons mirror each other about y = 12: 9.5 pairs with 14.5, and 5 with 19.
        addIfMissing("chevron.up.chevron.down",
                     {glyphPart(K::stroke, glyphPolyline({{7.5, 9.5}, {12, 5}, {16.5, 9.5}}), 2.2),
                      glyphPart(K::stroke, glyphPolyline({{7.5, 14.5}, {12, 19}, {16.5, 14.5}}), 2.2)});
        return true;
    }();
    (void)added;
}

}  // namespace qv
