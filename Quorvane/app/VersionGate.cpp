/*
 * Decides whether the running version may be used, from the nearest evidence to the farthest: the
 * marker file, the cached answer in the defaults, then a request to the back end. A block found
 * locally takes effect at once and the back end is still asked, while a fresh cached permission
 * ends the check without a request. The reply is stored on the client's thread and then posted to
 * the main loop, where applyReply brings the marker and the observable state into line. A failed
 * request or unusable reply changes nothing, so an earlier block stands.
 */
#include "Quorvane/app/VersionGate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "Quorvane/app/AppStartup.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ServiceURL.h"
#include "platform/json/Json.h"
#include "platform/paths/Paths.h"
#include "platform/runtime/RunLoop.h"

namespace qv::app {
namespace {

// The marker only ever holds a version string.
constexpr std::size_t kMaxMarkerBytes = 4096;

// The ranges are spelled out so that the result does not depend on the locale. Bytes from 0x80 up
// match nothing here, so UTF-8 text is escaped byte by byte.
bool isQueryAllowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

VersionGate& VersionGate::shared() {
    static const std::shared_ptr<VersionGate> instance = create({});
    return *instance;
}

std::shared_ptr<VersionGate> VersionGate::create(Services services) {
    // Shared ownership is required: check() relies on weak_from_this, which yields an empty
    // pointer for a gate not owned by a shared_ptr.
    return std::make_shared<VersionGate>(Token{}, std::move(services));
}

VersionGate::VersionGate(Token, Services services) : services_(std::move(services)) {
    if (!services_.defaults) services_.defaults = Defaults::standard();
    runningVersion_ = services_.runningVersion ? *services_.runningVersion : versionNumber();
}

VersionGate::~VersionGate() = default;

void VersionGate::setCheckForUpdatesAction(std::function<void()> action) {
    checkForUpdatesAction_.set(std::move(action));
}

Subscription VersionGate::observeIsBlocked(std::function<void(bool)> observer) {
    return isBlocked_.subscribe([observer = std::move(observer)](const bool& value) { observer(value); });
}

Subscription VersionGate::observeBlockMessage(std::function<void(const std::string&)> observer) {
    return blockMessage_.subscribe(std::move(observer));
}

Subscription VersionGate::observeCheckForUpdatesAction(std::function<void()> observer) {
    return checkForUpdatesAction_.subscribe([observer = std::move(observer)](const auto&) { observer(); });
}

double VersionGate::now() const {
    if (services_.now) return services_.now();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void VersionGate::setBlocked(bool blocked) {
    isBlocked_.set(blocked);
}

std::optional<std::string> VersionGate::markerFileURL() {
    if (markerResolved_) return markerPath_;
    // A separate flag is needed because an empty `markerPath_` may also mean that no cache folder
    // was found; that outcome is not tried again.
    markerResolved_ = true;
    std::optional<std::string> folder = services_.markerDirectory;
    if (!folder) {
        const auto caches = paths::cacheHome();
        if (!caches) return markerPath_;
        folder = *caches + "/" + kCacheFolderName;
    }
    (void)paths::createDirectories(*folder);  // an existing folder is fine; a failure costs only the marker
    markerPath_ = *folder + "/" + kMarkerFileName;
    return markerPath_;
}

void VersionGate::writeMarker(const std::string& version) {
    // The atomic write matters because check() compares the whole content: a half-written version
    // would not match and the block would be missed.
    if (const auto path = markerFileURL()) (void)paths::writeFileAtomically(*path, version);
}

void VersionGate::removeMarker() {
    // The result is ignored because a missing marker is the normal case for an allowed version.
    if (const auto path = markerFileURL()) (void)std::remove(path->c_str());
}

std::string VersionGate::encodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Without the cast a byte above 0x7F could be negative and index outside kHex. A space
        // (0x20) gives 2 and 0, so "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (isQueryAllowed(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> VersionGate::requestURL(std::string_view baseURL, std::string_view version) {
    auto base = http::checkedServiceBaseURL(baseURL);
    if (!base) return std::nullopt;
    return *base + kEndpointPath + "?version=" + encodeQueryValue(version);
}

void VersionGate::check() {
    const std::string version = runningVersion_;
    Defaults& defaults = *services_.defaults;

    // A marker for this very version blocks before anything else is known.
    if (const auto path = markerFileURL()) {
        // The match is exact, so a marker left by another version does not block this one.
        if (auto bytes = paths::readFile(*path, kMaxMarkerBytes);
            bytes.ok() && std::string(bytes->begin(), bytes->end()) == version) {
            blockMessage_.set(defaults.string(kMessageKey).value_or(""));
            setBlocked(true);
        }
    }

    const auto cachedVersion = defaults.string(kVersionKey);
    const bool cachedBlocked = defaults.boolean(kBlockedKey).value_or(false);
    const auto cachedDate = defaults.doubleValue(kDateKey);
    // With a stamp of 1000, the answer is still fresh at 87399 (86399 s old) and stale at 87400.
    // An answer given for another version is never used.
    const bool fresh = cachedVersion && *cachedVersion == version && cachedDate && now() - *cachedDate < kCacheLifetime;
    if (fresh) {
        // For a cached permission this also lifts a block just set from the marker and deletes the
        // file. A cached block goes on to the request, so a lifted block is noticed before the
        // cache runs out.
        applyReply(cachedBlocked, defaults.string(kMessageKey).value_or(""), version);
        if (!cachedBlocked) return;
    }

    const auto base = defaults.string(kBackendBaseURLKey);
    if (!base) return;
    const auto url = requestURL(*base, version);
    if (!url) return;
    if (!services_.client) services_.client = std::make_shared<http::HttpClient>();
    auto loop = services_.mainLoop ? services_.mainLoop : runtime::RunLoop::main();

    http::HttpRequest request;
    request.method = "GET";
    request.url = *url;
    request.timeout = std::chrono::milliseconds(static_cast<long>(kRequestTimeout * 1000));
    // The weak pointer keeps a pending request from prolonging the gate's life. The store, clock
    // and callback are copied so that the client's thread need not read the gate's members.
    std::weak_ptr<VersionGate> weak = weak_from_this();
    std::shared_ptr<Defaults> store = services_.defaults;
    auto clock = services_.now;
    auto handled = services_.didHandleReply;
    // Runs on the client's thread: only the defaults (thread-safe) are touched
    // there; the gate is reached again on the main loop.
    services_.client->send(std::move(request), [weak, store, version, loop, clock, handled](http::HttpResult result) {
        // Its destructor reports on every way out, early returns included. After a usable reply it
        // runs once the result is posted, which may be before applyReply has run.
        struct Done {
            const std::function<void()>& fn;
            ~Done() {
                if (fn) fn();
            }
        } done{handled};
        if (weak.expired() || !result.ok() || result->body.empty()) return;
        auto parsed = json::parse(result->body);
        if (!parsed.ok() || !parsed->is_object()) return;
        const auto allowed = parsed->find("allowed");
        // Only a real boolean counts; a missing or oddly typed "allowed" neither blocks nor
        // unblocks.
        if (allowed == parsed->end() || !allowed->is_boolean()) return;
        const bool blocked = !allowed->get<bool>();
        std::string message;
        if (const auto m = parsed->find("message"); m != parsed->end() && m->is_string())
            message = m->get<std::string>();
        const double stamp =
            clock ? clock()
                  : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        (void)store->setString(kVersionKey, version);
        (void)store->setBoolean(kBlockedKey, blocked);
        (void)store->setDouble(kDateKey, stamp);
        (void)store->setString(kMessageKey, message);
        // The gate may go away before the loop gets to this, hence the second look at the weak
        // pointer.
        loop->post([weak, blocked, message, version] {
            if (auto self = weak.lock()) self->applyReply(blocked, message, version);
        });
    });
}

void VersionGate::applyReply(bool blocked, const std::string& message, const std::string& version) {
    // The message is set before the block, so an observer of the block already reads the right
    // text. Lifting goes the other way round and clears the text only after the block is gone.
    if (blocked) {
        blockMessage_.set(message);
        writeMarker(version);
        setBlocked(true);
    } else {
        removeMarker();
        setBlocked(false);
        blockMessage_.set("");
    }
}

}  // namespace qv::app
