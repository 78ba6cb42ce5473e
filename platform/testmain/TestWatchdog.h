#pragma once

// The test programs' per-test time limit and time record. A test program runs
// many tests in one process (ctest runs it in shards), so the limit that ctest
// would put on one process is kept here for each test instead.

namespace qv::testing {

// Call first in main, before any thread starts: a run given --gtest_filter
// (a test that starts its own program again for one test, or a developer
// running one test) runs what it names, whatever shard ctest gave its parent.
void dropShardsForFilteredRuns(int argc, char** argv);

// Call once after testing::InitGoogleTest. A test that runs longer than
// QUORVANE_TEST_TIMEOUT seconds (30 when unset) stops the program with its
// name on standard error and exit status 124. When QUORVANE_TEST_TIMES names
// a file, each finished test appends "<milliseconds>\t<Suite.Name>\n" to it.
void installTestWatchdog();

}  // namespace qv::testing
