// Binding again the studios' MIDI In and Out nodes when endpoints appear
// (a device replugged, its driver reloaded). Include in .cpp files only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace qv {

class ActivityViewModel;

// Binds again, in every studio of the model, the MIDI In and Out nodes that
// name one of these endpoints, by unique ID or by name.
void rebindNodesNaming(ActivityViewModel& model, const std::set<std::int32_t>& uniqueIDs,
                       const std::set<std::string>& names);

}  // namespace qv
