// AppDelegate: the application's and the main window's delegate. It finishes
// the launch, builds the one main window (frame restored, remembered, checked
// against today's screens), tracks whether it is hidden from view, asks about
// unsaved changes before the window closes or the application quits, opens
// handed-over documents, brings the window back on reopen and answers the
// tray helper's two notifications.
//
// Main thread only. Its main-queue hops hold it weakly. The root model's
// document side is reached through `Document`, so the quit question tests
// without a session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/core/Events.h"
#include "platform/ui/core/Scheduler.h"

class QWidget;

namespace qv {
class ActivityViewModel;
class Defaults;
}  // namespace qv
namespace qv::notify {
class DistributedNotificationCenter;
}
namespace qv::runtime {
class RunLoop;
}
namespace qv::ui {
class Alerts;
class VisibilityWatcher;
}  // namespace qv::ui

namespace qv::app {

class MainMenu;
class MainMenuBar;
class MainWindow;

inline constexpr const char* kOpenSettingsNotification = "com.velmorra.quorvane.openSettings";
inline constexpr const char* kItemClickedNotification = "com.velmorra.quorvane.kestrulItemClicked";
inline constexpr double kSettingsCheckDelay = 0.1;
inline constexpr ui::Size kFallbackSettingsSize{980, 760};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
    struct Token {};

public:
    // What the quit question and document opening need of the root model.
    struct Document {
        std::function<bool()> isDirty;
        std::function<std::optional<std::string>()> currentFileURL;
        // Writes the whole session to the autosave file.
        std::function<void()> markDirty;
        // Saves to the file; false when it failed (the model showed why).
        std::function<bool(const std::string& url)> saveDocument;
        // The save panel flow; the completion gets whether it saved.
        std::function<void(std::function<void(bool)>)> saveDocumentAs;
        // Opens the document after the model's own unsaved-changes question.
        std::function<void(const std::string& url)> openDocument;
        std::function<void()> tearDown;
        // Brings the autosave up to the last edit (a quit that asks nothing).
        std::function<void()> flushAutosave;
        // The quit settled every change (saved, discarded or none): the next
        // launch restores nothing from the autosave.
        std::function<void()> endedCleanly;
        // Hands the model's one-line notices to the given function.
        std::function<void(std::function<void(const std::string&)>)> setNoticeHandler;
        // Calls back whenever the unsaved state or the open file changes; the
        // watch lasts as long as the result is kept.
        std::function<std::shared_ptr<void>(std::function<void()>)> observe;
    };

    struct Services {
        ui::Scheduler* scheduler = nullptr;  // null: the main queue
        ui::Alerts* alerts = nullptr;        // required
        std::shared_ptr<Defaults> defaults;  // null: the standard defaults
        std::shared_ptr<ActivityViewModel> viewModel;
        Document document;
        // The screens' visible areas in the system's order, and the main one.
        // Null: Qt's screens.
        std::function<std::vector<ui::Rect>()> screens;
        std::function<std::optional<ui::Rect>()> mainScreen;
        // Ends the application's event loop.
        std::function<void()> terminate;
        // Brings the application forward, ignoring other applications. Null:
        // the main window is activated.
        std::function<void()> activate;
        // The standard settings action (opens the settings scene's window).
        std::function<void()> showSettingsWindow;
        // The fallback settings window's content: the preferences view.
        std::function<std::unique_ptr<QWidget>()> makePreferencesView;
        // The main window's root content; null keeps the window as it is.
        std::function<std::unique_ptr<QWidget>()> makeRootContent;
        // The minimum-version check, run once the main window is built.
        std::function<void()> checkVersion;
        std::string runningVersion;
        // The helper's notifications are observed here when set.
        notify::DistributedNotificationCenter* center = nullptr;
        std::shared_ptr<runtime::RunLoop> mainLoop;
    };

    static std::shared_ptr<AppDelegate> create(Services services);
    AppDelegate(Token, Services services);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // --- the application's events -----------------------------------------
    void applicationDidFinishLaunching();
    void kestrulRequestedOpenSettings();
    void kestrulItemClicked(const std::optional<std::string>& object);
    bool openFile(const std::string& path);
    // A document named on the command line or handed over by a second
    // launch: opened, or refused with a notice that says why (an answer of
    // no reaches nobody there).
    void openDocumentFromOutside(const std::string& path);
    void applicationDidBecomeActive();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    // Ctrl+Q and the Quit item: terminates when applicationShouldTerminate agrees.
    void requestQuit();
    // A second launch without documents, or the helper bringing us forward:
    // a visible main window comes to the front, else reopening brings it back.
    void reopen();
    // SIGTERM and logout: no question; the frame is kept, the autosave is
    // brought up to date and, when something was unsaved, the next launch
    // restores it from there.
    void terminateWithoutAsking();
    // A notice in a box of its own that blocks nothing ("launch_notice").
    void showNotice(const std::string& text);

    // --- the main window's events ------------------------------------------
    void windowDidEndLiveResize();
    void windowDidMove();
    void windowDidChangeOcclusionState(bool visible);
    bool windowShouldClose();
    void windowWillClose();

    // --- internal operations (public for tests) -----------------------------
    void setUpMainWindow();
    ui::Rect restoreWindowFrame() const;
    void scheduleFrameSave();
    bool confirmSaveBeforeClose();
    void closeMainWindowAfterSave(bool saved);
    void showSettingsFromHelper();
    void ensureSettingsWindowVisible();

    MainWindow* mainWindow() const;
    QWidget* fallbackSettingsWindow() const;
    bool isQuitting() const { return isQuitting_; }
    bool frameSaveEnabled() const { return frameSaveEnabled_; }
    const std::shared_ptr<ActivityViewModel>& viewModel() const { return services_.viewModel; }

    // The menu bar of the main window, and of every one built after it.
    void setMainMenu(std::shared_ptr<MainMenu> menu);
    const MainMenuBar* mainMenuBar() const { return menuBar_.get(); }

    // The root model's document side, for the executable.
    static Document documentOf(const std::shared_ptr<ActivityViewModel>& model);

private:
    ui::Scheduler& scheduler() const;
    std::vector<ui::Rect> screens() const;
    std::optional<ui::Rect> mainScreen() const;
    void storeFrame();
    void raise(QWidget* window) const;
    void activate() const;
    void presentMainMenu();
    void updateWindowTitle();

    Services services_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QWidget> fallbackSettingsWindow_;
    std::unique_ptr<ui::VisibilityWatcher> occlusion_;
    ui::Cancellable pendingFrameSave_;
    bool isQuitting_ = false;
    bool frameSaveEnabled_ = false;
    std::vector<std::uint64_t> observers_;
    std::shared_ptr<MainMenu> mainMenu_;
    std::unique_ptr<MainMenuBar> menuBar_;
    std::shared_ptr<void> documentWatch_;
};

}  // namespace qv::app
