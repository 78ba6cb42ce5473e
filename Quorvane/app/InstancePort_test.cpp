/*
 * Plays both sides of the hand-over in one process: a run loop on its own thread serves the port
 * while the test thread forwards files to it. What the handlers received is compared with what was
 * sent and what was given back. The argument functions are tested apart, since they only work on
 * strings.
 */
#include "Quorvane/app/InstancePort.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/base/testing/Eventually.h"
#include "platform/ports/LocalPort.h"
#include "platform/runtime/RunLoop.h"

namespace qv::app {
namespace {

TEST(InstancePort, ASecondLaunchHandsItsFilesOrAReopenToTheFirst) {
    // The process id keeps the test off the real application's port and off other test runs.
    const std::string name = "com.velmorra.quorvane.app.test." + std::to_string(::getpid());
    auto loop = runtime::RunLoop::create();
    std::thread serving([loop] { loop->run(); });
    // The handlers run on the serving thread while the test thread reads their results, so both
    // take this lock.
    std::mutex lock;
    std::vector<std::string> opened;
    int reopens = 0;
    auto port = serveInstancePort(name,
                                  {[&](const std::string& path) {
                                       std::lock_guard l(lock);
                                       opened.push_back(path);
                                   },
                                   [&] {
                                       std::lock_guard l(lock);
                                       ++reopens;
                                   }},
                                  loop);
    ASSERT_TRUE(port.ok()) << port.error().message;
    EXPECT_FALSE(serveInstancePort(name, {}, loop).ok());  // one instance holds the name

    EXPECT_TRUE(forwardToRunningInstance(name, {}).ok());
    // A path the instance cannot take is not sent but given back, to be said
    // by the launch that had it; the others still go.
    const std::string longest = "/" + std::string(kMaxForwardedPathBytes - 10, 'a') + ".quorvane";
    // The other path has 1 + 4086 + 9 = 4096 bytes, exactly the limit; this one has 1 + 4096 + 9 =
    // 4106 and must be refused.
    const std::string tooLong = "/" + std::string(kMaxForwardedPathBytes, 'a') + ".quorvane";
    const auto forwarded =
        forwardToRunningInstance(name, {"/tmp/a.quorvane", "relative.quorvane", tooLong, longest, "/tmp/b.quorvane"});
    ASSERT_TRUE(forwarded.ok()) << forwarded.error().message;
    EXPECT_EQ(*forwarded, (std::vector<std::string>{"relative.quorvane", tooLong}));
    EXPECT_NE(unforwardableMessage(tooLong).find("longer than the 4096 bytes"), std::string::npos);
    EXPECT_LT(unforwardableMessage(tooLong).size(), 300u);
    // The lock is taken anew for each poll, so the handlers can run in between. Five files less
    // two refused leave three opened.
    EXPECT_TRUE(test_support::eventually([&] {
        std::lock_guard l(lock);
        return reopens == 1 && opened.size() == 3;
    }));
    std::lock_guard l(lock);
    EXPECT_EQ(opened, (std::vector<std::string>{"/tmp/a.quorvane", longest, "/tmp/b.quorvane"}));
    (*port)->invalidate();
    // run() has to return before the join can; only then is it certain that nothing serves the
    // port and that the last forward must fail.
    loop->stop();
    serving.join();
    EXPECT_FALSE(forwardToRunningInstance(name, {}).ok());
}

TEST(InstancePort, DocumentArgumentsAreTheNonOptionsMadeAbsolute) {
    // The program name, the option and the empty argument all drop out.
    EXPECT_EQ(documentArguments({"quorvane", "--show-welcome", "a.quorvane", "/x/../y/b.quorvane", ""}, "/home/u"),
              (std::vector<std::string>{"/home/u/a.quorvane", "/y/b.quorvane"}));
    // The file after the first "--document" is the root model's to open, once.
    EXPECT_EQ(launchDocuments({"quorvane", "--document", "song.txt", "a.quorvane", "--document", "b.txt"}, "/home/u"),
              (std::vector<std::string>{"/home/u/a.quorvane", "/home/u/b.txt"}));
    // A "--document" at the very end names no file, so the list stays whole.
    EXPECT_EQ(launchDocuments({"quorvane", "a.quorvane", "--document"}, "/home/u"),
              (std::vector<std::string>{"/home/u/a.quorvane"}));
}

}  // namespace
}  // namespace qv::app
