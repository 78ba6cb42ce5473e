// VersionGate: lets the back end retire old builds. Once per launch, check()
// asks the version-check endpoint whether the running version may still be
// used; a "no" blocks the build (the main window lays the version-block notice
// over its content and some menu commands disable themselves).
//
// The last answer is remembered twice: a 24-hour cache in the user defaults
// (vgVersion, vgBlocked, vgDate, vgMessage) and the marker file ".qvsc" in
// <XDG cache>/com.velmorra.Quorvane/, which holds the blocked version. So a
// blocked build is blocked at once on the next launch and stays blocked
// offline; only a reply that allows the build lifts the block.
//
// The back end's base address is the setting `backendBaseURL`: https, or http
// to a loopback host (tests). Unset or anything else: no request is made.
//
// Main thread only, except the reply: it is parsed and stored in the defaults
// on the HTTP client's thread and applied on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Observable.h"

namespace qv {
class Defaults;
}
namespace qv::http {
class HttpClient;
}
namespace qv::runtime {
class RunLoop;
}

namespace qv::app {

class VersionGate : public std::enable_shared_from_this<VersionGate> {
    struct Token {};

public:
    static constexpr const char* kVersionKey = "vgVersion";
    static constexpr const char* kBlockedKey = "vgBlocked";
    static constexpr const char* kDateKey = "vgDate";  // epoch seconds
    static constexpr const char* kMessageKey = "vgMessage";
    static constexpr const char* kBackendBaseURLKey = "backendBaseURL";
    static constexpr const char* kMarkerFileName = ".qvsc";
    static constexpr const char* kCacheFolderName = "com.velmorra.Quorvane";
    static constexpr const char* kEndpointPath = "/api/quorvane/version-check";
    static constexpr double kCacheLifetime = 86400.0;
    static constexpr double kRequestTimeout = 60.0;

    struct Services {
        std::shared_ptr<Defaults> defaults;  // null: the standard defaults
        // The wall clock in seconds since the epoch; null: the system's.
        std::function<double()> now;
        // Null: the build's own version.
        std::optional<std::string> runningVersion;
        // The marker's folder; null: <XDG cache>/com.velmorra.Quorvane.
        std::optional<std::string> markerDirectory;
        // Where replies are applied; null: the main run loop.
        std::shared_ptr<runtime::RunLoop> mainLoop;
        // Null: a client of the gate's own.
        std::shared_ptr<http::HttpClient> client;
        // Called on the client's thread when a reply (or a failure) has been
        // handled, used or not; for tests.
        std::function<void()> didHandleReply;
    };

    // The one instance of the run, made on first use with default services.
    static VersionGate& shared();
    static std::shared_ptr<VersionGate> create(Services services);
    VersionGate(Token, Services services);
    ~VersionGate();
    VersionGate(const VersionGate&) = delete;
    VersionGate& operator=(const VersionGate&) = delete;

    // --- observable state -------------------------------------------------
    bool isBlocked() const { return isBlocked_.get(); }
    // The notice's text; empty: the notice shows its default text.
    const std::string& blockMessage() const { return blockMessage_.get(); }
    // Starts a user-initiated update check; may be empty.
    const std::function<void()>& checkForUpdatesAction() const { return checkForUpdatesAction_.get(); }
    // Always notifies, even for the same action.
    void setCheckForUpdatesAction(std::function<void()> action);
    // Observers are called on the main thread, only when the value changes.
    [[nodiscard]] Subscription observeIsBlocked(std::function<void(bool)> observer);
    [[nodiscard]] Subscription observeBlockMessage(std::function<void(const std::string&)> observer);
    [[nodiscard]] Subscription observeCheckForUpdatesAction(std::function<void()> observer);

    // --- the check --------------------------------------------------------
    // Once per launch, after the main window has been built.
    void check();

    // The marker file's path, resolved (and its folder created) on the first
    // call and remembered, none included.
    std::optional<std::string> markerFileURL();

    // The version as a query value: everything outside the URL-query set
    // (unreserved characters and !$&'()*+,;=:@/?) percent-encoded.
    static std::string encodeQueryValue(std::string_view value);
    // The endpoint's URL for `version` under `baseURL`, or none when the base
    // is not https://host or http:// to a loopback host.
    static std::optional<std::string> requestURL(std::string_view baseURL, std::string_view version);

private:
    void setBlocked(bool blocked);
    void writeMarker(const std::string& version);
    void removeMarker();
    void applyReply(bool blocked, const std::string& message, const std::string& version);
    double now() const;

    Services services_;
    std::string runningVersion_;
    bool markerResolved_ = false;
    std::optional<std::string> markerPath_;
    Observable<bool> isBlocked_{false};
    Observable<std::string> blockMessage_;
    ObservableFunction<void()> checkForUpdatesAction_;
};

}  // namespace qv::app
