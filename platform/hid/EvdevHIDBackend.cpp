/*
 * Turns the kernel's input nodes into HID devices and their events into HID values for a sink.
 * start reports the nodes already present on the caller's thread, then launches one thread that
 * polls a wake-up eventfd, the udev monitor and the opened nodes. openDevice and closeDevice
 * change the shared maps under the mutex and signal the eventfd, so that the thread rebuilds its
 * poll set. What is read from a node passes through the evdev mapping functions before it reaches
 * the sink. stop joins the thread before it clears that state.
 */
#include "platform/hid/EvdevHIDBackend.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/hid/EvdevMapping.h"

namespace qv::hid {
namespace {

// One deleter type with an overload per handle, so Owned<T> picks the matching libudev or libevdev
// release call. unique_ptr skips its deleter for null, so a failed udev_*_new needs no extra
// handling.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(libevdev* d) const { libevdev_free(d); }
};
template <typename T>
using Owned = std::unique_ptr<T, UdevDeleter>;

// Owns one file descriptor. -1 means none; 0 is a valid descriptor, hence the >= 0 test in reset.
// A move leaves -1 behind, so just one object closes the number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// udev returns null for absent values, and building a std::string from null is undefined.
std::string str(const char* s) { return s ? s : ""; }

// Parses a sysfs attribute as hexadecimal: "046d" gives 1133. The result is 0 for a null device, a
// missing attribute or text without hex digits.
unsigned hexAttr(udev_device* d, const char* name) {
    const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
    return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 16)) : 0;
}

// The input subsystem also holds parent devices without a node and other interfaces such as
// /dev/input/mouse0; accepting those would list one device several times.
bool isEventNode(const char* devnode) {
    return devnode && std::string_view(devnode).starts_with("/dev/input/event");
}

// An opened node. The reading thread keeps its own reference, so closing
// never frees what the thread is reading.
struct OpenNode {
    DeviceId id = 0;
    // Declared before dev and so destroyed after it: the libevdev handle goes first, then the
    // descriptor it reads from.
    Fd fd;
    Owned<libevdev> dev;
    // Once the node is in the opened map, just the reading thread touches this flag, so it needs
    // no lock.
    bool dead = false;  // read failed (unplugged); waits for udev's remove
};

}  // namespace

struct EvdevHIDBackend::Impl {
    // Set by start and cleared by stop after the join; the caller must keep the sink alive in
    // between.
    HIDBackendSink* sink = nullptr;
    Owned<udev> udevCtx;
    Owned<udev_monitor> monitor;
    Fd wake;
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards the maps below; never held across a report
    std::map<DeviceId, std::string> nodes;  // id -> devnode
    std::map<std::string, DeviceId> ids;    // devnode -> id
    std::map<DeviceId, std::shared_ptr<OpenNode>> opened;
    // Starts at 1, so 0 is not handed out. stop leaves it alone, so an id from an earlier run
    // cannot name a different node after a restart.
    DeviceId nextId = 1;

    void signalWake() {
        if (wake.get() < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    }

    // Works on the udev device alone and touches no map, so addNode can call it after releasing
    // the mutex.
    HIDDevice describe(udev_device* dev, DeviceId id) {
        HIDDevice d;
        d.id = id;
        std::map<std::string, std::string> props;
        for (auto* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
            props[str(udev_list_entry_get_name(e))] = str(udev_list_entry_get_value(e));
        }
        d.usages = evdev::usagesForProperties(props);
        udev_device* parent = udev_device_get_parent_with_subsystem_devtype(dev, "input", nullptr);
        d.properties.product = parent ? str(udev_device_get_sysattr_value(parent, "name")) : "";
        // Best source first: the database name is used as it is, the encoded form has its escapes
        // decoded, and the plain form also needs its underscores turned back into spaces.
        if (auto it = props.find("ID_VENDOR_FROM_DATABASE"); it != props.end()) {
            d.properties.manufacturer = it->second;
        } else if (auto enc = props.find("ID_VENDOR_ENC"); enc != props.end()) {
            d.properties.manufacturer = evdev::decodeUdevString(enc->second);
        } else if (auto plain = props.find("ID_VENDOR"); plain != props.end()) {
            d.properties.manufacturer = evdev::decodeUdevString(plain->second, true);
        }
        d.properties.vendorId = hexAttr(parent, "id/vendor");
        d.properties.productId = hexAttr(parent, "id/product");
        auto bus = props.find("ID_BUS");
        d.properties.transport = evdev::transportFor(bus == props.end() ? "" : bus->second, hexAttr(parent, "id/bustype"));
        return d;
    }

    // Registers a node and returns its description (nullopt when known).
    std::optional<HIDDevice> addNode(udev_device* dev) {
        const char* devnode = udev_device_get_devnode(dev);
        if (!isEventNode(devnode)) return std::nullopt;
        DeviceId id = 0;
        {
            std::lock_guard lock(mutex);
            if (ids.contains(devnode)) return std::nullopt;
            id = nextId++;
            ids[devnode] = id;
            nodes[id] = devnode;
        }
        return describe(dev, id);
    }

    // Forgets the node in all three maps under one lock. Erasing from opened drops just the map's
    // reference; the descriptor closes once the thread's copy is gone too.
    std::optional<DeviceId> removeNode(const char* devnode) {
        if (!devnode) return std::nullopt;
        std::lock_guard lock(mutex);
        auto it = ids.find(devnode);
        if (it == ids.end()) return std::nullopt;
        DeviceId id = it->second;
        ids.erase(it);
        nodes.erase(id);
        opened.erase(id);
        return id;
    }

    // Takes one device per call. poll reports the monitor readable again while more are queued, so
    // the rest follow in later rounds. Actions other than add and remove are ignored.
    void onMonitorReadable() {
        Owned<udev_device> dev(udev_monitor_receive_device(monitor.get()));
        if (!dev) return;
        const std::string action = str(udev_device_get_action(dev.get()));
        if (action == "add") {
            if (auto d = addNode(dev.get())) sink->deviceAttached(std::move(*d));
        } else if (action == "remove") {
            if (auto id = removeNode(udev_device_get_devnode(dev.get()))) sink->deviceDetached(*id);
        }
    }

    // Drains the node until libevdev reports -EAGAIN, which relies on the O_NONBLOCK set in
    // openDevice; a blocking descriptor would hold up the monitor and the other nodes.
    void readNode(OpenNode& node) {
        input_event ev{};
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            int rc = libevdev_next_event(node.dev.get(), flags, &ev);
            if (rc == -EAGAIN) {
                // In sync mode -EAGAIN means that the resync is complete, not that the node is
                // empty, so reading goes on in normal mode.
                if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                    flags = LIBEVDEV_READ_FLAG_NORMAL;  // resynced; back to normal reads
                    continue;
                }
                return;
            }
            if (rc < 0) {
                node.dead = true;
                return;
            }
            // Events were dropped by the kernel: read the resynced state.
            if (rc == LIBEVDEV_READ_STATUS_SYNC) flags = LIBEVDEV_READ_FLAG_SYNC;
            // Also drops the SYN events, among them the SYN_DROPPED that comes with the first sync
            // status.
            if (!evdev::isReportedValue(ev.type, ev.value)) continue;
            std::int64_t lo = 0, hi = 0;
            if (ev.type == EV_ABS) {
                if (const input_absinfo* abs = libevdev_get_abs_info(node.dev.get(), ev.code)) {
                    lo = abs->minimum;
                    hi = abs->maximum;
                }
            }
            auto element = evdev::elementFor(ev.type, ev.code, lo, hi);
            if (!element) continue;
            // The time is the host clock at the moment of reading, not the event's own timestamp.
            sink->inputValue(HIDValue{node.id, *element, ev.value, element->length, clock::hostTimeNow()});
        }
    }

    void run() {
        while (!stopping.load()) {
            // These shared references keep the nodes alive through poll and readNode without the
            // mutex, even if closeDevice or removeNode erases them meanwhile.
            std::vector<std::shared_ptr<OpenNode>> reading;
            {
                std::lock_guard lock(mutex);
                for (const auto& [id, node] : opened) {
                    // A dead node left in the set would make poll return at once, over and over.
                    if (!node->dead) reading.push_back(node);
                }
            }
            std::vector<pollfd> fds;
            // Slot 0 is the wake-up descriptor, slot 1 the monitor, and reading[i] sits at slot i
            // + 2. poll ignores a negative descriptor, so a missing monitor keeps its slot.
            fds.push_back({wake.get(), POLLIN, 0});
            fds.push_back({monitor ? udev_monitor_get_fd(monitor.get()) : -1, POLLIN, 0});
            for (const auto& node : reading) fds.push_back({node->fd.get(), POLLIN, 0});
            int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "quorvane: HID input thread stopped: %s\n", std::strerror(errno));
                return;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                // Reading resets the counter to zero, however many wake-ups were added; otherwise
                // the next poll would return immediately.
                [[maybe_unused]] auto r = ::read(wake.get(), &count, sizeof count);
            }
            if (stopping.load()) return;
            if (fds[1].revents & POLLIN) onMonitorReadable();
            for (std::size_t i = 0; i < reading.size(); ++i) {
                short ev = fds[i + 2].revents;
                // POLLIN comes first, so events still queued at a hang-up are delivered; the read
                // error after them marks the node dead.
                if (ev & POLLIN) readNode(*reading[i]);
                else if (ev & (POLLERR | POLLHUP | POLLNVAL)) reading[i]->dead = true;
            }
        }
    }
};

EvdevHIDBackend::EvdevHIDBackend() : impl_(std::make_unique<Impl>()) {}

// Destroying a joinable std::thread terminates the program, so the thread is joined here if the
// owner has not called stop.
EvdevHIDBackend::~EvdevHIDBackend() { stop(); }

Status EvdevHIDBackend::start(HIDBackendSink& sink) {
    Impl& im = *impl_;
    if (im.thread.joinable()) return Status::success();
    im.udevCtx.reset(udev_new());
    if (!im.udevCtx) return Status::failure("udev is not available");
    im.sink = &sink;

    // The monitor first, so that nothing plugged in during enumeration is lost.
    im.monitor.reset(udev_monitor_new_from_netlink(im.udevCtx.get(), "udev"));
    if (im.monitor && (udev_monitor_filter_add_match_subsystem_devtype(im.monitor.get(), "input", nullptr) < 0 ||
                       udev_monitor_enable_receiving(im.monitor.get()) < 0)) {
        im.monitor.reset();
    }
    if (!im.monitor) std::fprintf(stderr, "quorvane: no udev monitor; HID devices plugged in later go unseen\n");

    Owned<udev_enumerate> en(udev_enumerate_new(im.udevCtx.get()));
    if (en) {
        udev_enumerate_add_match_subsystem(en.get(), "input");
        udev_enumerate_scan_devices(en.get());
        for (auto* e = udev_enumerate_get_list_entry(en.get()); e; e = udev_list_entry_get_next(e)) {
            Owned<udev_device> dev(udev_device_new_from_syspath(im.udevCtx.get(), udev_list_entry_get_name(e)));
            if (!dev) continue;
            // A node plugged in during the scan may also wait in the monitor's queue; addNode then
            // finds its path known and returns nullopt, so it is reported once.
            if (auto d = im.addNode(dev.get())) sink.deviceAttached(std::move(*d));
        }
    }

    im.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (im.wake.get() < 0) return Status::failure(std::string("cannot create wake-up fd: ") + std::strerror(errno));
    im.stopping = false;
    im.thread = std::thread([&im] { im.run(); });
    return Status::success();
}

// Joins the reading thread, so it must not be called from a sink callback on that thread. It may
// be called repeatedly, and also cleans up when no thread was started.
void EvdevHIDBackend::stop() {
    Impl& im = *impl_;
    if (im.thread.joinable()) {
        // Set before the wake-up, so the thread sees the flag when poll returns.
        im.stopping = true;
        im.signalWake();
        im.thread.join();
    }
    std::lock_guard lock(im.mutex);
    im.opened.clear();
    im.nodes.clear();
    im.ids.clear();
    im.monitor.reset();
    im.udevCtx.reset();
    im.wake.reset();
    im.sink = nullptr;
}

Status EvdevHIDBackend::openDevice(DeviceId id) {
    Impl& im = *impl_;
    std::string devnode;
    {
        std::lock_guard lock(im.mutex);
        auto it = im.nodes.find(id);
        if (it == im.nodes.end()) return Status::failure("no input device " + std::to_string(id));
        if (im.opened.contains(id)) return Status::success();
        devnode = it->second;
    }
    auto node = std::make_shared<OpenNode>();
    node->id = id;
    node->fd = Fd(::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (node->fd.get() < 0) {
        return Status::failure("cannot open " + devnode + ": " + std::strerror(errno), errno);
    }
    libevdev* dev = nullptr;
    int rc = libevdev_new_from_fd(node->fd.get(), &dev);
    if (rc < 0) return Status::failure("cannot read " + devnode + ": " + std::strerror(-rc), -rc);
    node->dev.reset(dev);
    {
        std::lock_guard lock(im.mutex);
        // The node was opened without the lock, so a remove may have been handled meanwhile.
        // Storing it then would leave an entry that no later remove erases.
        if (!im.nodes.contains(id)) return Status::failure(devnode + " was unplugged");
        im.opened[id] = std::move(node);
    }
    im.signalWake();
    return Status::success();
}

// Does not wait for the thread: a read already under way may still deliver values after this
// returns. The wake-up makes the thread drop its reference, which closes the descriptor.
void EvdevHIDBackend::closeDevice(DeviceId id) {
    Impl& im = *impl_;
    {
        std::lock_guard lock(im.mutex);
        if (im.opened.erase(id) == 0) return;
    }
    im.signalWake();
}

}  // namespace qv::hid
