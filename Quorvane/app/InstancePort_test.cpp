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
    const std::string name = "com.velmorra.quorvane.app.test." + std::to_string(::getpid());
    auto loop = runtime::RunLoop::create();
    std::thread serving([loop] { loop->run(); });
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
    EXPECT_TRUE(forwardToRunningInstance(name, {"/tmp/a.quorvane", "relative.quorvane"}).ok());
    EXPECT_TRUE(test_support::eventually([&] {
        std::lock_guard l(lock);
        return reopens == 1 && opened.size() == 1;
    }));
    std::lock_guard l(lock);
    // A path that is not absolute is dropped by the receiver.
    EXPECT_EQ(opened, std::vector<std::string>{"/tmp/a.quorvane"});
    (*port)->invalidate();
    loop->stop();
    serving.join();
    EXPECT_FALSE(forwardToRunningInstance(name, {}).ok());
}

TEST(InstancePort, DocumentArgumentsAreTheNonOptionsMadeAbsolute) {
    EXPECT_EQ(documentArguments({"quorvane", "--show-welcome", "a.quorvane", "/x/../y/b.quorvane", ""}, "/home/u"),
              (std::vector<std::string>{"/home/u/a.quorvane", "/y/b.quorvane"}));
    // The file after the first "--document" is the root model's to open, once.
    EXPECT_EQ(launchDocuments({"quorvane", "--document", "song.txt", "a.quorvane", "--document", "b.txt"}, "/home/u"),
              (std::vector<std::string>{"/home/u/a.quorvane", "/home/u/b.txt"}));
    EXPECT_EQ(launchDocuments({"quorvane", "a.quorvane", "--document"}, "/home/u"),
              (std::vector<std::string>{"/home/u/a.quorvane"}));
}

}  // namespace
}  // namespace qv::app
