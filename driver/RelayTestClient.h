// Test helpers that speak the relay protocol through the ports layer: a
// client that gets an id, serves its port and watches destinations, and a
// bare listening socket that stands in for a client that never reads.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/Eventually.h"
#include "platform/ports/LocalPort.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/RunLoop.h"

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes int32Bytes(std::int32_t a) {
    Bytes b(4);
    std::memcpy(b.data(), &a, 4);
    return b;
}
inline Bytes int32Bytes(std::int32_t a, std::int32_t c) {
    Bytes b(8);
    std::memcpy(b.data(), &a, 4);
    std::memcpy(b.data() + 4, &c, 4);
    return b;
}

// Points XDG_RUNTIME_DIR (and XDG_DATA_HOME) at a fresh folder.
class TempRuntimeDir {
public:
    TempRuntimeDir() {
        char pattern[] = "/tmp/qv-driver-XXXXXX";
        path = ::mkdtemp(pattern) ? pattern : "";
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    }
    ~TempRuntimeDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// A thread running a run loop; work for it is posted and awaited.
class LoopThread {
public:
    // The loop is the thread's current one, as the driver finds it.
    LoopThread() {
        std::promise<std::shared_ptr<runtime::RunLoop>> made;
        auto future = made.get_future();
        thread_ = std::thread([&made] {
            auto l = runtime::RunLoop::current();
            made.set_value(l);
            l->run();
        });
        loop = future.get();
    }
    ~LoopThread() {
        loop->stop();
        thread_.join();
    }
    template <typename F>
    void sync(F f) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        loop->post([&] {
            f();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    std::shared_ptr<runtime::RunLoop> loop;

private:
    std::thread thread_;
};

template <typename Pred>
bool eventually(Pred pred, double seconds = 5.0) {
    return qv::test_support::eventually(pred, seconds);
}

class RelayTestClient {
public:
    struct Message {
        std::int32_t id = 0;
        Bytes data;
    };

    explicit RelayTestClient(std::string relayName = "com.quorvane.core") : relayName_(std::move(relayName)) {
        auto r = ports::RemotePort::connect(relayName_);
        if (r) relay_ = std::move(r).value();
    }
    ~RelayTestClient() { close(); }

    bool connected() const { return relay_ != nullptr; }

    std::optional<Bytes> request(std::int32_t id, const Bytes& data = {}) {
        auto r = relay_->send(id, data, 2.0, 2.0);
        if (!r) return std::nullopt;
        return *r;
    }
    void post(std::int32_t id, const Bytes& data) { (void)relay_->send(id, data, 2.0); }

    std::int32_t getClientID() {
        auto reply = request(0);
        if (!reply || reply->size() != 4) return -1;
        std::int32_t id;
        std::memcpy(&id, reply->data(), 4);
        return id;
    }

    // Serves "<relay>.<id>" and registers it. Waits until the relay has
    // handled the registration (a later request is answered after it).
    bool registerAs(std::int32_t id) {
        clientID = id;
        auto port = ports::LocalPort::create(relayName_ + "." + std::to_string(id),
                                             [this](std::int32_t mid, std::span<const std::uint8_t> data) {
                                                 std::lock_guard lock(mutex_);
                                                 inbox_.push_back({mid, Bytes(data.begin(), data.end())});
                                                 cv_.notify_all();
                                                 return std::optional<Bytes>{};
                                             });
        if (!port || !(*port)->schedule(loop_.loop)) return false;
        port_ = std::move(port).value();
        post(1, int32Bytes(id));
        return flush();
    }
    void watch(std::int32_t uniqueID) {
        post(2, int32Bytes(clientID, uniqueID));
        flush();
    }
    void unwatch(std::int32_t uniqueID) {
        post(3, int32Bytes(clientID, uniqueID));
        flush();
    }
    // A round trip: every request sent before it has been handled.
    bool flush() { return relay_->send(99, {}, 2.0, 2.0).ok(); }

    // Waits for `n` messages in all.
    bool waitFor(std::size_t n, double seconds = 5.0) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return inbox_.size() >= n; });
    }
    std::vector<Message> inbox() {
        std::lock_guard lock(mutex_);
        return inbox_;
    }
    void close() {
        if (port_) port_->invalidate();
    }

    std::int32_t clientID = 0;

private:
    std::string relayName_;
    LoopThread loop_;
    std::unique_ptr<ports::RemotePort> relay_;
    std::unique_ptr<ports::LocalPort> port_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Message> inbox_;
};

// A client port that is only a listening socket: the relay can connect, and
// what it sends piles up until the test reads it.
class RawClientPort {
public:
    explicit RawClientPort(const std::string& name, int backlog = 4) {
        auto path = ports::socketPathFor(name);
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, backlog);
        path_ = *path;
    }
    ~RawClientPort() {
        if (fd_ >= 0) ::close(fd_);
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    void accept() { fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC); }
    // Blocks until `n` bytes arrived.
    Bytes read(std::size_t n) {
        Bytes b(n);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::recv(fd_, b.data() + done, n - done, 0);
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
        }
        b.resize(done);
        return b;
    }
    // Reads what has arrived until the relay hangs up; the byte count.
    std::size_t readAll() {
        if (fd_ < 0) accept();
        std::size_t total = 0;
        std::uint8_t chunk[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return SIZE_MAX;  // still open
            const ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
            if (r <= 0) return total == 0 ? 0 : total;
            total += static_cast<std::size_t>(r);
        }
    }
    std::size_t available() const {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    }

private:
    int listenFd_ = -1;
    int fd_ = -1;
    std::string path_;
};

// Descriptors this process holds open.
inline std::size_t openDescriptorCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A bare connection to a named port, for what a RemotePort would never do.
inline int connectRaw(const std::string& name) {
    auto path = ports::socketPathFor(name);
    if (!path) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::size_t bufferedReplyBytes(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return static_cast<std::size_t>(n);
}

// True when the other end shut the connection within a few seconds, whether
// or not unread bytes are still waiting.
inline bool closedByPeer(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 5000) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Another process of our user that gets an id, serves its client port
// without ever reading it, registers, and sends `count` watches for one
// destination. Everything is prepared before fork: the child only makes
// system calls (the parent has threads).
class WatchFloodPeer {
public:
    WatchFloodPeer(std::int32_t uniqueID, int count, std::string relayName = "com.quorvane.core") {
        relayPath_ = ports::socketPathFor(relayName).valueOr("");
        portPrefix_ = ports::socketPathFor(relayName + ".").valueOr("");
        portPath_.resize(portPrefix_.size() + 16);
        idRequest_ = ports::encodeFrame(ports::FrameKind::request, 0, 1, {});
        auto add = [&](const std::vector<std::uint8_t>& f) { frames_.insert(frames_.end(), f.begin(), f.end()); };
        add(ports::encodeFrame(ports::FrameKind::oneWay, 1, 2, int32Bytes(0)));
        for (int i = 0; i < count; ++i) {
            idOffsets_.push_back(frames_.size() + ports::kFrameHeaderSize);
            add(ports::encodeFrame(ports::FrameKind::oneWay, 2, 3, int32Bytes(0, uniqueID)));
        }
        add(ports::encodeFrame(ports::FrameKind::request, 0, 4, {}));  // answered once all the above is handled
        idOffsets_.push_back(ports::kFrameHeaderSize);
    }
    ~WatchFloodPeer() { finish(); }

    bool start() {
        if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return false;
        child_ = ::fork();
        if (child_ == 0) runChild();
        pollfd p{ready_[0], POLLIN, 0};
        return child_ > 0 && ::poll(&p, 1, 10'000) == 1;
    }
    void finish() {
        if (child_ <= 0) return;
        (void)!::write(done_[1], "x", 1);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        for (int f : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(f);
    }

private:
    [[noreturn]] void runChild() {
        auto open = [](const char* path, bool listen) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
            const int rc = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                                  : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            if (rc != 0 || (listen && ::listen(fd, 4) != 0)) ::_exit(2);
            return fd;
        };
        const int relay = open(relayPath_.c_str(), false);
        std::uint8_t reply[ports::kFrameHeaderSize + 4];
        if (::write(relay, idRequest_.data(), idRequest_.size()) != static_cast<ssize_t>(idRequest_.size())) ::_exit(3);
        if (::recv(relay, reply, sizeof reply, MSG_WAITALL) != static_cast<ssize_t>(sizeof reply)) ::_exit(4);
        std::int32_t id;
        std::memcpy(&id, reply + ports::kFrameHeaderSize, 4);
        std::snprintf(portPath_.data(), portPath_.size(), "%s%d", portPrefix_.c_str(), id);
        open(portPath_.c_str(), true);  // served, never accepted nor read
        for (std::size_t at : idOffsets_) std::memcpy(frames_.data() + at, &id, 4);
        if (::write(relay, frames_.data(), frames_.size()) != static_cast<ssize_t>(frames_.size())) ::_exit(5);
        if (::recv(relay, reply, ports::kFrameHeaderSize, MSG_WAITALL) != static_cast<ssize_t>(ports::kFrameHeaderSize))
            ::_exit(6);
        (void)!::write(ready_[1], "r", 1);
        char c;
        (void)!::read(done_[0], &c, 1);
        ::unlink(portPath_.c_str());
        ::_exit(0);
    }

    std::string relayPath_, portPrefix_, portPath_;
    std::vector<std::uint8_t> idRequest_, frames_;
    std::vector<std::size_t> idOffsets_;
    int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
    pid_t child_ = -1;
};

}  // namespace qv::test
