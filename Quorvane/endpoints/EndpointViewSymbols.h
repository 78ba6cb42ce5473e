// The symbols the endpoint pickers and the sources popover draw that the
// kit does not have yet. Main thread; idempotent.
#pragma once

namespace qv {

void ensureEndpointViewSymbols();

}  // namespace qv
