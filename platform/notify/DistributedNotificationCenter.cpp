/*
 * Carries named notifications between processes as D-Bus signals, with one thread per centre that
 * owns the sd-bus connection once it runs. post checks the text, queues it under the mutex and
 * writes to an eventfd; the thread wakes, emits the queue and reads incoming signals. onSignal
 * filters these by shape and sender uid, then queues the callback on the run loop of each observer
 * of that name. The mutex guards the queue, the observers and the error text, while atomics carry
 * the flags. The destructor joins the thread before it frees the bus.
 */
#include "platform/notify/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::notify {
namespace {

// sendOutgoing emits with these three, and kMatch spells the same values out again. Change them
// together, or posts go out that no centre receives.
constexpr const char* kPath = "/com/velmorra/quorvane/Notify";
constexpr const char* kInterface = "com.velmorra.quorvane.Notify";
constexpr const char* kMember = "Post";
constexpr const char* kMatch =
    "type='signal',path='/com/velmorra/quorvane/Notify',interface='com.velmorra.quorvane.Notify',member='Post'";
// Senders whose uid was checked, kept per connection; unique names are never
// reused on a bus, so entries only go stale. Cleared when it grows past this.
constexpr std::size_t kSenderCacheLimit = 256;

// D-Bus strings must be UTF-8 without NUL.
bool isValidBusString(std::string_view s) {
    // Each turn decodes one character: the lead byte gives the number of continuation bytes and
    // the top bits, and each continuation byte adds six more.
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end fails before the loop below can read past it: a lone 0xE2
        // ending a 5-byte string has i = 4 and extra = 2, and 6 >= 5.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point for each length, so overlong forms fail: C0 80 decodes to 0,
        // below 0x80. Surrogates fail too: ED A0 80 gives 0xD, then 0x360, then 0xD800.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Shared by the observers map and by deliveries queued on a loop, so it can outlive its removal
// from the map.
struct Observer {
    std::string name;
    // Weak: a pending delivery holds its observer, and must not keep the
    // loop it is queued on alive.
    std::weak_ptr<runtime::RunLoop> loop;
    DistributedNotificationCenter::Callback callback;
    std::atomic<bool> active{true};
};

}  // namespace

struct DistributedNotificationCenter::Impl {
    sd_bus* bus = nullptr;  // used only by the bus thread once it runs
    sd_bus_slot* matchSlot = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> loggedDrop{false};
    std::string connectError;  // why there is no bus; guarded by mutex once the thread runs

    std::mutex mutex;
    std::vector<DistributedNotification> outgoing;
    // Ordered by token, and tokens rise, so onSignal queues callbacks in the order the observers
    // were added.
    std::map<ObserverToken, std::shared_ptr<Observer>> observers;
    ObserverToken nextToken = 1;

    std::map<std::string, bool> senderAllowed;  // bus thread only

    // The exchange lets one caller through even when several threads post at once. It takes the
    // mutex itself, so the caller must not hold it.
    void logDropOnce(const std::string& what) {
        if (!loggedDrop.exchange(true)) {
            std::lock_guard lock(mutex);
            std::fprintf(stderr, "quorvane: distributed notifications are off (%s); \"%s\" not sent\n",
                         connectError.c_str(), what.c_str());
        }
    }

    // The eventfd stays readable until the thread reads it, so a wake sent before the thread
    // reaches poll is not lost, and several merge into one.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Our own unique name passes at once. For others the bus is asked for the uid and the answer
    // is cached, a failed lookup counting as a refusal.
    bool allowed(const char* sender) {
        if (!sender) return false;
        const char* me = nullptr;
        if (sd_bus_get_unique_name(bus, &me) >= 0 && me && std::strcmp(me, sender) == 0) return true;
        if (auto it = senderAllowed.find(sender); it != senderAllowed.end()) return it->second;
        bool ok = false;
        sd_bus_creds* creds = nullptr;
        if (sd_bus_get_name_creds(bus, sender, SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID, &creds) >= 0) {
            uid_t uid = 0;
            // The effective uid is preferred; the real one serves when the bus gave no effective
            // one.
            if (sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0) {
                ok = uid == ::geteuid();
            }
            sd_bus_creds_unref(creds);
        }
        // Clearing before the insert keeps the map at 256 entries or fewer; a forgotten sender is
        // simply looked up again.
        if (senderAllowed.size() >= kSenderCacheLimit) senderAllowed.clear();
        senderAllowed[sender] = ok;
        return ok;
    }

    // Runs on the bus thread, inside sd_bus_process. The sender check comes before the lock, so
    // post and addObserver need not wait for a uid lookup.
    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char* name = nullptr;
        const char* object = nullptr;
        // Malformed signals are dropped; they cannot come from our own posts.
        if (sd_bus_message_read(m, "ss", &name, &object) < 0 || !name || !*name) return 0;
        if (!self->allowed(sd_bus_message_get_sender(m))) return 0;
        // Copies both strings, because the pointers belong to the message, and turns an empty
        // object back into none.
        DistributedNotification n{name, object && *object ? std::optional<std::string>(object) : std::nullopt};
        std::lock_guard lock(self->mutex);
        for (const auto& [token, observer] : self->observers) {
            if (observer->name != n.name) continue;
            if (auto loop = observer->loop.lock()) {
                loop->post([observer, n] {
                    if (observer->active.load()) observer->callback(n);
                });
            }
        }
        return 0;
    }

    // Swaps the queue out under the lock and emits without it, so callers can go on posting
    // meanwhile. Posts go out in the order they were queued.
    void sendOutgoing() {
        std::vector<DistributedNotification> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(outgoing);
        }
        for (const auto& n : batch) {
            int r = sd_bus_emit_signal(bus, kPath, kInterface, kMember, "ss", n.name.c_str(),
                                       n.object ? n.object->c_str() : "");
            if (r < 0) std::fprintf(stderr, "quorvane: cannot post \"%s\": %s\n", n.name.c_str(), std::strerror(-r));
        }
    }

    void run() {
        while (!stopping.load()) {
            sendOutgoing();
            int r = 0;
            // One call handles at most one message, so repeat until 0 says that nothing is left to
            // do.
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                {
                    // The reason is stored before connected turns false, so a post that sees the
                    // centre offline finds it ready to log.
                    std::lock_guard lock(mutex);
                    connectError = std::string("session bus lost: ") + std::strerror(-r);
                    std::fprintf(stderr, "quorvane: %s\n", connectError.c_str());
                }
                connected = false;
                waitForStop();
                return;
            }
            int events = sd_bus_get_events(bus);
            std::uint64_t until = 0;
            // -1 lets poll sleep until a descriptor is ready. A bus deadline of 0 means work is
            // due now, so there is no wait.
            int timeoutMs = -1;
            // We make no calls of our own that wait for replies here, so a
            // bus deadline is only a hint to come back soon.
            if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) timeoutMs = until == 0 ? 0 : 100;
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {sd_bus_get_fd(bus), static_cast<short>(events < 0 ? 0 : events), 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            }
        }
        // Posts made just before shutdown still go out.
        sendOutgoing();
        // Emitting may only queue a message inside sd-bus; the flush writes it out before the
        // thread ends.
        sd_bus_flush(bus);
    }

    // Sleeps on the eventfd alone until the destructor sets stopping. The read resets the counter,
    // as otherwise one earlier wake would make poll return at once for ever.
    void waitForStop() {
        while (!stopping.load()) {
            pollfd fd{wakeFd, POLLIN, 0};
            if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
        }
    }
};

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
    static DistributedNotificationCenter center;
    return center;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::optional<std::string> busAddress)
    : impl_(std::make_unique<Impl>()) {
    Impl& im = *impl_;
    int r = 0;
    if (busAddress) {
        r = sd_bus_new(&im.bus);
        if (r >= 0) r = sd_bus_set_address(im.bus, busAddress->c_str());
        // Makes sd-bus register with the daemon and get the unique name that allowed compares.
        if (r >= 0) r = sd_bus_set_bus_client(im.bus, 1);
        if (r >= 0) r = sd_bus_start(im.bus);
    } else {
        r = sd_bus_open_user(&im.bus);
    }
    // Installed before the constructor returns, so nothing posted after it is missed.
    if (r >= 0) r = sd_bus_add_match(im.bus, &im.matchSlot, kMatch, &Impl::onSignal, &im);
    if (r >= 0) im.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r < 0 || im.wakeFd < 0) {
        // sd-bus returns a negative errno while eventfd sets errno, which is read before the
        // cleanup calls can change it.
        int err = r < 0 ? -r : errno;
        im.connectError = std::string("no session bus: ") + std::strerror(err);
        im.matchSlot = sd_bus_slot_unref(im.matchSlot);
        im.bus = sd_bus_flush_close_unref(im.bus);
        if (im.wakeFd >= 0) ::close(im.wakeFd);
        im.wakeFd = -1;
        return;
    }
    im.connected = true;
    // Started last, since run needs the bus and wakeFd in place; from here on the bus belongs to
    // the thread.
    im.thread = std::thread([&im] { im.run(); });
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    Impl& im = *impl_;
    // There is no thread when connecting failed. stopping is set before the wake so that the woken
    // thread sees it.
    if (im.thread.joinable()) {
        im.stopping = true;
        im.wake();
        im.thread.join();
    }
    im.matchSlot = sd_bus_slot_unref(im.matchSlot);
    im.bus = sd_bus_flush_close_unref(im.bus);
    if (im.wakeFd >= 0) ::close(im.wakeFd);
}

Status DistributedNotificationCenter::post(const std::string& name, std::optional<std::string> object) {
    if (name.empty()) return Status::failure("a distributed notification needs a name");
    // Checked before the connection, so bad text is an error with or without a bus. Once a post is
    // queued, a failure can only be logged.
    if (!isValidBusString(name) || (object && !isValidBusString(*object))) {
        return Status::failure("distributed notification \"" + name + "\" is not valid UTF-8 text");
    }
    Impl& im = *impl_;
    if (!im.connected.load()) {
        im.logDropOnce(name);
        return Status::success();
    }
    {
        std::lock_guard lock(im.mutex);
        im.outgoing.push_back({name, object && !object->empty() ? std::move(object) : std::nullopt});
    }
    // Comes after the push, so the woken thread finds the post in the queue.
    im.wake();
    return Status::success();
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(
    std::string name, std::shared_ptr<runtime::RunLoop> loop, Callback callback) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->loop = std::move(loop);
    observer->callback = std::move(callback);
    std::lock_guard lock(impl_->mutex);
    ObserverToken token = impl_->nextToken++;
    impl_->observers[token] = std::move(observer);
    return token;
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->observers.find(token);
    if (it == impl_->observers.end()) return;
    // Stops deliveries already queued on the loop, which hold the observer themselves; the erase
    // stops new ones.
    it->second->active = false;
    impl_->observers.erase(it);
}

// Also turns false once the thread finds the bus lost, and nothing sets it back to true.
bool DistributedNotificationCenter::isConnected() const { return impl_->connected.load(); }

}  // namespace qv::notify
