/*
 * Gives each gtest test a SIGALRM deadline and can log how long it took. The installer sets the
 * signal handler and registers a listener; at each test's start the listener formats the timeout
 * message and arms the alarm, and at its end it disarms the alarm and appends the time. The
 * message buffer and its length are all that the listener and the handler share.
 */
#include "platform/testmain/TestWatchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the alarm handler writes: filled before the alarm is armed, so the
// handler only reads it.
char g_message[1024];
std::size_t g_messageLength = 0;

// Uses just write and _exit, which are async-signal-safe; stdio or a normal exit could deadlock on
// a lock the interrupted code holds.
void onAlarm(int) {
    (void)!::write(STDERR_FILENO, g_message, g_messageLength);
    ::_exit(124);
}

unsigned limitSeconds() {
    const char* text = std::getenv("QUORVANE_TEST_TIMEOUT");
    if (text == nullptr) return 30;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole string must be a number from 1 to 86399: "45" gives 45, while "45s", "0", "" and
    // "86400" give 30.
    return end != text && *end == '\0' && value > 0 && value < 86400 ? static_cast<unsigned>(value) : 30;
}

class Watchdog final : public testing::EmptyTestEventListener {
public:
    Watchdog(unsigned limit, int timesFd) : limit_(limit), timesFd_(timesFd) {}

    void OnTestStart(const testing::TestInfo& info) override {
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        const int n = std::snprintf(g_message, sizeof g_message, "\n%s: still running after %u s, stopped\n",
                                    name_.c_str(), limit_);
        // snprintf returns the length it wanted, not what fitted: 1200 is clamped to 1023, which
        // leaves out the terminator.
        g_messageLength = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof g_message - 1);
        start_ = std::chrono::steady_clock::now();
        ::alarm(limit_);
    }

    void OnTestEnd(const testing::TestInfo&) override {
        ::alarm(0);
        // Negative when no path was given or the open failed; the time limit still works then.
        if (timesFd_ < 0) return;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        // One write per line: O_APPEND keeps the lines of parallel shards whole.
        const std::string line = std::to_string(ms) + "\t" + name_ + "\n";
        (void)!::write(timesFd_, line.data(), line.size());
    }

private:
    unsigned limit_;
    int timesFd_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

namespace qv::testing {

// Has to see argv before gtest's init, which removes the flags it recognizes.
void dropShardsForFilteredRuns(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0) {
            ::unsetenv("GTEST_TOTAL_SHARDS");
            ::unsetenv("GTEST_SHARD_INDEX");
            return;
        }
    }
}

void installTestWatchdog() {
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &action, nullptr);
    int timesFd = -1;
    if (const char* path = std::getenv("QUORVANE_TEST_TIMES"); path != nullptr && *path != '\0')
        timesFd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(limitSeconds(), timesFd));
}

}  // namespace qv::testing
