// RenderGate: the process-wide switch that tells live displays whether the
// main window can be seen at all. Written by the window's occlusion observer
// and read by display timers, both on the main thread; atomic so that a read
// from elsewhere is still defined.
#pragma once

#include <atomic>

namespace qv::RenderGate {

// True while the main window is wholly hidden; starts false.
inline std::atomic<bool> isMainWindowOccluded{false};

}  // namespace qv::RenderGate
