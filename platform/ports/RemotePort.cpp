#include "platform/ports/RemotePort.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"

namespace qv::ports {

struct RemotePort::State {
    int fd = -1;
    std::int64_t peerPid = 0;
    std::atomic<bool> valid{true};
    std::mutex ioMutex;  // one exchange at a time; guards fd's closing
    std::uint32_t nextSequence = 1;
    std::mutex callbackMutex;
    std::function<void()> onInvalidate;

    // Marks invalid once; the first caller runs the callback.
    void becomeInvalid();
};

namespace {

// One thread for the process that notices when the far end of any remote port hangs up.
class HangupWatcher {
public:
    static HangupWatcher& shared() {
        static HangupWatcher watcher;
        return watcher;
    }

    void watch(int fd, const std::shared_ptr<RemotePort::State>& state) {
        std::lock_guard lock(mutex_);
        epoll_event ev{};
        ev.events = EPOLLRDHUP;  // not EPOLLIN: replies are read by the sender
        ev.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0) watched_[fd] = state;
    }

    void unwatch(int fd) {
        std::lock_guard lock(mutex_);
        if (watched_.erase(fd)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }

private:
    HangupWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "qv.port.watch");
            run();
        });
        thread_.detach();  // lives as long as the process
    }

    void run() {
        epoll_event events[16];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<RemotePort::State> state;
                {
                    std::lock_guard lock(mutex_);
                    auto it = watched_.find(events[i].data.fd);
                    if (it == watched_.end()) continue;
                    state = it->second.lock();
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                    watched_.erase(it);
                }
                if (state) state->becomeInvalid();
            }
        }
    }

    int epoll_;
    std::mutex mutex_;
    std::map<int, std::weak_ptr<RemotePort::State>> watched_;
    std::thread thread_;
};

}  // namespace

void RemotePort::State::becomeInvalid() {
    if (!valid.exchange(false)) return;
    // Wake a sender blocked on the socket; the fd itself closes with the port.
    ::shutdown(fd, SHUT_RDWR);
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackMutex);
        callback = std::move(onInvalidate);
    }
    if (callback) callback();
}

Result<std::unique_ptr<RemotePort>> RemotePort::connect(const std::string& name) {
    auto path = socketPathFor(name);
    if (!path) return path.error();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{std::string("socket: ") + std::strerror(errno), status::transportError};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == ENOENT || e == ECONNREFUSED) return Error{"no port named " + name, status::noSuchPort};
        return Error{"connect " + *path + ": " + std::strerror(e), status::transportError};
    }
    if (auto peer = checkPeer(fd); !peer) {
        ::close(fd);
        return peer.error();
    }
    auto state = std::make_shared<State>();
    state->fd = fd;
    state->peerPid = ports::peerPid(fd);
    HangupWatcher::shared().watch(fd, state);
    return std::unique_ptr<RemotePort>(new RemotePort(name, std::move(state)));
}

RemotePort::RemotePort(std::string name, std::shared_ptr<State> state) : name_(std::move(name)), state_(std::move(state)) {}

RemotePort::~RemotePort() {
    {
        std::lock_guard lock(state_->callbackMutex);
        state_->onInvalidate = nullptr;  // the owner is going away
    }
    invalidate();
    HangupWatcher::shared().unwatch(state_->fd);
    std::lock_guard lock(state_->ioMutex);
    ::close(state_->fd);
}

void RemotePort::setInvalidationCallback(std::function<void()> callback) {
    {
        std::lock_guard lock(state_->callbackMutex);
        state_->onInvalidate = std::move(callback);
    }
    // Already gone before anyone listened: say so now.
    if (!state_->valid) {
        std::function<void()> late;
        {
            std::lock_guard lock(state_->callbackMutex);
            late = std::move(state_->onInvalidate);
        }
        if (late) late();
    }
}

void RemotePort::invalidate() {
    HangupWatcher::shared().unwatch(state_->fd);
    state_->becomeInvalid();
}

bool RemotePort::isValid() const { return state_->valid; }

Result<std::optional<std::vector<std::uint8_t>>> RemotePort::send(std::int32_t messageID,
                                                                   std::span<const std::uint8_t> data,
                                                                   double sendTimeout,
                                                                   std::optional<double> replyTimeout) {
    using R = Result<std::optional<std::vector<std::uint8_t>>>;
    if (data.size() > kMaxPayload) return Error{"message over the size limit", status::tooLarge};
    std::lock_guard lock(state_->ioMutex);
    if (!state_->valid) return Error{"port is invalid", status::invalid};
    const std::uint32_t sequence = state_->nextSequence++;
    const auto frame = encodeFrame(replyTimeout ? FrameKind::request : FrameKind::oneWay, messageID, sequence, data);
    if (auto s = writeAll(state_->fd, frame, deadlineAfter(sendTimeout)); !s) {
        if (s.error().code == status::becameInvalid) state_->becomeInvalid();
        return s.error();
    }
    if (!replyTimeout) return R(std::nullopt);
    const auto deadline = deadlineAfter(*replyTimeout);
    for (;;) {
        std::uint8_t headerBytes[kFrameHeaderSize];
        auto fail = [&](const Error& e) -> R {
            // A stream cut mid-frame cannot be resynchronised.
            if (e.code != status::receiveTimeout) state_->becomeInvalid();
            return e;
        };
        if (auto s = readExact(state_->fd, headerBytes, deadline); !s) return fail(s.error());
        auto header = decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(headerBytes));
        if (!header || (header->kind != FrameKind::reply && header->kind != FrameKind::emptyReply)) {
            state_->becomeInvalid();
            return header ? Error{"unexpected frame from port", status::transportError} : header.error();
        }
        std::vector<std::uint8_t> payload(header->length);
        if (auto s = readExact(state_->fd, payload, deadline); !s) return fail(s.error());
        // A late reply to an earlier request that timed out is skipped.
        if (header->sequence != sequence) continue;
        if (header->kind == FrameKind::emptyReply) return R(std::nullopt);
        return R(std::optional<std::vector<std::uint8_t>>(std::move(payload)));
    }
}

std::int64_t RemotePort::peerPid() const { return state_->peerPid; }

}  // namespace qv::ports
