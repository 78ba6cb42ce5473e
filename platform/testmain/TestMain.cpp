// The main of every test program without views.
#include <gmock/gmock.h>

#include "platform/testmain/TestWatchdog.h"

int main(int argc, char** argv) {
    qv::testing::dropShardsForFilteredRuns(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    qv::testing::installTestWatchdog();
    return RUN_ALL_TESTS();
}
