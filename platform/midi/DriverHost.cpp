/*
 * Loads MIDI driver modules from bundle folders and runs them on a thread of its own. start()
 * brings up that thread and its run loop, has it load the bundles, and only then registers an
 * observer that passes sent packets to the drivers that asked to monitor. Each driver reaches back
 * through a table of callbacks whose context is its Driver record. The destructor takes this down
 * in reverse: observer, drivers, thread. The driver and pump lists are changed on the host thread,
 * while a mutex covers what callers read as copies.
 */
#include "platform/midi/DriverHost.h"

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/midi/DriverInterface.h"
#include "platform/midi/MidiServer.h"
#include "platform/paths/Paths.h"
#include "platform/runtime/RunLoop.h"

namespace qv::midi {
namespace {

constexpr std::size_t kMaxManifestSize = 64 * 1024;
constexpr const char* kManifestName = "manifest.json";
constexpr const char* kBundleSuffix = ".plugin";

const QVUUIDBytes kDriverTypeID = kQVMIDIDriverTypeIDBytes;
const QVUUIDBytes kDriverInterface2ID = kQVMIDIDriverInterface2IDBytes;

// The length is given because a UUID may contain zero bytes, which would end a C string early.
std::string uuidKey(const QVUUIDBytes& id) { return std::string(reinterpret_cast<const char*>(id.bytes), 16); }

bool endsWith(const std::string& s, const std::string& suffix) {
    // Strictly longer, so "synth.plugin" passes and a bare ".plugin" does not.
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A module is named by a plain file name, so it can only lie in its bundle.
bool isPlainFileName(const std::string& name) {
    // A JSON string can carry a zero byte, and lstat and dlopen would then see a shorter name than
    // the one checked here.
    return !name.empty() && name.size() < 256 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Regular file or folder itself, not a link to one somewhere else.
bool isEntryOfType(const std::string& path, mode_t type) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

struct DriverHost::Impl {
    // Has to stay at one address while its module is attached: the callback table inside it is
    // handed to the module and carries a pointer back to this record.
    struct Driver {
        Impl* host = nullptr;
        QVMIDIDriverHost services{};
        QVDriverAttachHostFunction attach = nullptr;
        MIDIDriverRef ref = nullptr;
        // Set on whichever thread the driver calls from and read on senders' threads, hence
        // atomic.
        std::atomic<bool> monitoring{false};
        LoadedDriver info;
    };
    // A driver's descriptor and what to call when poll reports on it. The descriptor is the key
    // for detaching and is not closed here.
    struct Pump {
        int fd = -1;
        void (*perform)(void*) = nullptr;
        void* arg = nullptr;
    };

    std::shared_ptr<MidiServer> server;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::thread thread;
    // Filled in by start() before a driver is loaded; attachRunLoop and detachRunLoop compare the
    // calling thread with it.
    std::thread::id threadID;
    std::atomic<bool> stopping{false};
    // Host thread only.
    std::vector<Pump> pumps;
    // Written on the host thread before the send observer exists and after it
    // is gone; read by the observer on senders' threads.
    std::vector<std::unique_ptr<Driver>> drivers;
    // Stays 0 when no driver was loaded, and the destructor then has no observer to remove.
    MidiServer::ObserverId observer = 0;

    // Guards the three members below. It is not recursive, so it must not be held while calling
    // into a driver, which may call addInstance or removeInstance.
    mutable std::mutex mutex;
    std::vector<LoadedDriver> loaded;
    std::vector<Error> errors;
    std::map<std::string, int> instances;

    void run();
    void runOnHost(std::function<void()> block);
    void loadAll(const std::vector<std::string>& roots);
    Result<std::unique_ptr<Driver>> load(const std::string& bundle);
    void releaseAll();
    void fail(std::string message) {
        std::lock_guard lock(mutex);
        errors.push_back(Error{std::move(message), 0});
    }

    static OSStatus enableMonitoring(void* context, MIDIDriverRef, bool enabled) {
        static_cast<Driver*>(context)->monitoring.store(enabled, std::memory_order_release);
        return QV_NO_ERR;
    }
    static OSStatus getUniqueID(void* context, MIDIObjectRef object, int32_t* out) {
        if (!out) return status::invalidArgument;
        auto id = static_cast<Driver*>(context)->host->server->integerProperty(object, Property::uniqueID);
        // A failure that carries code 0 still has to be reported as one, so it becomes
        // serverError.
        if (!id) return id.error().code ? id.error().code : status::serverError;
        *out = *id;
        return QV_NO_ERR;
    }
    static void addInstance(void* context, QVUUIDBytes factoryID) {
        auto* host = static_cast<Driver*>(context)->host;
        std::lock_guard lock(host->mutex);
        ++host->instances[uuidKey(factoryID)];
    }
    static void removeInstance(void* context, QVUUIDBytes factoryID) {
        auto* host = static_cast<Driver*>(context)->host;
        std::lock_guard lock(host->mutex);
        // An unknown factory is ignored, and an entry goes away with its last instance: two adds
        // and one remove leave a count of 1, a second remove erases it.
        if (auto it = host->instances.find(uuidKey(factoryID)); it != host->instances.end() && --it->second == 0)
            host->instances.erase(it);
    }
    static OSStatus attachRunLoop(void* context, int fd, void (*perform)(void*), void* arg) {
        auto* host = static_cast<Driver*>(context)->host;
        // The pump list belongs to the host thread, where drivers are created.
        if (std::this_thread::get_id() != host->threadID || fd < 0 || !perform) return status::notPermitted;
        host->pumps.push_back(Pump{fd, perform, arg});
        return QV_NO_ERR;
    }
    static void detachRunLoop(void* context, int fd) {
        auto* host = static_cast<Driver*>(context)->host;
        if (std::this_thread::get_id() != host->threadID) return;
        std::erase_if(host->pumps, [fd](const Pump& p) { return p.fd == fd; });
    }
};

std::vector<std::string> DriverHost::defaultRoots() {
    // The order here is the load order. A root does not hide a later one: a bundle present in two
    // of them is loaded from both.
    std::vector<std::string> roots;
    if (auto data = paths::dataHome()) roots.push_back(*data + "/quorvane");
    roots.emplace_back("/usr/local/lib/quorvane");
    roots.emplace_back("/usr/lib/quorvane");
    return roots;
}

std::string DriverHost::driversFolder(const std::string& root) { return root + "/MIDI Drivers"; }

void DriverHost::Impl::run() {
    pthread_setname_np(pthread_self(), "qv.driverhost");
    while (!stopping.load()) {
        // Rebuilt on each pass because drivers attach and detach descriptors in between. Slot 0 is
        // the loop's own wake descriptor, so the drivers' start at 1.
        std::vector<pollfd> fds{{loop->wakeFd(), POLLIN, 0}};
        for (const auto& p : pumps) fds.push_back({p.fd, POLLIN, 0});
        // There is no timeout, so only a descriptor or a signal ends the wait. After a signal the
        // pass goes on with no revents set.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        loop->performDue();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN: poll also reports hangups and errors unasked, and
            // the driver's callback is run for those too.
            if (!fds[i].revents) continue;
            // A host block may have detached it meanwhile.
            auto it = std::find_if(pumps.begin(), pumps.end(), [&](const Pump& p) { return p.fd == fds[i].fd; });
            // The entry is not touched after the call, since the callback may attach or detach and
            // so invalidate the iterator.
            if (it != pumps.end()) it->perform(it->arg);
        }
    }
}

// Runs a block on the host thread and waits for it, which is why the captures by reference here
// and at the callers stay valid. Calling it from the host thread would block for good, as that
// thread is the one that has to run the block.
void DriverHost::Impl::runOnHost(std::function<void()> block) {
    std::promise<void> done;
    auto finished = done.get_future();
    loop->post([&] {
        block();
        done.set_value();
    });
    finished.wait();
}

void DriverHost::Impl::loadAll(const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        const std::string folder = driversFolder(root);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;  // a domain without drivers
        std::vector<std::string> bundles;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && endsWith(name, kBundleSuffix)) bundles.push_back(folder + "/" + name);
        }
        ::closedir(dir);
        // readdir gives no particular order; sorting makes the load order the same from run to
        // run.
        std::sort(bundles.begin(), bundles.end());
        for (const auto& bundle : bundles) {
            // Called without the mutex, because the driver's factory may call addInstance, which
            // takes it. A bundle that fails is recorded and the others still load.
            auto driver = load(bundle);
            if (!driver) {
                fail(bundle + ": " + driver.error().message);
                continue;
            }
            {
                std::lock_guard lock(mutex);
                loaded.push_back((*driver)->info);
            }
            drivers.push_back(std::move(driver).value());
        }
    }
}

Result<std::unique_ptr<DriverHost::Impl::Driver>> DriverHost::Impl::load(const std::string& bundle) {
    using R = Result<std::unique_ptr<Driver>>;
    // The checks on folder, manifest and module file all come before dlopen, since opening the
    // module already runs its initialisers.
    if (!isEntryOfType(bundle, S_IFDIR)) return R::failure("not a bundle folder");
    const std::string manifestPath = bundle + "/" + kManifestName;
    if (!isEntryOfType(manifestPath, S_IFREG)) return R::failure("no manifest");
    auto bytes = paths::readFile(manifestPath, kMaxManifestSize);
    if (!bytes) return R::failure("manifest unreadable: " + bytes.error().message);
    // With exceptions turned off, bad JSON gives a discarded value that is not an object, so it
    // ends below as a manifest that lacks its keys.
    const auto manifest = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    auto text = [&](const char* key) -> std::optional<std::string> {
        // A value of another type counts as absent: a version written as the number 2 is refused,
        // "2" is accepted.
        if (!manifest.is_object() || !manifest.contains(key) || !manifest[key].is_string()) return std::nullopt;
        return manifest[key].get<std::string>();
    };
    const auto identifier = text("identifier");
    const auto version = text("version");
    const auto module = text("module");
    if (!identifier || identifier->empty() || !version || !module) return R::failure("manifest lacks its keys");
    if (!isPlainFileName(*module)) return R::failure("module must be a file of the bundle: " + *module);
    const std::string modulePath = bundle + "/" + *module;
    if (!isEntryOfType(modulePath, S_IFREG)) return R::failure("module is not a regular file: " + *module);

    // Never closed: a driver may leave threads of its own running.
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved functions fail here, as a load error, instead of at their first
    // call in a running driver.
    if (!handle) {
        const char* why = ::dlerror();
        return R::failure(std::string("cannot load module: ") + (why ? why : "unknown"));
    }
    auto factory = reinterpret_cast<QVDriverFactoryFunction>(::dlsym(handle, kQVDriverFactorySymbol));
    auto attach = reinterpret_cast<QVDriverAttachHostFunction>(::dlsym(handle, kQVDriverAttachHostSymbol));
    if (!factory || !attach) return R::failure("module lacks its entry points");

    auto driver = std::make_unique<Driver>();
    driver->host = this;
    driver->attach = attach;
    driver->info = LoadedDriver{bundle, *identifier, *version};
    driver->services = QVMIDIDriverHost{kQVMIDIDriverHostVersion, driver.get(), &enableMonitoring, &getUniqueID,
                                        &addInstance, &removeInstance, &attachRunLoop, &detachRunLoop};
    // Attached before the factory runs, so the driver can use the host's callbacks while it is
    // being created.
    attach(&driver->services);
    void* object = factory(nullptr, &kDriverTypeID);
    if (!object) {
        // The module must let go of the table before the return, which destroys the Driver that
        // holds it.
        attach(nullptr);
        return R::failure("the factory made no driver");
    }
    // The object's first member points to its function table, so one dereference yields the
    // interface.
    auto* base = *static_cast<MIDIDriverInterface**>(object);
    void* granted = nullptr;
    const HRESULT hr = base->QueryInterface(object, kDriverInterface2ID, &granted);
    // The factory's reference is dropped either way; the interface holds its own.
    base->Release(object);
    if (hr != QV_S_OK || !granted) {
        attach(nullptr);
        return R::failure("the driver lacks the version-2 interface");
    }
    driver->ref = static_cast<MIDIDriverRef>(granted);
    MIDIDeviceListRef devices = nullptr;  // drivers that own devices are not hosted yet
    (void)(*driver->ref)->FindDevices(driver->ref, devices);
    (void)(*driver->ref)->Start(driver->ref, devices);
    return driver;
}

void DriverHost::Impl::releaseAll() {
    // Stop and Release come before attach(nullptr), because a driver may still call detachRunLoop
    // or removeInstance from them. Clearing the list comes last, as it frees the callback tables.
    // This has to run on the host thread, where detachRunLoop is honoured.
    for (auto& d : drivers) {
        (void)(*d->ref)->Stop(d->ref);
        (*d->ref)->Release(d->ref);
        d->attach(nullptr);
    }
    drivers.clear();
}

Result<std::unique_ptr<DriverHost>> DriverHost::start(std::shared_ptr<MidiServer> server,
                                                      std::vector<std::string> roots) {
    if (!server) return Error{"no MIDI server", status::invalidArgument};
    auto impl = std::make_unique<Impl>();
    impl->server = std::move(server);
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    try {
        // The raw pointer stays good when the unique_ptr moves into the DriverHost, since the Impl
        // itself does not move.
        impl->thread = std::thread([raw = impl.get(), &started] {
            started.set_value(std::this_thread::get_id());
            raw->run();
        });
    } catch (const std::system_error& e) {
        return Error{std::string("cannot start the driver host thread: ") + e.what(), status::serverError};
    }
    // Must be set before loadAll is posted: drivers may attach descriptors while loading, and
    // attachRunLoop would refuse them all against an empty ID.
    impl->threadID = id.get();
    impl->runOnHost([&] { impl->loadAll(roots); });
    if (!impl->drivers.empty()) {
        impl->observer = impl->server->addSendObserver([raw = impl.get()](EndpointRef dest, const PacketListView& list) {
            const auto* bytes = reinterpret_cast<const MIDIPacketList*>(list.bytes().data());
            for (const auto& d : raw->drivers)
                if (d->monitoring.load(std::memory_order_acquire)) (void)(*d->ref)->Monitor(d->ref, dest, bytes);
        });
    }
    return std::unique_ptr<DriverHost>(new DriverHost(std::move(impl)));
}

DriverHost::DriverHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DriverHost::~DriverHost() {
    // Goes first because the observer walks the driver list on senders' threads, and the next step
    // releases those drivers.
    if (impl_->observer) impl_->server->removeSendObserver(impl_->observer);
    impl_->runOnHost([this] {
        impl_->releaseAll();
        // Set only after the release, in the same block, so the loop keeps running until the
        // drivers are gone.
        impl_->stopping = true;
    });
    impl_->loop->wake();
    impl_->thread.join();
}

std::vector<DriverHost::LoadedDriver> DriverHost::drivers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loaded;
}

std::vector<Error> DriverHost::loadErrors() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->errors;
}

bool DriverHost::monitoringEnabled() const {
    // The driver list is fixed between start() and the destructor.
    for (const auto& d : impl_->drivers)
        if (d->monitoring.load(std::memory_order_acquire)) return true;
    return false;
}

int DriverHost::factoryInstanceCount() const {
    std::lock_guard lock(impl_->mutex);
    int n = 0;
    // Adds up the instances of all factories: two of one and one of another give 3.
    for (const auto& [id, count] : impl_->instances) n += count;
    return n;
}

}  // namespace qv::midi
