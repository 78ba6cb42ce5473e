#include "Quorvane/app/main/AppDelegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <filesystem>

#include "Quorvane/app/LaunchDecision.h"
#include "Quorvane/app/MainWindow.h"
#include "Quorvane/app/MainWindowFrame.h"
#include "Quorvane/app/WindowLabels.h"
#include "Quorvane/app/main/HostingContainer.h"
#include "Quorvane/app/main/MainMenu.h"
#include "Quorvane/app/main/MainMenuBar.h"
#include "Quorvane/midi/QuorvaneLogger.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/systemmap/views/LoopAlertWindowController.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/VisibilityWatcher.h"
#include "platform/ui/core/Alerts.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv::app {
namespace {

ui::Rect toRect(const QRect& r) {
    return {{static_cast<double>(r.x()), static_cast<double>(r.y())},
            {static_cast<double>(r.width()), static_cast<double>(r.height())}};
}

QRect toQRect(const ui::Rect& r) {
    return QRect(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y), static_cast<int>(r.size.width),
                 static_cast<int>(r.size.height));
}

// The dark appearance for the whole application.
void applyDarkAppearance() {
    QPalette dark = QApplication::palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, ui::kit::label());
    dark.setColor(QPalette::PlaceholderText, ui::kit::tertiaryLabel());
    dark.setColor(QPalette::Window, ui::kit::window());
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Button, ui::kit::control());
    dark.setColor(QPalette::Highlight, ui::kit::accent());
    // Disabled items (Redo with nothing to redo) read dimmer than the rest,
    // flat: the style's etching, a light copy one pixel down and right,
    // made them look bolder on the dark background.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(235, 235, 245, 110));
    dark.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    QApplication::setPalette(dark);
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(Services services) {
    return std::make_shared<AppDelegate>(Token{}, std::move(services));
}

AppDelegate::AppDelegate(Token, Services services) : services_(std::move(services)) {
    if (!services_.defaults) services_.defaults = Defaults::standard();
}

AppDelegate::~AppDelegate() {
    pendingFrameSave_.cancel();
    if (services_.center) {
        for (const auto token : observers_) services_.center->removeObserver(token);
    }
    occlusion_.reset();
}

ui::Scheduler& AppDelegate::scheduler() const {
    return services_.scheduler ? *services_.scheduler : ui::MainQueueScheduler::shared();
}

std::vector<ui::Rect> AppDelegate::screens() const {
    if (services_.screens) return services_.screens();
    std::vector<ui::Rect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(toRect(screen->availableGeometry()));
    return areas;
}

std::optional<ui::Rect> AppDelegate::mainScreen() const {
    if (services_.mainScreen) return services_.mainScreen();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return toRect(screen->availableGeometry());
    return std::nullopt;
}

MainWindow* AppDelegate::mainWindow() const {
    return mainWindow_.get();
}
QWidget* AppDelegate::fallbackSettingsWindow() const {
    return fallbackSettingsWindow_.get();
}

void AppDelegate::activate() const {
    if (services_.activate) {
        services_.activate();
    } else if (mainWindow_) {
        mainWindow_->activateWindow();
    }
}

void AppDelegate::raise(QWidget* window) const {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// --- launch ---------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    applyDarkAppearance();
    (void)QuorvaneLogger::shared();
    (void)services_.defaults->setString(kLastKnownVersionKey, services_.runningVersion);
    if (services_.document.setNoticeHandler) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        // After the current event: the model raises them while it sets up.
        services_.document.setNoticeHandler([weak](const std::string& text) {
            if (auto self = weak.lock())
                self->scheduler().post([weak, text] {
                    if (auto again = weak.lock()) again->showNotice(text);
                });
        });
    }
    setUpMainWindow();
    if (services_.checkVersion) services_.checkVersion();
    // The loop alert watches the root model from the end of the launch.
    if (services_.viewModel) LoopAlertWindowController::shared().attach(services_.viewModel);
    if (services_.center && services_.mainLoop) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        observers_.push_back(services_.center->addObserver(kOpenSettingsNotification, services_.mainLoop,
                                                           [weak](const notify::DistributedNotification&) {
                                                               if (auto self = weak.lock())
                                                                   self->kestrulRequestedOpenSettings();
                                                           }));
        observers_.push_back(services_.center->addObserver(kItemClickedNotification, services_.mainLoop,
                                                           [weak](const notify::DistributedNotification& n) {
                                                               if (auto self = weak.lock())
                                                                   self->kestrulItemClicked(n.object);
                                                           }));
    }
}

// --- the main window ------------------------------------------------------------------

void AppDelegate::setUpMainWindow() {
    frameSaveEnabled_ = false;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto window = std::make_unique<MainWindow>([weak] {
        if (auto self = weak.lock()) self->requestQuit();
    });
    window->setWindowTitle("Quorvane");
    const ui::Rect frame = restoreWindowFrame();
    if (services_.makeRootContent) {
        if (auto content = services_.makeRootContent())
            window->setCentralWidget(new HostingContainer(std::move(content)));  // owned by the window
    }
    window->setGeometry(toQRect(frame));
    window->setHandlers({
        [weak] {
            auto self = weak.lock();
            return !self || self->windowShouldClose();
        },
        [weak] {
            if (auto self = weak.lock()) self->windowWillClose();
        },
        [weak] {
            if (auto self = weak.lock()) self->windowDidMove();
        },
        // Qt reports no end of a live resize: a resize saves once the resizing settles.
        [weak] {
            if (auto self = weak.lock()) self->windowDidMove();
        },
    });
    raise(window.get());
    mainWindow_ = std::move(window);
    updateWindowTitle();
    if (services_.document.observe)
        documentWatch_ = services_.document.observe([weak] {
            if (auto self = weak.lock()) self->updateWindowTitle();
        });
    presentMainMenu();
    occlusion_ = std::make_unique<ui::VisibilityWatcher>(mainWindow_.get(), [weak](bool visible) {
        if (auto self = weak.lock()) self->windowDidChangeOcclusionState(visible);
    });
    QPointer<QWidget> shown = mainWindow_.get();
    // Building the window may move or resize it; those frames are never stored.
    scheduler().post([weak, shown, frame] {
        auto self = weak.lock();
        if (!self || !shown) return;
        shown->setGeometry(toQRect(frame));
        self->frameSaveEnabled_ = true;
    });
}

ui::Rect AppDelegate::restoreWindowFrame() const {
    return app::restoreWindowFrame(services_.defaults->string(kMainWindowFrameKey), mainScreen(), screens());
}

void AppDelegate::storeFrame() {
    if (!mainWindow_) return;
    (void)services_.defaults->setString(kMainWindowFrameKey, frameText(toRect(mainWindow_->geometry())));
}

void AppDelegate::scheduleFrameSave() {
    pendingFrameSave_.cancel();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    QPointer<QWidget> window = mainWindow_.get();
    pendingFrameSave_ = scheduler().after(kFrameSaveDelay, [weak, window] {
        auto self = weak.lock();
        if (!self || !window || window != self->mainWindow_.get()) return;
        self->storeFrame();
    });
}

void AppDelegate::windowDidMove() {
    if (!frameSaveEnabled_ || !mainWindow_) return;
    scheduleFrameSave();
}

void AppDelegate::windowDidEndLiveResize() {
    if (!frameSaveEnabled_ || !mainWindow_) return;
    storeFrame();
}

void AppDelegate::windowDidChangeOcclusionState(bool visible) {
    if (RenderGate::isMainWindowOccluded.load() != !visible) RenderGate::isMainWindowOccluded.store(!visible);
}

// The desktop names the open document and shows its unsaved changes; the
// window's own content keeps its look.
void AppDelegate::updateWindowTitle() {
    if (!mainWindow_) return;
    const auto& doc = services_.document;
    mainWindow_->setWindowTitle(QString::fromStdString(
        mainWindowTitle(doc.currentFileURL ? doc.currentFileURL() : std::optional<std::string>())));
    mainWindow_->setWindowModified(doc.isDirty && doc.isDirty());
}

bool AppDelegate::windowShouldClose() {
    if (!mainWindow_) return true;
    return confirmSaveBeforeClose();
}

void AppDelegate::windowWillClose() {
    if (!mainWindow_) return;
    if (frameSaveEnabled_) storeFrame();
    pendingFrameSave_.cancel();
    occlusion_.reset();
    // Called from the window's own close event: it goes once that returns.
    mainWindow_.release()->deleteLater();
    if (isQuitting_) {
        requestQuit();
        return;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    scheduler().post([weak] {
        auto self = weak.lock();
        if (self && !self->mainWindow_) self->setUpMainWindow();
    });
}

// --- unsaved changes and quitting ------------------------------------------------------

bool AppDelegate::confirmSaveBeforeClose() {
    if (isQuitting_) return true;
    const auto& doc = services_.document;
    if (!(doc.isDirty && doc.isDirty())) {
        if (doc.markDirty) doc.markDirty();
        if (doc.endedCleanly) doc.endedCleanly();
        isQuitting_ = true;
        return true;
    }
    const ui::Alert alert{
        ui::Alert::Style::warning,
        "Save changes before quitting?",
        "Your document has unsaved changes. If you don't save, your changes will be lost.",
        {"Save", "Don't Save", "Cancel"},
    };
    switch (services_.alerts->run(alert)) {
        case 0: {
            std::weak_ptr<AppDelegate> weak = weak_from_this();
            // Run after the current event: this may be inside the window's own close.
            auto done = [weak](bool saved) {
                auto self = weak.lock();
                if (!self) return;
                self->scheduler().post([weak, saved] {
                    if (auto again = weak.lock()) again->closeMainWindowAfterSave(saved);
                });
            };
            const auto url = doc.currentFileURL ? doc.currentFileURL() : std::nullopt;
            if (url) {
                done(doc.saveDocument && doc.saveDocument(*url));
            } else if (doc.saveDocumentAs) {
                doc.saveDocumentAs(done);
            }
            return false;
        }
        case 1:
            if (doc.endedCleanly) doc.endedCleanly();
            isQuitting_ = true;
            return true;
        default:
            return false;
    }
}

void AppDelegate::closeMainWindowAfterSave(bool saved) {
    // A failed save was reported by the model; the window stays open.
    if (!saved) return;
    if (services_.document.endedCleanly) services_.document.endedCleanly();
    isQuitting_ = true;
    if (mainWindow_) mainWindow_->close();
}

bool AppDelegate::applicationShouldTerminate() {
    if (!mainWindow_) return true;
    return confirmSaveBeforeClose();
}

void AppDelegate::requestQuit() {
    if (applicationShouldTerminate() && services_.terminate) services_.terminate();
}

void AppDelegate::terminateWithoutAsking() {
    if (frameSaveEnabled_) storeFrame();
    pendingFrameSave_.cancel();
    const auto& doc = services_.document;
    if (doc.flushAutosave) doc.flushAutosave();
    // With nothing unsaved this is a quit like any other; otherwise the
    // autosave is the only copy and the next launch brings it back.
    if (!(doc.isDirty && doc.isDirty()) && doc.endedCleanly) doc.endedCleanly();
    isQuitting_ = true;
    if (services_.terminate) services_.terminate();
}

void AppDelegate::applicationWillTerminate() {
    if (services_.document.tearDown) services_.document.tearDown();
    trackUsageEvent("app_closed");
    flushUsageAnalytics(2);
}

void AppDelegate::showNotice(const std::string& text) {
    // Owned by the main window and deleted once closed. A notice says what
    // could not be done: the warning icon, as the alerts that fail.
    auto* box = new QMessageBox(QMessageBox::Warning, "Quorvane Notice", QString::fromStdString(text), QMessageBox::Ok,
                                mainWindow_.get());
    box->setObjectName("launch_notice");
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    ui::QtAlerts::showNotice(box);
}

// --- reopening and documents ---------------------------------------------------------

void AppDelegate::applicationDidBecomeActive() {
    trackUsageEvent("app_became_active");
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) return hasVisibleWindows;
    if (mainWindow_) {
        raise(mainWindow_.get());
    } else {
        setUpMainWindow();
    }
    return hasVisibleWindows;
}

void AppDelegate::reopen() {
    const bool visible = mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized();
    if (visible) raise(mainWindow_.get());
    (void)applicationShouldHandleReopen(visible);
}

bool AppDelegate::openFile(const std::string& path) {
    // Exactly ".quorvane": neither ".qvpatch" nor ".QUORVANE".
    if (std::filesystem::path(path).extension() != ".quorvane") return false;
    if (!mainWindow_) setUpMainWindow();
    raise(mainWindow_.get());
    activate();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    scheduler().post([weak, path] {
        auto self = weak.lock();
        if (self && self->services_.document.openDocument) self->services_.document.openDocument(path);
    });
    return true;
}

void AppDelegate::openDocumentFromOutside(const std::string& path) {
    if (openFile(path)) return;
    showNotice(ActivityViewModel::unreadableDocumentNotice(
        "The document " + path, "opened", "Quorvane opens only documents whose names end in \".quorvane\""));
}

// --- the main menu --------------------------------------------------------------------

void AppDelegate::setMainMenu(std::shared_ptr<MainMenu> menu) {
    mainMenu_ = std::move(menu);
    presentMainMenu();
}

void AppDelegate::presentMainMenu() {
    menuBar_.reset();
    if (!mainMenu_ || !mainWindow_) return;
    menuBar_ = std::make_unique<MainMenuBar>(mainMenu_, mainWindow_->menuBar(), mainWindow_.get());
}

// --- the tray helper --------------------------------------------------------------------

void AppDelegate::kestrulRequestedOpenSettings() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    scheduler().post([weak] {
        if (auto self = weak.lock()) self->showSettingsFromHelper();
    });
}

void AppDelegate::showSettingsFromHelper() {
    activate();
    if (services_.showSettingsWindow) services_.showSettingsWindow();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    (void)scheduler().after(kSettingsCheckDelay, [weak] {
        if (auto self = weak.lock()) self->ensureSettingsWindowVisible();
    });
}

void AppDelegate::ensureSettingsWindowVisible() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The main window's title names a document, which may say "settings".
        if (w == fallbackSettingsWindow_.get() || w == mainWindow_.get()) continue;
        const QString title = w->windowTitle().toLower();
        if (title.contains("settings") || title.contains("preferences")) found.push_back(w);
    }
    if (!found.empty()) {
        for (QWidget* w : found) raise(w);
    } else if (fallbackSettingsWindow_) {
        raise(fallbackSettingsWindow_.get());
    } else {
        auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
        window->setObjectName("fallbackSettingsWindow");
        window->setWindowTitle("Quorvane Settings");
        auto* layout = new QVBoxLayout(window.get());  // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        if (services_.makePreferencesView) {
            if (auto view = services_.makePreferencesView()) layout->addWidget(view.release());
        }
        window->resize(static_cast<int>(kFallbackSettingsSize.width), static_cast<int>(kFallbackSettingsSize.height));
        closeWithEscapeAndCtrlW(*window);
        if (const auto screen = mainScreen()) {
            window->move(static_cast<int>(screen->midX() - kFallbackSettingsSize.width / 2),
                         static_cast<int>(screen->midY() - kFallbackSettingsSize.height / 2));
        }
        raise(window.get());
        fallbackSettingsWindow_ = std::move(window);
    }
    activate();
}

void AppDelegate::kestrulItemClicked(const std::optional<std::string>& object) {
    const std::string key = object && !object->empty() ? *object : "unknown";
    trackUsageEvent("kestrul_item_clicked", {{"device_key", key}});
}

// --- the root model's document side ------------------------------------------------------

AppDelegate::Document AppDelegate::documentOf(const std::shared_ptr<ActivityViewModel>& model) {
    std::weak_ptr<ActivityViewModel> weak = model;
    Document doc;
    doc.isDirty = [weak] {
        auto m = weak.lock();
        return m && m->isDirty();
    };
    doc.currentFileURL = [weak]() -> std::optional<std::string> {
        auto m = weak.lock();
        return m ? m->currentFileURL() : std::nullopt;
    };
    // A model never set up holds none of the user's session: writing it would
    // replace the autosave file with an empty one.
    doc.markDirty = [weak] {
        if (auto m = weak.lock(); m && m->isSetUp()) m->markDirty();
    };
    doc.saveDocument = [weak](const std::string& path) {
        auto m = weak.lock();
        return m && m->saveDocument(path);
    };
    doc.saveDocumentAs = [weak](std::function<void(bool)> completion) {
        if (auto m = weak.lock()) {
            m->saveDocumentAs(std::move(completion));
        } else if (completion) {
            completion(false);
        }
    };
    // The model's own unsaved-changes question first; a file that does not
    // load is the model's to report.
    doc.openDocument = [weak](const std::string& path) {
        auto m = weak.lock();
        if (!m) return;
        m->confirmUnsavedChanges([weak, path](bool proceed) {
            if (auto again = weak.lock(); again && proceed) (void)again->loadDocument(path);
        });
    };
    doc.tearDown = [weak] {
        if (auto m = weak.lock()) m->tearDown();
    };
    doc.flushAutosave = [weak] {
        if (auto m = weak.lock(); m && m->isSetUp()) m->flushAutosave();
    };
    doc.endedCleanly = [weak] {
        if (auto m = weak.lock(); m && m->isSetUp()) m->noteSessionEndedCleanly();
    };
    doc.setNoticeHandler = [weak](std::function<void(const std::string&)> handler) {
        if (auto m = weak.lock()) m->setNoticeHandler(std::move(handler));
    };
    doc.observe = [weak](std::function<void()> changed) -> std::shared_ptr<void> {
        auto m = weak.lock();
        if (!m) return nullptr;
        struct Watch {
            Subscription dirty, file;
        };
        auto watch = std::make_shared<Watch>();
        watch->dirty = m->observeIsDirty([changed](const bool&) { changed(); });
        watch->file = m->observeCurrentFileURL([changed](const std::optional<std::string>&) { changed(); });
        return watch;
    };
    return doc;
}

}  // namespace qv::app
