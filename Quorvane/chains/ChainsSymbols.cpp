#include "Quorvane/chains/ChainsSymbols.h"

#include "platform/ui/Symbols.h"

namespace qv {
namespace {

using Kind = ui::SymbolGlyph::Part::Kind;

ui::SymbolGlyph::Part part(Kind kind, ui::Path path, double width = 2) {
    return {kind, std::move(path), width};
}

}  // namespace

void registerChainsSymbols() {
    static const bool once = [] {
        // A filled rounded square with a slider track and knob cut out of
        // it, over a line (the chains mode's mark).
        ui::SymbolGlyph mark;
        mark.parts.push_back(part(Kind::fill, ui::Path::roundedRect({{3, 2}, {18, 14}}, 3.5)));
        mark.parts.push_back(part(Kind::cutStroke, ui::Path().addLine({7, 9}, {17, 9}), 1.8));
        mark.parts.push_back(part(Kind::cutFill, ui::Path::ellipse({{9, 6}, {6, 6}})));
        mark.parts.push_back(part(Kind::stroke, ui::Path().addLine({5, 20.5}, {19, 20.5}), 2));
        ui::Symbols::add("slider.horizontal.below.square.fill", std::move(mark));

        // An outlined rounded square with an arrow pointing right.
        ui::SymbolGlyph arrow;
        arrow.parts.push_back(part(Kind::stroke, ui::Path::roundedRect({{3, 3}, {18, 18}}, 4), 1.8));
        arrow.parts.push_back(part(Kind::stroke, ui::Path().addLine({7.5, 12}, {16, 12}), 1.8));
        arrow.parts.push_back(
            part(Kind::stroke, ui::Path().moveTo({12.5, 8}).lineTo({16.5, 12}).lineTo({12.5, 16}), 1.8));
        ui::Symbols::add("arrow.forward.square", std::move(arrow));
        return true;
    }();
    (void)once;
}

}  // namespace qv
