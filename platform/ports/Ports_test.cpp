/*
 * Runs the ports over real Unix sockets, with well-behaved peers and with hostile or sleepy ones.
 * The fixture gives a test its own runtime directory, a run loop on a second thread and a record
 * of received messages guarded by a mutex. serve() publishes a port whose callback fills that
 * record, and waitForMessages() blocks until enough has come in; rawConnect() and rawListen() play
 * the peers that break the rules. Tests about stalling move a test clock instead of sleeping. The
 * last test drives OutgoingQueue directly on a socket pair.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "platform/base/testing/Eventually.h"
#include "platform/clock/HostClock.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/OutgoingQueue.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

namespace qv::ports {
namespace {

using Bytes = std::vector<std::uint8_t>;
// An upper bound for waits that should succeed; they return as soon as their condition holds.
constexpr auto kWait = std::chrono::seconds(5);

template <typename Pred>
bool eventually(Pred pred) {
    return qv::test_support::eventually(pred, 10.0);
}

// onLoopThread is taken inside the callback, so it tells which thread served the message, not
// which one looked at the record.
struct Received {
    std::int32_t id;
    Bytes data;
    bool onLoopThread;
};

// Port callbacks capture the fixture. The ports are locals of the test bodies, so they are gone
// before TearDown() stops the loop and before the members below are destroyed.
class PortsTest : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::thread loopThread;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Received> received;

    void SetUp() override {
        // mkdtemp() writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/qv-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // XDG_RUNTIME_DIR has to be set before the first port call, because
        // privateRuntimeDirectory reads it each time to find the base directory.
        runtimeDir = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        // The thread holds its own reference to the loop, apart from the fixture's.
        loopThread = std::thread([l = loop] { l->run(); });
    }
    void TearDown() override {
        // The override is process-wide, and a failed ASSERT leaves a test early; without this
        // reset the next test could start with a foreign uid.
        setExpectedPeerUidForTesting(std::nullopt);
        // The loop must be told to stop before the join, which waits for run() to return. The
        // directory goes last, when the loop no longer serves anything in it.
        loop->stop();
        loopThread.join();
        std::filesystem::remove_all(runtimeDir);
    }

    // A port that records each message and answers id 0 with 4 bytes.
    std::unique_ptr<LocalPort> serve(const std::string& name) {
        auto port = LocalPort::create(name, [this](std::int32_t id, std::span<const std::uint8_t> data) {
            std::optional<Bytes> reply;
            if (id == 0) reply = Bytes{1, 0, 0, 0};
            // The callback runs on the loop's thread while the test thread reads the record, so
            // both sides take the mutex. The message is recorded before the reply is returned, so
            // a sender that has its reply can count on finding the entry.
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
    // Gives false after five seconds. More than n messages also satisfy it, so a test that needs
    // an exact count checks the size itself.
    bool waitForMessages(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kWait, [&] { return received.size() >= n; });
    }
    // Only builds the string: unlike socketPathFor it neither validates the name nor creates the
    // directories.
    std::string socketPath(const std::string& name) { return runtimeDir + "/quorvane/ports/" + name; }

    // A listening socket under a port's name that never reads what arrives.
    int rawListen(const std::string& name, int backlog) {
        // Called for its side effect: bind() below needs the folder to exist.
        auto dir = portDirectory();
        EXPECT_TRUE(dir.ok());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socketPath(name);
        // The extra byte copies the closing NUL.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        return fd;
    }
    static bool hungUp(int fd, int millis) {
        // POLLRDHUP shows that the peer has closed even while unread data is still waiting.
        // POLLHUP and POLLERR are reported without being asked for, hence the wider test below.
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, millis) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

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
        // With this receive time-out a server that keeps the connection open makes recv() fail
        // with EAGAIN after five seconds, which counts as not dropped, instead of hanging the
        // test. A byte that arrives counts as not dropped too.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
};

// Takes send() through its three good outcomes: a reply with data, a one-way message that waits
// for nothing, and a request answered without data.
TEST_F(PortsTest, RequestReplyAndOneWayMessagesArriveOnTheRunLoop) {
    auto local = serve("com.quorvane.core");
    ASSERT_TRUE(local);
    auto remote = RemotePort::connect("com.quorvane.core");
    ASSERT_TRUE(remote.ok()) << remote.error().message;

    auto reply = (*remote)->send(0, {}, 5, 5.0);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value(), (Bytes{1, 0, 0, 0}));

    const Bytes payload{7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // No reply time-out is passed, so this is the one-way form and its success carries no value.
    auto oneWay = (*remote)->send(2, payload, 5);
    ASSERT_TRUE(oneWay.ok());
    EXPECT_FALSE(oneWay.value().has_value());

    // The callback returns nothing: a waiting sender gets no data, not a time-out.
    auto none = (*remote)->send(-3, payload, 5, 5.0);
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_FALSE(none.value().has_value());

    // One connection keeps its messages in order, so the indexes below follow the three sends: 0,
    // 2, -3.
    ASSERT_TRUE(waitForMessages(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].id, 0);
    EXPECT_TRUE(received[0].data.empty());
    EXPECT_EQ(received[1].id, 2);
    EXPECT_EQ(received[1].data, payload);
    EXPECT_EQ(received[2].id, -3);
    for (const auto& r : received) EXPECT_TRUE(r.onLoopThread);
}

// Closing the served side must reach the remote side without the remote sending anything.
TEST_F(PortsTest, RemoteBecomesInvalidWhenTheLocalPortCloses) {
    auto local = serve("com.quorvane.core.1");
    bool localInvalidated = false;
    local->setInvalidationCallback([&] { localInvalidated = true; });
    auto remote = RemotePort::connect("com.quorvane.core.1");
    ASSERT_TRUE(remote.ok());
    // The remote's callback may run on another thread, so gone is shared under m. The local flag
    // is a plain bool because the local callback is expected to have run by the time invalidate()
    // returns.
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
    // Once the port is known to be invalid, a send fails at once with invalid, not with the
    // becameInvalid of a connection that breaks during a transfer.
    EXPECT_EQ((*remote)->send(1, Bytes{1, 0, 0, 0}, 1).error().code, status::invalid);
    EXPECT_EQ(RemotePort::connect("com.quorvane.core.1").error().code, status::noSuchPort);
}

TEST_F(PortsTest, OversizedFramesAreRefusedAndDropTheConnection) {
    auto local = serve("big");
    auto remote = RemotePort::connect("big");
    ASSERT_TRUE(remote.ok());
    // 1,048,577 bytes, one more than a message may carry. The sending side refuses it and keeps
    // its connection, as the send at the limit goes through the same port.
    const Bytes tooBig(kMaxPayload + 1, 0x55);
    EXPECT_EQ((*remote)->send(1, tooBig, 5).error().code, status::tooLarge);
    const Bytes atLimit(kMaxPayload, 0x66);
    ASSERT_TRUE((*remote)->send(1, atLimit, 5, 5.0).ok());
    ASSERT_TRUE(waitForMessages(1));

    // A peer announcing a larger frame is cut off before anything is delivered.
    const int fd = rawConnect("big");
    auto header = encodeFrame(FrameKind::oneWay, 9, 1, {});
    const std::uint32_t hugeLength = 2u << 20;
    // Overwrites the length, the fifth header word at offset 16. encodeFrame wrote 0 there for the
    // empty payload; now the header announces 2 MiB, and the server has to react to the header
    // alone, since no payload follows.
    std::memcpy(header.data() + 16, &hugeLength, 4);
    ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    EXPECT_TRUE(droppedByServer(fd));
    ::close(fd);
    // So is one that sends garbage.
    const int junk = rawConnect("big");
    // Exactly one header's worth of bytes, so the server has enough to judge: the magic reads
    // 0xABABABAB and does not match.
    const Bytes garbage(kFrameHeaderSize, 0xAB);
    ASSERT_EQ(::send(junk, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
    EXPECT_TRUE(droppedByServer(junk));
    ::close(junk);
    std::lock_guard lock(mutex);
    // Only the message at the limit was delivered.
    EXPECT_EQ(received.size(), 1u);
}

// A port served on the fixture's loop or on its own reading thread.
enum class Serving { onLoop, onOwnThread };

// Lets one test body run against both ways of serving a port.
Status start(LocalPort& port, Serving serving, const std::shared_ptr<runtime::RunLoop>& loop) {
    return serving == Serving::onLoop ? port.schedule(loop) : port.serveOnOwnThread("qv.test.port");
}

// Frames `first` to `first + count - 1`: frame i has id i and i % 3001 bytes of i.
Bytes framesFrom(int first, int count) {
    Bytes out;
    for (int i = first; i < first + count; ++i) {
        // The fill byte wraps at 256: frame 300 carries 300 bytes of value 44. Length and content
        // both depend on i, so a frame cut or joined in the wrong place shows up in the
        // comparison.
        const Bytes payload(static_cast<std::size_t>(i % 3001), static_cast<std::uint8_t>(i));
        const auto frame = encodeFrame(FrameKind::oneWay, i, 0, payload);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// The reader has to rebuild frames whatever the sizes of the writes, and must deliver the good
// frames that precede a bad one.
TEST_F(PortsTest, FramesThatArriveTogetherOrSplitAcrossReadsAreServedInOrderEitherWay) {
    for (const Serving serving : {Serving::onLoop, Serving::onOwnThread}) {
        SCOPED_TRACE(serving == Serving::onLoop ? "on a loop" : "on its own thread");
        {
            std::lock_guard lock(mutex);
            // Both rounds use the fixture's record, so the second starts by emptying it. The first
            // round's port is already gone, being local to the loop body.
            received.clear();
        }
        // Does not use serve(), which always schedules on the loop.
        auto local = LocalPort::create("qv.test.batches", [this](std::int32_t id, std::span<const std::uint8_t> data) {
            std::lock_guard lock(mutex);
            received.push_back({id, Bytes(data.begin(), data.end()), loop->isCurrentThread()});
            cv.notify_all();
            return id == 0 ? std::optional<Bytes>(Bytes{9}) : std::nullopt;
        });
        ASSERT_TRUE(local.ok());
        ASSERT_TRUE(start(**local, serving, loop).ok());
        // 400 frames in writes of odd sizes, so that many come in one read
        // and some are cut by a write or by the end of a read, then a request
        // among them; then good frames and a bad one in one write.
        const int fd = rawConnect("qv.test.batches");
        Bytes stream = framesFrom(1, 200);
        // Id 0 draws a one-byte reply, and sequence 77 marks it as the answer to this request.
        const auto request = encodeFrame(FrameKind::request, 0, 77, {});
        const auto rest = framesFrom(201, 200);
        stream.insert(stream.end(), request.begin(), request.end());
        stream.insert(stream.end(), rest.begin(), rest.end());
        // The stream is 80,200 payload bytes plus 401 headers, 88,220 in all. The steps run 7, 38,
        // 193, 968, 4843, 24218, and the seventh write takes the remaining 57,953. The first is
        // shorter than a header, so even a header arrives in pieces.
        for (std::size_t at = 0, step = 7; at < stream.size(); at += step, step = step * 5 % 150001 + 3) {
            const std::size_t size = std::min(step, stream.size() - at);
            ASSERT_EQ(::send(fd, stream.data() + at, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
        }
        // Room for the header and the single payload byte 9, which is all the server sends back on
        // this connection.
        Bytes reply(kFrameHeaderSize + 1);
        ASSERT_TRUE(readExact(fd, reply, deadlineAfter(5)).ok());
        const auto header =
            decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(reply.data(), kFrameHeaderSize));
        ASSERT_TRUE(header.ok());
        EXPECT_EQ(header->sequence, 77u);
        EXPECT_EQ(reply.back(), 9);
        // Frames 401 and 402 with 20 bad bytes right behind them in the same write: the two must
        // still be delivered although the connection is then dropped.
        Bytes last = framesFrom(401, 2);
        last.insert(last.end(), kFrameHeaderSize, 0xAB);
        ASSERT_EQ(::send(fd, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
        EXPECT_TRUE(droppedByServer(fd));
        ::close(fd);
        // 400 frames, the request and the last two.
        ASSERT_TRUE(waitForMessages(403));
        std::lock_guard lock(mutex);
        ASSERT_EQ(received.size(), 403u);
        int next = 1;
        for (std::size_t i = 0; i < received.size(); ++i) {
            // The request has no place in the numbering, so next counts only the one-way frames
            // and ends one past 402.
            if (received[i].id == 0) continue;  // the request
            ASSERT_EQ(received[i].id, next) << "at " << i;
            EXPECT_EQ(received[i].data, Bytes(static_cast<std::size_t>(next % 3001), static_cast<std::uint8_t>(next)));
            EXPECT_EQ(received[i].onLoopThread, serving == Serving::onLoop);
            ++next;
        }
        EXPECT_EQ(next, 403);
    }
}

// Closing a port from inside its own callback must also discard the frames that were read along
// with the current one.
TEST_F(PortsTest, ACallbackThatClosesThePortStopsTheFramesReadWithItsOwn) {
    for (const Serving serving : {Serving::onLoop, Serving::onOwnThread}) {
        SCOPED_TRACE(serving == Serving::onLoop ? "on a loop" : "on its own thread");
        // Atomic because the callback counts on a serving thread and the test reads the total on
        // its own.
        std::atomic<int> calls{0};
        std::promise<void> drained;
        // Filled in once create() has returned. No client connects before start(), so the callback
        // finds it set.
        LocalPort* self = nullptr;
        auto local = LocalPort::create("qv.test.closing", [&](std::int32_t id, std::span<const std::uint8_t>) {
            ++calls;
            if (id == 3) {
                // Frames 4 to 50 may already sit in the reader's buffer at this point; none of
                // them may reach the callback.
                self->invalidate();
                // Whatever was read before the port closed is posted ahead of this.
                if (serving == Serving::onLoop)
                    loop->post([&] { drained.set_value(); });
                else
                    drained.set_value();
            }
            return std::optional<Bytes>{};
        });
        ASSERT_TRUE(local.ok());
        self = local->get();
        ASSERT_TRUE(start(**local, serving, loop).ok());
        const int fd = rawConnect("qv.test.closing");
        const Bytes frames = framesFrom(1, 50);  // one write: read together
        ASSERT_EQ(::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
        // Waiting for this first gives a wrongly delivered frame its chance to be counted;
        // checking calls right away could pass too early.
        ASSERT_EQ(drained.get_future().wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(calls.load(), 3);
        EXPECT_FALSE((*local)->isValid());
        EXPECT_TRUE(droppedByServer(fd));
        ::close(fd);
    }
}

TEST_F(PortsTest, PeersOfAnotherUserAreRefused) {
    auto local = serve("guarded");
    // The test cannot change its own user, so it moves the expected uid instead, and its own
    // connections now look foreign to both sides.
    setExpectedPeerUidForTesting(::geteuid() + 1);
    // Server side: the accepted connection is closed unread.
    const int fd = rawConnect("guarded");
    const auto frame = encodeFrame(FrameKind::oneWay, 1, 1, Bytes{1, 2, 3, 4});
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // The server may close with the frame still unread, which the client sees as a reset, so
    // either ending is accepted.
    EXPECT_TRUE(droppedByServer(fd));
    ::close(fd);
    // Client side: a port served by another user is not trusted either.
    EXPECT_EQ(RemotePort::connect("guarded").error().code, status::refused);
    // The same port accepts peers again, which shows that the refusals did not damage it.
    setExpectedPeerUidForTesting(std::nullopt);
    auto remote = RemotePort::connect("guarded");
    ASSERT_TRUE(remote.ok());
    ASSERT_TRUE((*remote)->send(0, {}, 5, 5.0).ok());
    std::lock_guard lock(mutex);
    // The refused frame had id 1, so a single entry with id 0 proves it never reached the
    // callback. No wait is needed, as the reply came after the entry was made.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, 0);
}

// A socket file alone does not make a name taken; what counts is whether somebody still listens
// behind it.
TEST_F(PortsTest, ALiveNameCannotBeTakenButAStaleSocketIsReplaced) {
    auto first = serve("com.quorvane.core");
    ASSERT_TRUE(first);
    auto second = LocalPort::create("com.quorvane.core", [](std::int32_t, auto) { return std::nullopt; });
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, status::nameInUse);
    first->invalidate();
    // Closing a port also removes its file, so the name is free at once.
    EXPECT_FALSE(std::filesystem::exists(socketPath("com.quorvane.core")));

    // A socket file whose process died: bound, never unlinked, nobody listening.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socketPath("stale");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);
    // Closing a bound Unix socket leaves its file behind, which the rest of the test depends on.
    ASSERT_TRUE(std::filesystem::exists(path));
    auto replaced = serve("stale");
    ASSERT_TRUE(replaced);
    auto remote = RemotePort::connect("stale");
    ASSERT_TRUE(remote.ok());
    EXPECT_TRUE((*remote)->send(0, {}, 5, 5.0).ok());
}

// Two programs started together: one serves the name, the other is told it
// is taken, in every round. (A socket bound but not yet listening looked like
// a dead process's, and the second creator took it over.)
TEST_F(PortsTest, TwoCreatorsAtOnceNeverBothServeTheName) {
    constexpr int kRounds = 400;
    const std::string path = socketPath("com.quorvane.race");
    // Creates the folder, which the raw bind() in the odd rounds needs.
    ASSERT_TRUE(portDirectory().ok());
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 1) {
            // Every other round the name is a dead process's: both would take it over.
            const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::close(dead);
        }
        // Holds both threads until each has arrived, so that the two create() calls overlap as
        // closely as possible.
        std::latch start(2);
        // Starts as two errors that the threads overwrite. Each thread writes its own slot and
        // both are joined before anything is read, so no lock is needed.
        std::array<Result<std::unique_ptr<LocalPort>>, 2> made{Error{}, Error{}};
        const auto create = [&](std::size_t i) {
            start.arrive_and_wait();
            made[i] = LocalPort::create("com.quorvane.race", [](std::int32_t, auto) { return std::nullopt; });
        };
        std::thread a(create, 0), b(create, 1);
        a.join();
        b.join();
        // Adds two bools: 2 would mean both serve the name, 0 that each gave way to the other.
        const int served = made[0].ok() + made[1].ok();
        ASSERT_EQ(served, 1) << "round " << round;
        const auto& lost = made[0].ok() ? made[1] : made[0];
        ASSERT_EQ(lost.error().code, status::nameInUse) << lost.error().message;
        (made[0].ok() ? *made[0] : *made[1])->invalidate();
        // The file must be gone before the next round, or the raw bind() of an odd round would
        // fail because the address is in use.
        ASSERT_FALSE(std::filesystem::exists(path)) << "round " << round;
    }
}

// What killed clients leave: only our own dead sockets of gone processes go.
TEST_F(PortsTest, StaleClientSocketsOfGoneProcessesAreRemoved) {
    ASSERT_TRUE(portDirectory().ok());
    // Leaves a socket file that nobody listens on and returns its path.
    const auto bindOnly = [&](const std::string& name) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socketPath(name);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        return path;
    };
    // A process id that is gone: a child that has ended and been reaped.
    const pid_t child = ::fork();
    // _exit() ends the child without running the exit handlers or flushing the buffers it
    // inherited from the test program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child still holds its process id.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string prefix = "com.quorvane.server.client.";
    const std::string gone = std::to_string(child);
    const std::string ours = std::to_string(::getpid());

    // The names are the prefix, a process id, a dot and a number. These two meet every condition
    // for removal; each of the others below misses one.
    const auto stale = bindOnly(prefix + gone + ".0");
    const auto staleToo = bindOnly(prefix + gone + ".3");
    const auto ofALiveProcess = bindOnly(prefix + ours + ".1");  // not listening now, but its process lives
    auto listening = serve(prefix + gone + ".7");                // someone listens on it
    ASSERT_TRUE(listening);
    // Another prefix, then a suffix that is not a number, then a regular file instead of a socket.
    const auto otherName = bindOnly("com.quorvane.other.client." + gone + ".0");
    const auto oddName = bindOnly(prefix + gone + ".x");
    const auto plainFile = socketPath(prefix + gone + ".9");
    std::ofstream(plainFile) << "not a socket";

    EXPECT_EQ(removeStalePorts(prefix), 2u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(staleToo));
    // Also checks the name that serve() listens on: its process id is gone, but the socket is in
    // use.
    for (const auto& kept : {ofALiveProcess, otherName, oddName, plainFile, socketPath(prefix + gone + ".7")})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

TEST_F(PortsTest, NamesAndDirectoriesAreChecked) {
    // Covers the empty name, the leading dot and the slash. The last one has both faults and is
    // already caught by its dot.
    for (const char* bad : {"", ".hidden", "a/b", "../escape"})
        EXPECT_EQ(LocalPort::create(bad, [](std::int32_t, auto) { return std::nullopt; }).error().code, status::badName)
            << bad;
    EXPECT_EQ(RemotePort::connect("a/b").error().code, status::badName);

    auto dir = portDirectory();
    ASSERT_TRUE(dir.ok());
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    // Creation asks for 0700, and ensurePrivateDirectory accepts no group or other bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A directory others can enter is not used.
    ::chmod((runtimeDir + "/quorvane").c_str(), 0755);
    // 0755 & 077 leaves 055, so the outer level is refused although the ports folder inside is
    // still 0700. This comes last because no port can be made here afterwards.
    EXPECT_EQ(portDirectory().error().code, status::refused);
}

// One client that sends requests and never reads the answers must not hold up the others, and must
// be cut off in the end.
TEST_F(PortsTest, RepliesNeverWaitForAPeerThatDoesNotReadThem) {
    clock::TestClock clock;
    auto local = serve("core");
    const int greedy = rawConnect("core");
    Bytes requests;
    // 20,000 requests of 20 bytes are 400,000 bytes; their replies, at 24 bytes each, would come
    // to 480,000.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const auto f = encodeFrame(FrameKind::request, 0, i + 1, {});
        requests.insert(requests.end(), f.begin(), f.end());
    }
    // On its own thread because the socket blocks: once the server stops reading from this
    // connection, send() would otherwise hold up the whole test.
    std::thread flood([&] {
        std::size_t done = 0;
        while (done < requests.size()) {
            const ssize_t n = ::send(greedy, requests.data() + done, requests.size() - done, MSG_NOSIGNAL);
            // Ends the flood when the server has closed the connection.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
    // Another sender is answered while the greedy one's replies pile up.
    for (int i = 0; i < 10; ++i) {
        auto remote = RemotePort::connect("core");
        ASSERT_TRUE(remote.ok());
        auto reply = (*remote)->send(0, {}, 5, 5.0);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_EQ(reply.value(), (Bytes{1, 0, 0, 0}));
    }
    // Closed once it has taken nothing for the stall time-out.
    EXPECT_TRUE(eventually([&] {
        // Moves the clock half a second past the stall time-out, then gives the server up to 20 ms
        // of real time to hang up; eventually() repeats the pair until it does.
        clock.advanceSeconds(kDefaultStallTimeout + 0.5);
        return hungUp(greedy, 20);
    }));
    EXPECT_EQ(local->stalledConnectionCount(), 1u);
    ::shutdown(greedy, SHUT_RDWR);
    // The shutdown above ends a send() that is still blocked, so the join returns. The descriptor
    // is closed only after that, since the thread uses it until then.
    flood.join();
    ::close(greedy);
}

// The connections all come from this one process, so they count towards the same cap.
TEST_F(PortsTest, ConnectionsPastTheCapOfAProcessAreClosedUnread) {
    auto local = LocalPort::create("capped", [](std::int32_t, auto) { return std::optional<Bytes>(Bytes{7}); });
    ASSERT_TRUE(local.ok());
    (*local)->setMaxConnectionsPerProcess(2);
    // The cap is set before the port starts serving, so it holds from the first connection on.
    ASSERT_TRUE((*local)->schedule(loop).ok());
    auto first = RemotePort::connect("capped");
    auto second = RemotePort::connect("capped");
    ASSERT_TRUE(first.ok() && second.ok());
    // A connect() succeeds as soon as the connection is in the backlog. The two replies prove that
    // the server has accepted both, so the raw socket below really is the third.
    ASSERT_TRUE((*first)->send(0, {}, 5, 5.0).ok());
    ASSERT_TRUE((*second)->send(0, {}, 5, 5.0).ok());
    const int third = rawConnect("capped");
    EXPECT_TRUE(droppedByServer(third));
    ::close(third);
    EXPECT_EQ((*local)->refusedConnectionCount(), 1u);
    // Refusing the third leaves the earlier two working.
    EXPECT_EQ((*first)->send(0, {}, 5, 5.0).value(), (Bytes{7}));
}

TEST_F(PortsTest, ConnectingToAFullBacklogFailsInsteadOfWaiting) {
    // On Linux a backlog of 0 still lets one connection wait.
    const int listener = rawListen("busy", 0);
    const int filler = rawConnect("busy");  // takes the one place
    // With a time-out of 0 the attempt must fail at once while the filler occupies that place.
    auto refused = RemotePort::connect("busy", 0.0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, status::notAccepting);
    // Room again: the next attempt gets through.
    const int accepted = ::accept(listener, nullptr, nullptr);
    // accept() has taken the filler out of the queue, which frees the place.
    EXPECT_TRUE(RemotePort::connect("busy", 0.0).ok());
    for (int fd : {accepted, filler, listener}) ::close(fd);
}

TEST_F(PortsTest, PostNeverWaitsAndAPeerThatTakesNothingIsClosed) {
    clock::TestClock clock;
    const int listener = rawListen("sleepy", 4);
    auto remote = RemotePort::connect("sleepy");
    ASSERT_TRUE(remote.ok());
    // Accepted but never read, so the data piles up in the socket and then in the sender's queue.
    const int sleepy = ::accept(listener, nullptr, nullptr);
    // Atomic because the callback may run on another thread than the test's.
    std::atomic<bool> invalidated{false};
    (*remote)->setInvalidationCallback([&] { invalidated = true; });
    const Bytes big(60000, 0x42);
    int refused = 0;
    // 40 frames of 60,020 bytes are about 2.4 MB, meant to be more than socket and queue take
    // together. Refusals must be queueFull and nothing else.
    for (int i = 0; i < 40; ++i) {
        auto s = (*remote)->post(0, big, 0.02);
        if (!s) {
            EXPECT_EQ(s.error().code, status::queueFull);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    // The port's own count has to match the refusals the caller saw.
    EXPECT_EQ((*remote)->droppedCount(), static_cast<std::uint64_t>(refused));
    // A full queue alone does not close the port; only a peer that takes nothing for the stall
    // time-out does.
    EXPECT_TRUE((*remote)->isValid());
    EXPECT_TRUE(eventually([&] {
        clock.advanceSeconds(kDefaultStallTimeout + 0.5);
        return invalidated.load();
    }));
    EXPECT_TRUE((*remote)->closedForStalling());
    // The peer sees the hang-up although it has never read the data in its buffer.
    EXPECT_TRUE(hungUp(sleepy, 5000));
    ::close(sleepy);
    ::close(listener);
}

TEST_F(PortsTest, AClosedPortIsFreedWithItsLoopEvenWithAMessageStillQueued) {
    // A loop nobody runs: the message read for it stays queued there.
    auto idle = runtime::RunLoop::create();
    // A witness for the callback's lifetime: the lambda holds a copy, so the count stays above 1
    // for as long as the callback exists anywhere.
    auto held = std::make_shared<int>(0);
    auto port = LocalPort::create("qv.test.queued", [held](std::int32_t, std::span<const std::uint8_t>) {
        return std::optional<Bytes>{};
    });
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE((*port)->schedule(idle).ok());
    auto remote = RemotePort::connect("qv.test.queued");
    ASSERT_TRUE(remote.ok());
    // One-way, because nobody runs the loop and a reply would never come.
    ASSERT_TRUE((*remote)->send(1, Bytes{1, 0, 0, 0}, 5).ok());
    // The loop's wake descriptor becomes readable when something is posted to it, so this wait
    // makes sure the message is queued before the port is closed.
    pollfd queued{idle->wakeFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, 5000), 1);

    (*port)->invalidate();
    // Frees the port first and the loop with its queued message second. If the two kept each other
    // alive, the count below would stay above 1.
    port->reset();
    idle.reset();
    EXPECT_EQ(held.use_count(), 1);  // the port's callback is gone
}

TEST_F(PortsTest, APortReleasedDuringProcessExitIsSafe) {
    // A fresh process, so that the port's holder below is made before the
    // hang-up watcher and therefore destroyed after it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit() runs the destructor of the static holder but not those of the locals, so the
    // remote port is released during exit. It also skips TearDown(), which is why the block
    // removes the directory itself. Code 2 marks a failed connect, and a crash on the way out
    // would not give code 0.
    EXPECT_EXIT(
        {
            static std::unique_ptr<RemotePort> releasedAtExit;
            auto local = serve("qv.test.exit");
            auto remote = RemotePort::connect("qv.test.exit", 1.0);
            if (!remote.ok()) std::_Exit(2);
            releasedAtExit = std::move(remote.value());
            std::filesystem::remove_all(runtimeDir);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OutgoingQueueTest, FramesExpireOnlyWhileThePeerTakesNothingAndNeverMidFrame) {
    clock::TestClock clock;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    OutgoingQueue queue;
    // Each frame is 20 + 30,000 bytes.
    auto frame = [](std::uint32_t n) { return encodeFrame(FrameKind::oneWay, 0, n, Bytes(30000, 0x11)); };
    // The loop below pushes until the socket buffer is full and something stays in the queue,
    // whatever the buffer's size; n counts the frames pushed so far.
    std::uint32_t n = 0;
    while (queue.empty()) ASSERT_TRUE(queue.push(pair[0], frame(++n), 0.02).ok());
    ASSERT_TRUE(queue.push(pair[0], frame(++n), 0.02).ok());
    // A reader that keeps taking bytes loses nothing, however old the frames.
    clock.advanceSeconds(1.0);
    std::vector<std::uint8_t> received;
    std::uint8_t chunk[65536];
    // Reads until nothing is left, which makes room for the next flush().
    auto drain = [&] {
        for (ssize_t r; (r = ::recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
            received.insert(received.end(), chunk, chunk + r);
    };
    drain();
    ASSERT_TRUE(queue.flush(pair[0], true).ok());
    EXPECT_EQ(queue.expiredCount(), 0u);
    drain();
    ASSERT_TRUE(queue.flush(pair[0], true).ok());
    drain();
    EXPECT_TRUE(queue.empty());
    // Every pushed frame has arrived in full.
    EXPECT_EQ(received.size(), n * (kFrameHeaderSize + 30000));

    // One that takes nothing: whole frames go after the time-out, a started one stays.
    received.clear();
    while (queue.empty()) ASSERT_TRUE(queue.push(pair[0], frame(++n), 0.02).ok());
    // Three more behind the one that did not fit; none of them can have started.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(pair[0], frame(++n), 0.02).ok());
    // Just past the 0.02 s, and this time nothing is read before the flush.
    clock.advanceSeconds(0.03);
    ASSERT_TRUE(queue.flush(pair[0]).ok());
    EXPECT_GE(queue.expiredCount(), 3u);  // and the first queued one too unless it had started
    EXPECT_TRUE(
        queue.stalled(clock::hostTimeNow() + clock::secondsToHostTime(kDefaultStallTimeout), kDefaultStallTimeout));
    drain();
    ASSERT_TRUE(queue.flush(pair[0], true).ok());
    drain();
    EXPECT_TRUE(queue.empty());
    // 0 stands for not blocked, as the queue is empty again.
    EXPECT_EQ(queue.blockedSince(), 0u);
    // What arrived is whole frames only.
    ASSERT_EQ(received.size() % (kFrameHeaderSize + 30000), 0u);
    // Steps from frame to frame; a header that decodes at each start shows that the boundaries
    // have held.
    for (std::size_t at = 0; at < received.size(); at += kFrameHeaderSize + 30000)
        EXPECT_TRUE(
            decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(received.data() + at, kFrameHeaderSize))
                .ok());
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace qv::ports
