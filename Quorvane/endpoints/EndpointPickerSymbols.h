// The few glyphs the endpoint picker draws that the kit's table lacks. Added
// once, and only where the kit has no glyph of that name yet.
#pragma once

namespace qv {

void addEndpointPickerSymbols();

}  // namespace qv
