// How the canvas hands its engine a command: EngineThread::post, the one
// posting step the document bridge uses too (push onto the command queue,
// then signal the wake source and wake the loop; nothing waits). Without an
// engine the command is skipped and the canvas still changes. Include in
// .cpp files only: commands are heavy.
#pragma once

#include <utility>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"

namespace qv {

inline void postToEngine(EngineThread* engine, EngineCommand command) {
    if (engine) engine->post(std::move(command));
}

}  // namespace qv
