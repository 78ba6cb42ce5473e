// The glyphs only the chains screen draws: its toolbar's mark and the
// Convert button's arrow. Adds them to the kit's symbols once.
#pragma once

namespace qv {

void registerChainsSymbols();

}  // namespace qv
