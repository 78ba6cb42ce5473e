// Test helpers that speak the relay protocol through the ports layer: a
// client that gets an id, serves its port and watches destinations, and a
// bare listening socket that stands in for a client that never reads.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ports/LocalPort.h"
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

// Waits up to `seconds` for a cross-thread or socket delivery.
template <typename Pred>
bool eventually(Pred pred, double seconds = 5.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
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
    explicit RawClientPort(const std::string& name) {
        auto path = ports::socketPathFor(name);
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4);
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

}  // namespace qv::test
