// Glyphs for the tool kinds' symbol names that the kit does not draw yet, so
// the tool picker's tiles show every chain tool's symbol. Names the kit
// already knows are left alone.
#pragma once

namespace qv {

// Main thread; the first call adds them, later calls do nothing.
void registerChainsToolSymbols();

}  // namespace qv
