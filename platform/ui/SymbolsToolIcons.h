// The glyphs of the tool kinds' symbol names (and the two the tool help card
// uses), kept apart from the kit's general glyphs. Symbols' table adds them
// once; names it already has are left alone.
#pragma once

#include <map>
#include <string>

#include "platform/ui/Symbols.h"

namespace qv::ui {

void addToolIconGlyphs(std::map<std::string, SymbolGlyph>& table);

}  // namespace qv::ui
