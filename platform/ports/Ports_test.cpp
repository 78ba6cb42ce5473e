#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/ports/LocalPort.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

namespace qv::ports {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kWait = std::chrono::seconds(5);

struct Received {
    std::int32_t id;
    Bytes data;
    bool onLoopThread;
};

class PortsTest : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::thread loopThread;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Received> received;

    void SetUp() override {
        char pattern[] = "/tmp/qv-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        loopThread = std::thread([l = loop] { l->run(); });
    }
    void TearDown() override {
        setExpectedPeerUidForTesting(std::nullopt);
        loop->stop();
        loopThread.join();
        std::filesystem::remove_all(runtimeDir);
    }

    // A port that records each message and answers id 0 with 4 bytes.
    std::unique_ptr<LocalPort> serve(const std::string& name) {
        auto port = LocalPort::create(name, [this](std::int32_t id, std::span<const std::uint8_t> data) {
            std::optional<Bytes> reply;
            if (id == 0) reply = Bytes{1, 0, 0, 0};
            std::lock_guard lock(mutex);
            received.push_back({id, Bytes(data.begin(), data.end()), loop->isCurrentThread()});
            cv.notify_all();
            return reply;
        });
        EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error().message);
        if (!port.ok()) return nullptr;
        EXPECT_TRUE((*port)->schedule(loop).ok());
        return std::move(port.value());
    }
    bool waitForMessages(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kWait, [&] { return received.size() >= n; });
    }
    std::string socketPath(const std::string& name) { return runtimeDir + "/quorvane/ports/" + name; }

    // A plain socket to the port, for what RemotePort would never send.
    int rawConnect(const std::string& name) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socketPath(name);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    // True when the server drops the connection within the wait (EOF, or a
    // reset when it closed with our bytes unread).
    static bool droppedByServer(int fd) {
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
};

TEST_F(PortsTest, RequestReplyAndOneWayMessagesArriveOnTheRunLoop) {
    auto local = serve("com.quorvane.core");
    ASSERT_TRUE(local);
    auto remote = RemotePort::connect("com.quorvane.core");
    ASSERT_TRUE(remote.ok()) << remote.error().message;

    auto reply = (*remote)->send(0, {}, 5, 5.0);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value(), (Bytes{1, 0, 0, 0}));

    const Bytes payload{7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    auto oneWay = (*remote)->send(2, payload, 5);
    ASSERT_TRUE(oneWay.ok());
    EXPECT_FALSE(oneWay.value().has_value());

    // The callback returns nothing: a waiting sender gets no data, not a time-out.
    auto none = (*remote)->send(-3, payload, 5, 5.0);
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_FALSE(none.value().has_value());

    ASSERT_TRUE(waitForMessages(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].id, 0);
    EXPECT_TRUE(received[0].data.empty());
    EXPECT_EQ(received[1].id, 2);
    EXPECT_EQ(received[1].data, payload);
    EXPECT_EQ(received[2].id, -3);
    for (const auto& r : received) EXPECT_TRUE(r.onLoopThread);
}

TEST_F(PortsTest, RemoteBecomesInvalidWhenTheLocalPortCloses) {
    auto local = serve("com.quorvane.core.1");
    bool localInvalidated = false;
    local->setInvalidationCallback([&] { localInvalidated = true; });
    auto remote = RemotePort::connect("com.quorvane.core.1");
    ASSERT_TRUE(remote.ok());
    std::mutex m;
    std::condition_variable invalidated;
    bool gone = false;
    (*remote)->setInvalidationCallback([&] {
        std::lock_guard lock(m);
        gone = true;
        invalidated.notify_all();
    });

    local->invalidate();
    EXPECT_TRUE(localInvalidated);
    EXPECT_FALSE(local->isValid());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(invalidated.wait_for(lock, kWait, [&] { return gone; }));
    }
    EXPECT_FALSE((*remote)->isValid());
    EXPECT_EQ((*remote)->send(1, Bytes{1, 0, 0, 0}, 1).error().code, status::invalid);
    EXPECT_EQ(RemotePort::connect("com.quorvane.core.1").error().code, status::noSuchPort);
}

TEST_F(PortsTest, OversizedFramesAreRefusedAndDropTheConnection) {
    auto local = serve("big");
    auto remote = RemotePort::connect("big");
    ASSERT_TRUE(remote.ok());
    const Bytes tooBig(kMaxPayload + 1, 0x55);
    EXPECT_EQ((*remote)->send(1, tooBig, 5).error().code, status::tooLarge);
    const Bytes atLimit(kMaxPayload, 0x66);
    ASSERT_TRUE((*remote)->send(1, atLimit, 5, 5.0).ok());
    ASSERT_TRUE(waitForMessages(1));

    // A peer announcing a larger frame is cut off before anything is delivered.
    const int fd = rawConnect("big");
    auto header = encodeFrame(FrameKind::oneWay, 9, 1, {});
    const std::uint32_t hugeLength = 2u << 20;
    std::memcpy(header.data() + 16, &hugeLength, 4);
    ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    EXPECT_TRUE(droppedByServer(fd));
    ::close(fd);
    // So is one that sends garbage.
    const int junk = rawConnect("big");
    const Bytes garbage(kFrameHeaderSize, 0xAB);
    ASSERT_EQ(::send(junk, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
    EXPECT_TRUE(droppedByServer(junk));
    ::close(junk);
    std::lock_guard lock(mutex);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(PortsTest, PeersOfAnotherUserAreRefused) {
    auto local = serve("guarded");
    setExpectedPeerUidForTesting(::geteuid() + 1);
    // Server side: the accepted connection is closed unread.
    const int fd = rawConnect("guarded");
    const auto frame = encodeFrame(FrameKind::oneWay, 1, 1, Bytes{1, 2, 3, 4});
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(droppedByServer(fd));
    ::close(fd);
    // Client side: a port served by another user is not trusted either.
    EXPECT_EQ(RemotePort::connect("guarded").error().code, status::refused);
    setExpectedPeerUidForTesting(std::nullopt);
    auto remote = RemotePort::connect("guarded");
    ASSERT_TRUE(remote.ok());
    ASSERT_TRUE((*remote)->send(0, {}, 5, 5.0).ok());
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, 0);
}

TEST_F(PortsTest, ALiveNameCannotBeTakenButAStaleSocketIsReplaced) {
    auto first = serve("com.quorvane.core");
    ASSERT_TRUE(first);
    auto second = LocalPort::create("com.quorvane.core", [](std::int32_t, auto) { return std::nullopt; });
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, status::nameInUse);
    first->invalidate();
    EXPECT_FALSE(std::filesystem::exists(socketPath("com.quorvane.core")));

    // A socket file whose process died: bound, never unlinked, nobody listening.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socketPath("stale");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);
    ASSERT_TRUE(std::filesystem::exists(path));
    auto replaced = serve("stale");
    ASSERT_TRUE(replaced);
    auto remote = RemotePort::connect("stale");
    ASSERT_TRUE(remote.ok());
    EXPECT_TRUE((*remote)->send(0, {}, 5, 5.0).ok());
}

TEST_F(PortsTest, NamesAndDirectoriesAreChecked) {
    for (const char* bad : {"", ".hidden", "a/b", "../escape"})
        EXPECT_EQ(LocalPort::create(bad, [](std::int32_t, auto) { return std::nullopt; }).error().code,
                  status::badName)
            << bad;
    EXPECT_EQ(RemotePort::connect("a/b").error().code, status::badName);

    auto dir = portDirectory();
    ASSERT_TRUE(dir.ok());
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A directory others can enter is not used.
    ::chmod((runtimeDir + "/quorvane").c_str(), 0755);
    EXPECT_EQ(portDirectory().error().code, status::refused);
}

}  // namespace
}  // namespace qv::ports
