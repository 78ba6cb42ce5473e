/*
 * Stops a running engine thread with its studio, unless destruction happens on that thread.
 */
#include "Quorvane/session/StudioEngine.h"

#include "Quorvane/engine/EngineThread.h"

namespace qv {

StudioEngine::~StudioEngine() {
    if (thread_ && thread_->isRunning() && !thread_->isOnThisEngineThread()) (void)thread_->stop();
}

}  // namespace qv
