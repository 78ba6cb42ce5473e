/*
 * Keeps a suite of settings in memory as two JSON layers, stored and registered, and mirrors the
 * stored layer to one file. Setters turn their value into JSON and pass through store(), which
 * writes the file under mutex_, then tells the write-state handler and the observers with no lock
 * held. Getters look only in memory; the file is reread when a write or checkForExternalChanges()
 * finds that its identity differs from the one remembered. mutex_ guards the settings and
 * observerMutex_ the callbacks, and the two are never held together. Methods ending in Locked need
 * mutex_ held by the caller.
 */
#include "platform/defaults/Defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/base/Base64.h"
#include "platform/json/Json.h"
#include "platform/log/SystemLog.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

using json::Json;

// 16 MiB, or 16,777,216 bytes. A larger file counts as unreadable and is moved aside instead of
// being loaded.
constexpr std::size_t kMaxFileSize = 16u * 1024u * 1024u;
constexpr const char* kDataKey = "$base64";

const SystemLog& log() {
    static const SystemLog l("com.velmorra.quorvane", "Defaults");
    return l;
}

// The next write would replace the file, and with it every setting the user
// still might get back from it: it is moved out of the way first.
void keepUnreadableFileAside(const std::string& path, const std::string& why) {
    const std::string aside = paths::unusedAsidePath(path);
    if (aside.empty() || ::rename(path.c_str(), aside.c_str()) != 0) {
        // With no free name rename() is not tried, so errno says nothing about this file and
        // EEXIST takes its place. errno is read before the message is built, since that work may
        // change it.
        const int err = aside.empty() ? EEXIST : errno;
        log().error("defaults file " + path + " " + why + "; it could not be kept aside (" + std::strerror(err) +
                    "); starting with defaults");
        return;
    }
    log().error("defaults file " + path + " " + why + "; kept aside as " + aside + "; starting with defaults");
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<Defaults>>& sharedInstances() {
    static std::map<std::string, std::shared_ptr<Defaults>> m;
    return m;
}

std::shared_ptr<Defaults> sharedFor(const std::string& fileName) {
    // Held through construction, so two threads asking for the same name get one instance. When
    // there is no config folder nothing is remembered, and a later call tries again.
    std::lock_guard lock(sharedMutex());
    auto& map = sharedInstances();
    if (auto it = map.find(fileName); it != map.end()) return it->second;
    auto dir = paths::configDirectory();
    if (!dir) return nullptr;
    auto instance = std::make_shared<Defaults>(*dir, fileName);
    map.emplace(fileName, instance);
    return instance;
}

}  // namespace

// Two layers kept apart because only `stored` is dumped to the file. Removing a stored key
// uncovers the registered value under it.
struct Defaults::State {
    Json stored = Json::object();
    Json registered = Json::object();

    // Call with mutex_ held and drop the pointer before releasing it, because a reload or write
    // replaces `stored`. A stored value of the wrong type still hides a registered one: the getter
    // then answers nothing and does not fall back.
    const Json* find(std::string_view key) const {
        const std::string k(key);
        if (auto it = stored.find(k); it != stored.end()) return &*it;
        if (auto it = registered.find(k); it != registered.end()) return &*it;
        return nullptr;
    }
};

// Shared by the instance and its timer callback, so it outlives the instance if the callback does.
// A null owner tells a late callback to do nothing.
struct Defaults::Watch {
    std::mutex mutex;
    Defaults* owner = nullptr;
};

bool Defaults::isValidSuiteName(std::string_view name) {
    // The name becomes part of a path. Refusing a leading dot rules out "." and ".." as well as
    // hidden files; a slash would lead to another folder, and a NUL would cut the path short in
    // the C calls.
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

std::shared_ptr<Defaults> Defaults::standard() {
    return sharedFor(std::string(kStandardFileName));
}

std::shared_ptr<Defaults> Defaults::suite(std::string_view name) {
    if (!isValidSuiteName(name)) return nullptr;
    return sharedFor(std::string(name) + ".json");
}

// path_ is built from the member directory_, since the parameter has been moved from by then. This
// relies on directory_ being declared before path_ in the class.
Defaults::Defaults(std::string directory, std::string fileName)
    : directory_(std::move(directory)), path_(directory_ + "/" + fileName), state_(std::make_unique<State>()) {
    // What a write killed half-way left beside the file.
    paths::removeStaleTemporaries(path_);
    std::lock_guard lock(mutex_);
    loadLocked();
}

Defaults::~Defaults() {
    // Must come before the members are destroyed: the timer callback reaches them through a raw
    // owner pointer.
    stopWatching();
}

Defaults::FileIdentity Defaults::currentIdentity() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {};
    // A file replaced by rename normally shows a new inode, while size and modification time catch
    // an edit in place. The time is folded into nanoseconds: 5 s and 20 ns become 5,000,000,020. A
    // failed stat gives the default identity, so two looks at a missing file compare equal.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
}

void Defaults::loadLocked() {
    // Taken before the read. If another writer replaces the file in between, the remembered
    // identity is the older one and the next check rereads; taken afterwards, it would hide that
    // change.
    identity_ = currentIdentity();
    state_->stored = Json::object();
    if (!identity_.exists) return;
    auto bytes = paths::readFile(path_, kMaxFileSize);
    if (!bytes) {
        keepUnreadableFileAside(path_, "cannot be read: " + bytes.error().message);
        // The file has normally just been moved away. Without a new identity the next check would
        // take our own rename for an outside change.
        identity_ = currentIdentity();
        return;
    }
    // Each setting is judged on its own: one nested too deep to keep is
    // dropped, the rest of the suite still reads.
    std::vector<std::string> refused;
    auto parsed = json::parseObjectMembers(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), refused);
    if (!parsed) {
        keepUnreadableFileAside(path_, "is corrupt (" + parsed.error().message + ")");
        identity_ = currentIdentity();
        return;
    }
    for (const auto& key : refused)
        log().error("defaults file " + path_ + ": the value of \"" + key + "\" is nested deeper than " +
                    std::to_string(json::kMaxDepth) + " levels; left out");
    state_->stored = std::move(*parsed);
}

Status Defaults::storeLocked(std::string_view key, const void* jsonValue) {
    // Another writer may have replaced the file since we read it: start from theirs.
    if (currentIdentity() != identity_) loadLocked();
    // The change is made on a copy that replaces `stored` only after the file is written, so a
    // failed write leaves the getters without the new value.
    Json next = state_->stored;
    // The void pointer keeps the JSON type out of the header. The cast is unchecked, so callers
    // must pass the address of a Json.
    if (jsonValue)
        next[std::string(key)] = *static_cast<const Json*>(jsonValue);
    else
        next.erase(std::string(key));
    // Done at each write, so a folder deleted while the program runs is made again. Mode 0700
    // gives access to the owner alone.
    if (auto s = paths::createDirectories(directory_, 0700); !s) return s;
    if (auto s = paths::writeFileAtomically(path_, json::dump(next, true) + "\n"); !s) return s;
    state_->stored = std::move(next);
    // Remembers our own write, so that checkForExternalChanges() does not report it.
    identity_ = currentIdentity();
    return Status::success();
}

Status Defaults::store(std::string_view key, const void* jsonValue) {
    if (key.empty()) return Status::failure("empty defaults key");
    Status result = Status::success();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        result = storeLocked(key, jsonValue);
        // True only when the state flips. Not failing and ok compares false with true: no change.
        // Not failing and an error compares false with false: failures begin. Failing and ok
        // compares true with true: writes work again.
        changed = writesFailing_ == result.ok();
        writesFailing_ = !result.ok();
    }
    if (changed) {
        if (!result.ok()) log().error("defaults file " + path_ + " cannot be written: " + result.error().message);
        // The shared pointer keeps the handler alive through the call even if it is replaced
        // meanwhile. Calling it outside both locks lets it use this instance.
        std::shared_ptr<WriteStateHandler> handler;
        {
            std::lock_guard lock(observerMutex_);
            handler = writeStateHandler_;
        }
        if (handler && *handler)
            (*handler)(result.ok() ? std::nullopt : std::optional<std::string>(result.error().message));
    }
    if (!result) return result;
    notify(std::string(key));
    return Status::success();
}

void Defaults::setWriteStateHandler(WriteStateHandler handler) {
    std::lock_guard lock(observerMutex_);
    writeStateHandler_ = handler ? std::make_shared<WriteStateHandler>(std::move(handler)) : nullptr;
}

// Works from a snapshot but looks up each id again before its call, so an observer removed by an
// earlier one in the same pass is skipped, and one added during the pass waits for the next
// change. The shared pointer lets an observer remove itself while running. A write made by an
// observer runs its own nested pass before this one goes on.
void Defaults::notify(const std::string& key) {
    std::vector<std::pair<ObserverId, std::shared_ptr<Observer>>> targets;
    {
        std::lock_guard lock(observerMutex_);
        targets = observers_;
    }
    for (const auto& [id, fn] : targets) {
        bool still = false;
        {
            std::lock_guard lock(observerMutex_);
            for (const auto& o : observers_) still = still || o.first == id;
        }
        if (still) (*fn)(key);
    }
}

std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    // A stored 0.25 is absent here, not truncated to 0.
    if (!v || !v->is_number_integer()) return std::nullopt;
    return json::as<std::int64_t>(*v);
}

std::optional<double> Defaults::doubleValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    if (!v) return std::nullopt;
    return json::as<double>(*v);
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    if (!v) return std::nullopt;
    return json::as<bool>(*v);
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    if (!v) return std::nullopt;
    return json::as<std::string>(*v);
}

std::optional<std::vector<std::string>> Defaults::stringList(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        // One element of another type makes the whole list absent, never a shortened one. An empty
        // array gives an empty list, which differs from an absent key.
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Defaults::data(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    // The order matters: operator[] on a const object must not be used for a missing key, so
    // contains() goes first. The size test turns away objects that merely include the marker key.
    // {"$base64": "AAEC"} gives the bytes 0, 1, 2.
    if (!v || !v->is_object() || v->size() != 1 || !v->contains(kDataKey) || !(*v)[kDataKey].is_string())
        return std::nullopt;
    return base64Decode((*v)[kDataKey].get<std::string>());
}

std::optional<std::string> Defaults::jsonText(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Json* v = state_->find(key);
    if (!v) return std::nullopt;
    return json::dump(*v);
}

bool Defaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return state_->find(key) != nullptr;
}

Status Defaults::setInteger(std::string_view key, std::int64_t value) {
    const Json v = value;
    return store(key, &v);
}
Status Defaults::setDouble(std::string_view key, double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) return Status::failure("a defaults value must be a finite number");
    const Json v = value;
    return store(key, &v);
}
Status Defaults::setBoolean(std::string_view key, bool value) {
    const Json v = value;
    return store(key, &v);
}
Status Defaults::setString(std::string_view key, std::string_view value) {
    const Json v = std::string(value);
    return store(key, &v);
}
Status Defaults::setStringList(std::string_view key, const std::vector<std::string>& value) {
    Json v = Json::array();
    for (const auto& s : value) v.push_back(s);
    return store(key, &v);
}
Status Defaults::setData(std::string_view key, const std::vector<std::uint8_t>& value) {
    Json v = Json::object();
    v[kDataKey] = base64Encode(value);
    return store(key, &v);
}
Status Defaults::setJsonText(std::string_view key, std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return Status::failure("malformed JSON for defaults key " + std::string(key) + ": " + parsed.error().message);
    return store(key, &*parsed);
}
Status Defaults::remove(std::string_view key) {
    // Null means erase. Removing a key that is not stored still writes the file and calls the
    // observers.
    return store(key, nullptr);
}

Status Defaults::registerDefaults(std::string_view jsonObject) {
    auto parsed = json::parse(jsonObject);
    if (!parsed || !parsed->is_object()) return Status::failure("registered defaults must be a JSON object");
    std::lock_guard lock(mutex_);
    // Merges key by key: a later registration replaces equal keys and leaves the others. Observers
    // are not called.
    for (auto it = parsed->begin(); it != parsed->end(); ++it) state_->registered[it.key()] = it.value();
    return Status::success();
}

Defaults::ObserverId Defaults::addObserver(Observer observer) {
    std::lock_guard lock(observerMutex_);
    // Ids count up from 1 and are not reused, so the lookup in notify() cannot take a new observer
    // for a removed one.
    const ObserverId id = nextObserver_++;
    observers_.emplace_back(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void Defaults::removeObserver(ObserverId id) {
    std::lock_guard lock(observerMutex_);
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

bool Defaults::checkForExternalChanges() {
    {
        std::lock_guard lock(mutex_);
        if (currentIdentity() == identity_) return false;
        const Json before = state_->stored;
        loadLocked();
        // A file rewritten with equal content has a new identity but changes no setting.
        // loadLocked() has remembered that identity, so the next check is quick and nobody is
        // notified.
        if (state_->stored == before) return false;
    }
    notify(std::string());
    return true;
}

void Defaults::watchExternalChanges(std::shared_ptr<runtime::RunLoop> loop, double interval) {
    // At most one timer runs per instance. Passing a null loop therefore just ends the current
    // watch.
    stopWatching();
    if (!loop) return;
    auto watch = std::make_shared<Watch>();
    watch->owner = this;
    watch_ = watch;
    watchLoop_ = loop;
    watchTimer_ = loop->addTimer(interval, interval, [watch] {
        // Held while checking, so the destructor waits for a check in progress.
        std::lock_guard lock(watch->mutex);
        if (watch->owner) watch->owner->checkForExternalChanges();
    });
}

// Cancels the timer if the loop still exists, then clears the owner under the watch mutex. Taking
// that mutex waits for a check in progress, which is why an observer called by the poll would
// deadlock here.
void Defaults::stopWatching() {
    if (auto loop = watchLoop_.lock()) loop->cancelTimer(watchTimer_);
    watchLoop_.reset();
    if (watch_) {
        std::lock_guard lock(watch_->mutex);
        watch_->owner = nullptr;
    }
    // Outside the block above, so the lock is released before what may be the last reference, and
    // the mutex with it, goes away.
    watch_.reset();
}

}  // namespace qv
