// Tests only: runs a function on an engine thread and waits for its result,
// so a test can touch the graph where the engine owns it. Expects the engine
// to answer within 10 s.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "Quorvane/engine/EngineThread.h"

namespace qv::testing {

template <typename F>
auto runOnEngine(EngineThread& engine, F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    engine.scheduleOnEngineThread([&task] { task(); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
}

}  // namespace qv::testing
