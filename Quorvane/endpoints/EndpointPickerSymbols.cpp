/*
 * Builds a few vector glyphs from circles and line segments and registers them in ui::Symbols
 * under the names by which widgets ask for them. The small helpers above the entry point build the
 * parts; it must run before one of these names is drawn.
 */
#include "Quorvane/endpoints/EndpointPickerSymbols.h"

#include <string>
#include <utility>

#include "platform/ui/Symbols.h"

namespace qv {

namespace {

using Kind = ui::SymbolGlyph::Part::Kind;

ui::SymbolGlyph::Part glyphPart(Kind kind, ui::Path path, double width = 2) {
    return {kind, std::move(path), width};
}
ui::Path glyphCircle(double cx, double cy, double r) {
    // The ellipse is given by its top left corner and size: centre 12, 12 and radius 10 become a
    // 20 by 20 box at 2, 2.
    return ui::Path::ellipse({{cx - r, cy - r}, {2 * r, 2 * r}});
}
ui::Path glyphLines(std::initializer_list<std::pair<ui::Point, ui::Point>> lines) {
    ui::Path p;
    for (const auto& [a, b] : lines) p.addLine(a, b);
    return p;
}

void addIfMissing(const std::string& name, ui::SymbolGlyph glyph) {
    // Checking first keeps a glyph that is already registered under the name.
    if (!ui::Symbols::isAvailable(name)) ui::Symbols::add(name, std::move(glyph));
}

}  // namespace

void addEndpointPickerSymbols() {
    // A local static is initialised once, on the first call, so later calls register nothing.
    static const bool added = [] {
        addIfMissing("plus.circle.fill",
                     {{glyphPart(Kind::fill, glyphCircle(12, 12, 10)),
                       glyphPart(Kind::cutStroke, glyphLines({{{12, 7}, {12, 17}}, {{7, 12}, {17, 12}}}), 2.2)}});
        addIfMissing(
            "xmark.circle",
            {{glyphPart(Kind::stroke, glyphCircle(12, 12, 9), 1.8),
              glyphPart(Kind::stroke, glyphLines({{{8.5, 8.5}, {15.5, 15.5}}, {{15.5, 8.5}, {8.5, 15.5}}}), 1.8)}});
        // Y grows downwards: the shaft runs from 3 to 15 and both barbs end on its tip.
        addIfMissing(
            "arrow.down.to.line",
            {{glyphPart(Kind::stroke, glyphLines({{{12, 3}, {12, 15}}, {{7, 10}, {12, 15}}, {{17, 10}, {12, 15}}}), 2),
              glyphPart(Kind::stroke, glyphLines({{{5, 20}, {19, 20}}}), 2)}});
        addIfMissing(
            "arrow.up.from.line",
            {{glyphPart(Kind::stroke, glyphLines({{{12, 16}, {12, 4}}, {{7, 9}, {12, 4}}, {{17, 9}, {12, 4}}}), 2),
              glyphPart(Kind::stroke, glyphLines({{{5, 20}, {19, 20}}}), 2)}});
        ui::Path plug;
        plug.addRoundedRect({{7, 4}, {10, 8}}, 1.5);
        addIfMissing("cable.connector.slash",
                     {{glyphPart(Kind::stroke, plug, 1.6),
                       glyphPart(Kind::stroke,
                                 glyphLines({{{12, 12}, {12, 21}}, {{10, 4}, {10, 1.5}}, {{14, 4}, {14, 1.5}}}), 1.8),
                       glyphPart(Kind::stroke, glyphLines({{{3.5, 3.5}, {20.5, 20.5}}}), 2)}});
        return true;
    }();
    (void)added;
}

}  // namespace qv
