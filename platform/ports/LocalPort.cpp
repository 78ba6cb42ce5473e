#include "platform/ports/LocalPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "platform/log/SystemLog.h"
#include "platform/ports/OutgoingQueue.h"
#include "platform/ports/PortFrame.h"
#include "platform/ports/PortSecurity.h"

namespace qv::ports {
namespace {

// Replies queued for a connection past which its requests are not read:
// a peer that never reads its replies cannot make the server work for it.
constexpr std::size_t kReplyBacklogToPauseReading = 64u << 10;
// Refused connections logged per port, one line each process.
constexpr std::size_t kLoggedRefusals = 64;

thread_local std::int64_t tCurrentSenderPid = 0;

const SystemLog& portsLog() {
    static const SystemLog log("com.velmorra.quorvane", "Ports");
    return log;
}

struct Connection {
    int fd = -1;
    std::int64_t pid = 0;               // the peer's process, read once at accept
    std::vector<std::uint8_t> pending;  // bytes of a frame not yet complete; I/O thread only
    std::mutex writeMutex;              // out, and every write to fd
    OutgoingQueue out;
    // Mirrors of out, for the I/O thread's poll set.
    std::atomic<bool> wantsWrite{false};
    std::atomic<std::size_t> queuedBytes{0};
    std::atomic<clock::HostTime> blockedSince{0};
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    void mirror() {
        wantsWrite.store(out.wantsWrite(), std::memory_order_relaxed);
        queuedBytes.store(out.bytes(), std::memory_order_relaxed);
        blockedSince.store(out.blockedSince(), std::memory_order_relaxed);
    }
};

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// True when something listens on the socket file. Without waiting: a
// listener whose backlog is full answers EAGAIN, and is alive.
bool someoneListens(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un addr = addressOf(path);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
    ::close(fd);
    return live;
}

// Taking a name, taking one over from a dead process and removing one are
// one step for all of the user's processes: they hold this lock on a file of
// the ports folder while they do it. Without it, a socket another process has
// bound but not yet listens on reads as a dead one's, and both serve the name.
// (The file stays: removing a lock file others may have open breaks the lock.)
class PortsFolderLock {
public:
    explicit PortsFolderLock(const std::string& socketPath) {
        const std::string lockPath = socketPath.substr(0, socketPath.rfind('/') + 1) + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        int locked;
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PortsFolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortsFolderLock(const PortsFolderLock&) = delete;
    PortsFolderLock& operator=(const PortsFolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

struct LocalPort::State : std::enable_shared_from_this<State> {
    std::string path;
    int listenFd = -1;
    int wakeFd = -1;
    int kickFd = -1;  // a reply was queued: poll again with its connection's writes
    ino_t inode = 0;
    Callback callback;
    std::thread io;

    std::mutex mutex;
    bool valid = true;
    std::shared_ptr<runtime::RunLoop> loop;  // null when the I/O thread runs the callback
    std::function<void()> onInvalidate;
    std::list<std::shared_ptr<Connection>> connections;  // owned by the I/O thread; shut down on invalidate
    std::atomic<std::size_t> maxPerProcess{kDefaultMaxConnectionsPerProcess};
    std::atomic<double> stallTimeout{kDefaultStallTimeout};
    std::atomic<std::size_t> connectionCount{0};
    std::atomic<std::uint64_t> stalled{0};
    std::atomic<std::uint64_t> refused{0};
    std::set<std::int64_t> loggedRefusals;  // I/O thread only

    // With the state, not the port: a reply still being written on the run
    // loop may kick the I/O thread after the port is gone.
    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
        if (kickFd >= 0) ::close(kickFd);
    }

    bool stillValid() {
        std::lock_guard lock(mutex);
        return valid;
    }

    void serve(const std::shared_ptr<State>& self);
    Status start(std::shared_ptr<runtime::RunLoop> runLoop, std::string threadName, std::function<void()> onStart);
    void accept();
    void reply(const std::shared_ptr<Connection>& conn, std::vector<std::uint8_t> frame);
    int waitMillis() const;
    bool readFrom(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& conn);
    // One complete frame of a read: its header and where its payload starts.
    struct Frame {
        FrameHeader header;
        std::size_t offset;
    };
    std::vector<Frame> frames;  // the complete frames of the read being served, kept between reads; I/O thread only
    void serveFrames(const std::shared_ptr<Connection>& conn, const std::vector<Frame>& frames,
                     std::span<const std::uint8_t> bytes);
};

Result<std::unique_ptr<LocalPort>> LocalPort::create(const std::string& name, Callback callback) {
    auto path = socketPathFor(name);
    if (!path) return path.error();
    if (!callback) return Error{"a local port needs a callback", status::badName};
    // Held until the socket listens: from then on it reads as alive.
    const PortsFolderLock folderLock(*path);
    if (!folderLock.held())
        return Error{"cannot lock the ports folder of " + *path + ": " + std::strerror(errno), status::transportError};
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
    state->kickFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0 || state->kickFd < 0) {
        ::close(fd);  // the state closes its own descriptors
        ::unlink(path->c_str());
        return Error{"cannot create a wake descriptor", status::transportError};
    }
    return std::unique_ptr<LocalPort>(new LocalPort(name, std::move(state)));
}

LocalPort::LocalPort(std::string name, std::shared_ptr<State> state)
    : name_(std::move(name)), state_(std::move(state)) {}

LocalPort::~LocalPort() {
    invalidate();
}

void LocalPort::setMaxConnectionsPerProcess(std::size_t count) {
    state_->maxPerProcess = count;
}
void LocalPort::setStallTimeout(double seconds) {
    state_->stallTimeout = seconds;
}
std::size_t LocalPort::connectionCount() const {
    return state_->connectionCount;
}
std::uint64_t LocalPort::stalledConnectionCount() const {
    return state_->stalled;
}
std::uint64_t LocalPort::refusedConnectionCount() const {
    return state_->refused;
}

Status LocalPort::schedule(std::shared_ptr<runtime::RunLoop> loop) {
    if (!loop) return Error{"no run loop", status::invalid};
    return state_->start(std::move(loop), "qv.port", nullptr);
}

Status LocalPort::serveOnOwnThread(const std::string& threadName, std::function<void()> onStart) {
    return state_->start(nullptr, threadName, std::move(onStart));
}

Status LocalPort::State::start(std::shared_ptr<runtime::RunLoop> runLoop, std::string threadName,
                               std::function<void()> onStart) {
    std::lock_guard lock(mutex);
    if (!valid) return Error{"port is invalid", status::invalid};
    if (io.joinable()) return Error{"port is already scheduled", status::invalid};
    loop = std::move(runLoop);
    io = std::thread([self = shared_from_this(), threadName = threadName.substr(0, 15), onStart = std::move(onStart)] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        if (onStart) onStart();
        self->serve(self);
    });
    return {};
}

void LocalPort::setInvalidationCallback(std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    state_->onInvalidate = std::move(callback);
}

bool LocalPort::isValid() const {
    return state_->stillValid();
}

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
    // From the port's own callback, on the I/O thread: that thread ends once
    // the callback returns.
    if (io.joinable() && io.get_id() == std::this_thread::get_id())
        io.detach();
    else if (io.joinable())
        io.join();
    // A message still queued on the loop holds the state, which held the loop:
    // let go of the loop, or a loop that never runs again keeps both alive.
    std::shared_ptr<runtime::RunLoop> loop;
    {
        std::lock_guard lock(state_->mutex);
        loop = std::move(state_->loop);
    }
    // Senders see the connection end at once, even while a reply is pending.
    for (const auto& c : state_->connections) ::shutdown(c->fd, SHUT_RDWR);
    state_->connections.clear();
    ::close(state_->listenFd);
    state_->listenFd = -1;
    // Unlink only our own socket file, not one a later port put there.
    {
        const PortsFolderLock folderLock(state_->path);
        struct stat st {};
        if (::stat(state_->path.c_str(), &st) == 0 && st.st_ino == state_->inode) ::unlink(state_->path.c_str());
    }
    if (onInvalidate) onInvalidate();
}

void LocalPort::State::accept() {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!checkPeer(fd)) {
        ::close(fd);  // another user's process
        return;
    }
    const std::int64_t pid = peerPid(fd);
    const auto held =
        std::count_if(connections.begin(), connections.end(), [&](const auto& c) { return c->pid == pid; });
    if (static_cast<std::size_t>(held) >= maxPerProcess.load()) {
        refused.fetch_add(1, std::memory_order_relaxed);  // counted before the peer can see it
        ::close(fd);
        if (loggedRefusals.size() < kLoggedRefusals && loggedRefusals.insert(pid).second)
            portsLog().notice("port " + path + ": process " + std::to_string(pid) + " holds " + std::to_string(held) +
                              " connections, the most one process may; refusing more");
        return;
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->pid = pid;
    connections.push_back(std::move(conn));
}

// Until the earliest stall deadline of a blocked connection; -1 for none.
int LocalPort::State::waitMillis() const {
    const clock::HostTime now = clock::hostTimeNow();
    const clock::HostTime bound = clock::secondsToHostTime(stallTimeout.load());
    std::uint64_t best = UINT64_MAX;
    for (const auto& c : connections) {
        const clock::HostTime since = c->blockedSince.load(std::memory_order_relaxed);
        if (since == 0) continue;
        best = std::min<std::uint64_t>(best, since + bound > now ? since + bound - now : 0);
    }
    if (best == UINT64_MAX) return -1;
    // Virtual time moves without waking us: look again soon.
    if (clock::isTestClockInstalled()) return 10;
    const std::uint64_t ms = (best + 999'999) / 1'000'000;
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void LocalPort::State::serve(const std::shared_ptr<State>& self) {
    std::vector<std::shared_ptr<Connection>> polled;
    std::vector<pollfd> fds;
    while (stillValid()) {
        fds.assign({{wakeFd, POLLIN, 0}, {kickFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
        polled.assign(connections.begin(), connections.end());
        for (const auto& c : polled) {
            short events = 0;
            if (c->queuedBytes.load(std::memory_order_relaxed) < kReplyBacklogToPauseReading) events |= POLLIN;
            if (c->wantsWrite.load(std::memory_order_relaxed)) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), waitMillis()) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents) {
            std::uint64_t v;
            (void)!::read(kickFd, &v, sizeof v);
        }
        if (fds[2].revents & POLLIN) accept();
        std::set<const Connection*> doomed;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const auto& conn = polled[i];
            const short revents = fds[i + 3].revents;
            if (!revents) continue;
            bool keep = true;
            if (revents & POLLOUT) {
                std::lock_guard lock(conn->writeMutex);
                keep = conn->out.flush(conn->fd, true).ok();
                conn->mirror();
            }
            if (keep && (revents & POLLIN)) keep = readFrom(self, conn);
            // Hung up while its reading is paused: nothing more will come.
            if (keep && !(revents & POLLIN) && (revents & (POLLHUP | POLLERR | POLLNVAL))) keep = false;
            if (!keep) doomed.insert(conn.get());
        }
        const clock::HostTime now = clock::hostTimeNow();
        const clock::HostTime bound = clock::secondsToHostTime(stallTimeout.load());
        for (const auto& conn : polled) {
            const clock::HostTime since = conn->blockedSince.load(std::memory_order_relaxed);
            if (since == 0 || now <= since || now - since < bound || doomed.count(conn.get())) continue;
            doomed.insert(conn.get());
            stalled.fetch_add(1, std::memory_order_relaxed);  // before the shutdown below
            portsLog().notice("port " + path + ": closed a connection of process " + std::to_string(conn->pid) +
                              " that took no reply for " + std::to_string(stallTimeout.load()) + " s");
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (doomed.count(it->get())) {
                ::shutdown((*it)->fd, SHUT_RDWR);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        connectionCount.store(connections.size(), std::memory_order_relaxed);
    }
}

// On the run loop: the reply is written now or queued for the I/O thread,
// never waited for.
void LocalPort::State::reply(const std::shared_ptr<Connection>& conn, std::vector<std::uint8_t> frame) {
    bool kick = false;
    {
        std::lock_guard lock(conn->writeMutex);
        const bool wanted = conn->out.wantsWrite();
        auto pushed = conn->out.push(conn->fd, std::move(frame), -1.0);
        conn->mirror();
        // A broken connection is the I/O thread's to drop; it sees the hang-up.
        kick = pushed.ok() && !wanted && conn->out.wantsWrite();
    }
    if (kick) {
        const std::uint64_t one = 1;
        (void)!::write(kickFd, &one, sizeof one);
    }
}

// Runs the callback for each frame in order, answering requests, until the
// port is invalidated (then none starts).
void LocalPort::State::serveFrames(const std::shared_ptr<Connection>& conn, const std::vector<Frame>& frames,
                                   std::span<const std::uint8_t> bytes) {
    for (const Frame& f : frames) {
        if (!stillValid()) return;
        tCurrentSenderPid = conn->pid;
        auto answer = callback(f.header.messageID, bytes.subspan(f.offset, f.header.length));
        tCurrentSenderPid = 0;
        if (f.header.kind != FrameKind::request) continue;
        const bool hasData = answer.has_value() && answer->size() <= kMaxPayload;
        reply(conn, hasData ? encodeFrame(FrameKind::reply, 0, f.header.sequence, *answer)
                            : encodeFrame(FrameKind::emptyReply, 0, f.header.sequence, {}));
    }
}

// Reads what is there and serves the complete frames: here, or on the run
// loop as one batch (one post and one wake however many frames came
// together). False when the connection must go: closed, broken, or a bad or
// oversized frame (the frames before it are still served).
bool LocalPort::State::readFrom(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& conn) {
    std::uint8_t chunk[65536];
    const ssize_t n = ::recv(conn->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Without a partial frame waiting (the usual case) the chunk is read in place.
    if (!conn->pending.empty()) conn->pending.insert(conn->pending.end(), chunk, chunk + n);
    const std::span<const std::uint8_t> bytes =
        conn->pending.empty() ? std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)) : conn->pending;
    frames.clear();
    std::size_t used = 0;
    bool good = true;
    while (bytes.size() - used >= kFrameHeaderSize) {
        auto header = decodeFrameHeader(bytes.subspan(used).first<kFrameHeaderSize>());
        if (!header || (header->kind != FrameKind::oneWay && header->kind != FrameKind::request)) {
            good = false;
            break;
        }
        const std::size_t total = kFrameHeaderSize + header->length;
        if (bytes.size() - used < total) break;
        frames.push_back({*header, used + kFrameHeaderSize});
        used += total;
    }
    if (!frames.empty()) {
        std::shared_ptr<runtime::RunLoop> runLoop;
        {
            std::lock_guard lock(mutex);
            runLoop = loop;
        }
        if (!runLoop) {
            serveFrames(conn, frames, bytes);
        } else {
            std::vector<std::uint8_t> batch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
            runLoop->post(
                [self, conn, frames = frames, batch = std::move(batch)] { self->serveFrames(conn, frames, batch); });
        }
    }
    if (!good) return false;
    // What is left is the start of a frame: kept for the next read.
    if (conn->pending.empty())
        conn->pending.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
    else
        conn->pending.erase(conn->pending.begin(), conn->pending.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

std::int64_t LocalPort::currentSenderPid() {
    return tCurrentSenderPid;
}

std::size_t removeStalePorts(const std::string& prefix) {
    auto dir = portDirectory();
    if (!dir) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // "<pid>.<n>", digits only.
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        long pid = 0;
        auto [dot, pidError] = std::from_chars(first, last, pid);
        if (pidError != std::errc() || dot == first || pid <= 0 || dot == last || *dot != '.') continue;
        unsigned long n = 0;
        auto [tail, nError] = std::from_chars(dot + 1, last, n);
        if (nError != std::errc() || tail == dot + 1 || tail != last) continue;
        // Another of our processes still running, even one that stopped
        // listening for now, keeps its name.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const PortsFolderLock folderLock(path);
        if (someoneListens(path)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace qv::ports
