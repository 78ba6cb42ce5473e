// A deterministic text form of a layer tree for tests: one line per layer,
// indented by depth, with its class, name, frame and every property that
// differs from its default (colours as #rrggbbaa, numbers with at most 3
// decimals). The same tree always gives the same text; painting never
// changes it.
#pragma once

#include <string>

namespace qv::ui {

class Layer;
struct Color;

std::string dumpLayerTree(const Layer& root);

// The number and colour forms of the dump, for other text records.
std::string dumpNumber(double v);
std::string dumpColor(Color c);

}  // namespace qv::ui
