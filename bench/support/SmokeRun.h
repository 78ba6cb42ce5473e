// Benchmarks only: CI runs every benchmark program briefly so none rots. With
// QUORVANE_BENCH_SMOKE set, programs that fix their own iteration counts or
// durations scale them down through these helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qv::bench {

inline bool isSmokeRun() { return std::getenv("QUORVANE_BENCH_SMOKE") != nullptr; }
// A fixed iteration count, a hundredth of it in a smoke run.
inline std::int64_t iterations(std::int64_t full) { return isSmokeRun() ? std::max<std::int64_t>(1, full / 100) : full; }
// A fixed duration in seconds, a twentieth of it in a smoke run.
inline double seconds(double full) { return isSmokeRun() ? full / 20.0 : full; }

}  // namespace qv::bench
