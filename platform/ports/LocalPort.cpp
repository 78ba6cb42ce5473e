#include "platform/ports/LocalPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"

namespace qv::ports {
namespace {

// How long the server waits for a slow reader to take a reply.
constexpr double kReplySendTimeout = 10.0;

thread_local std::int64_t tCurrentSenderPid = 0;

struct Connection {
    int fd = -1;
    std::int64_t pid = 0;  // the peer's process, read once at accept
    std::vector<std::uint8_t> pending;  // bytes of a frame not yet complete
    std::mutex writeMutex;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// True when something listens on the socket file.
bool someoneListens(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr = addressOf(path);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

}  // namespace

struct LocalPort::State {
    std::string path;
    int listenFd = -1;
    int wakeFd = -1;
    ino_t inode = 0;
    Callback callback;
    std::thread io;

    std::mutex mutex;
    bool valid = true;
    std::shared_ptr<runtime::RunLoop> loop;
    std::function<void()> onInvalidate;
    std::list<std::shared_ptr<Connection>> connections;  // owned by the I/O thread; shut down on invalidate

    bool stillValid() {
        std::lock_guard lock(mutex);
        return valid;
    }

    void serve(const std::shared_ptr<State>& self);
    bool readFrom(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& conn);
};

Result<std::unique_ptr<LocalPort>> LocalPort::create(const std::string& name, Callback callback) {
    auto path = socketPathFor(name);
    if (!path) return path.error();
    if (!callback) return Error{"a local port needs a callback", status::badName};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error{std::string("socket: ") + std::strerror(errno), status::transportError};
    sockaddr_un addr = addressOf(*path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            const int e = errno;
            ::close(fd);
            return Error{"bind " + *path + ": " + std::strerror(e), status::transportError};
        }
        if (someoneListens(*path)) {
            ::close(fd);
            return Error{"a port named " + name + " already exists", status::nameInUse};
        }
        // Left by a process that died: take the name over.
        ::unlink(path->c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            const int e = errno;
            ::close(fd);
            return Error{"bind " + *path + ": " + std::strerror(e), status::nameInUse};
        }
    }
    ::chmod(path->c_str(), 0600);
    if (::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(path->c_str());
        return Error{std::string("listen: ") + std::strerror(e), status::transportError};
    }
    auto state = std::make_shared<State>();
    state->path = *path;
    state->listenFd = fd;
    state->callback = std::move(callback);
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) state->inode = st.st_ino;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) {
        ::close(fd);
        ::unlink(path->c_str());
        return Error{"cannot create a wake descriptor", status::transportError};
    }
    return std::unique_ptr<LocalPort>(new LocalPort(name, std::move(state)));
}

LocalPort::LocalPort(std::string name, std::shared_ptr<State> state) : name_(std::move(name)), state_(std::move(state)) {}

LocalPort::~LocalPort() {
    invalidate();
    if (state_->wakeFd >= 0) ::close(state_->wakeFd);
}

Status LocalPort::schedule(std::shared_ptr<runtime::RunLoop> loop) {
    if (!loop) return Error{"no run loop", status::invalid};
    std::lock_guard lock(state_->mutex);
    if (!state_->valid) return Error{"port is invalid", status::invalid};
    if (state_->loop) return Error{"port is already scheduled", status::invalid};
    state_->loop = std::move(loop);
    state_->io = std::thread([self = state_] {
        pthread_setname_np(pthread_self(), "qv.port");
        self->serve(self);
    });
    return {};
}

void LocalPort::setInvalidationCallback(std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    state_->onInvalidate = std::move(callback);
}

bool LocalPort::isValid() const { return state_->stillValid(); }

void LocalPort::invalidate() {
    std::function<void()> onInvalidate;
    std::thread io;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->valid) return;
        state_->valid = false;
        onInvalidate = std::move(state_->onInvalidate);
        io = std::move(state_->io);
    }
    const std::uint64_t one = 1;
    (void)!::write(state_->wakeFd, &one, sizeof one);
    if (io.joinable()) io.join();
    // Senders see the connection end at once, even while a reply is pending.
    for (const auto& c : state_->connections) ::shutdown(c->fd, SHUT_RDWR);
    state_->connections.clear();
    ::close(state_->listenFd);
    state_->listenFd = -1;
    // Unlink only our own socket file, not one a later port put there.
    struct stat st {};
    if (::stat(state_->path.c_str(), &st) == 0 && st.st_ino == state_->inode) ::unlink(state_->path.c_str());
    if (onInvalidate) onInvalidate();
}

void LocalPort::State::serve(const std::shared_ptr<State>& self) {
    while (stillValid()) {
        std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (checkPeer(fd)) {
                    auto conn = std::make_shared<Connection>();
                    conn->fd = fd;
                    conn->pid = peerPid(fd);
                    connections.push_back(std::move(conn));
                } else {
                    ::close(fd);  // another user's process
                }
            }
        }
        std::size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            // Connections accepted in this pass have no pollfd yet.
            if (i >= fds.size() || !fds[i].revents || readFrom(self, *it)) {
                ++it;
            } else {
                ::shutdown((*it)->fd, SHUT_RDWR);
                it = connections.erase(it);
            }
        }
    }
}

// Reads what is there and hands complete frames to the run loop. False when
// the connection must go: closed, broken, or a bad or oversized frame.
bool LocalPort::State::readFrom(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& conn) {
    std::uint8_t chunk[65536];
    const ssize_t n = ::recv(conn->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    conn->pending.insert(conn->pending.end(), chunk, chunk + n);
    for (;;) {
        if (conn->pending.size() < kFrameHeaderSize) return true;
        auto header = decodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(conn->pending.data(), kFrameHeaderSize));
        if (!header) return false;
        if (header->kind != FrameKind::oneWay && header->kind != FrameKind::request) return false;
        const std::size_t total = kFrameHeaderSize + header->length;
        if (conn->pending.size() < total) return true;
        std::vector<std::uint8_t> payload(conn->pending.begin() + kFrameHeaderSize, conn->pending.begin() + total);
        conn->pending.erase(conn->pending.begin(), conn->pending.begin() + total);
        std::shared_ptr<runtime::RunLoop> runLoop;
        {
            std::lock_guard lock(mutex);
            runLoop = loop;
        }
        runLoop->post([self, conn, h = *header, payload = std::move(payload)] {
            if (!self->stillValid()) return;
            tCurrentSenderPid = conn->pid;
            auto reply = self->callback(h.messageID, payload);
            tCurrentSenderPid = 0;
            if (h.kind != FrameKind::request) return;
            const bool hasData = reply.has_value() && reply->size() <= kMaxPayload;
            auto frame = hasData ? encodeFrame(FrameKind::reply, 0, h.sequence, *reply)
                                 : encodeFrame(FrameKind::emptyReply, 0, h.sequence, {});
            std::lock_guard lock(conn->writeMutex);
            (void)writeAll(conn->fd, frame, deadlineAfter(kReplySendTimeout));
        });
    }
}

std::int64_t LocalPort::currentSenderPid() { return tCurrentSenderPid; }

}  // namespace qv::ports
