/*
 * Asks the configured back end for the newest version, compares it with the running one and has a
 * presenter show the outcome. A check runs from `check` through the HTTP client and `parseReply`,
 * then is posted to the main loop, where `finish` decides between alert, notice and silence. For
 * an update the presenter shows its alert first and then calls the delegate, which fetches that
 * alert through `activeAlert`, forbids closing it and starts a repeating nudge. Timers and replies
 * hold weak pointers, so the controller and the delegate must be owned by shared pointers.
 */
#include "Quorvane/app/UpdateController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <charconv>
#include <chrono>

#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ServiceURL.h"
#include "platform/json/Json.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv::app {
namespace {

const SystemLog& updateLog() {
    static const SystemLog log("com.velmorra.Quorvane", "update");
    return log;
}

// Version texts are short and plain; anything else in a reply is refused.
bool isVersionText(std::string_view v) {
    if (v.empty() || v.size() > 64) return false;
    for (const char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '+' || c == '~'))
            return false;
    return true;
}

// Only a page the browser fetches privately is linked; the link is shown,
// nothing is downloaded or run by us.
bool isSafeDownloadURL(std::string_view url) {
    if (!url.starts_with("https://") || url.size() <= 8 || url.size() > 2048) return false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as control characters.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\')
            return false;
    return true;
}

}  // namespace

UpdaterUserDriverDelegate::UpdaterUserDriverDelegate(ui::Scheduler& scheduler,
                                                     std::function<bool()> isApplicationActive)
    : scheduler_(scheduler), isApplicationActive_(std::move(isApplicationActive)) {}

UpdaterUserDriverDelegate::~UpdaterUserDriverDelegate() {
    nudgeTimer_.cancel();
}

void UpdaterUserDriverDelegate::willHandleShowingUpdate(bool handleShowingUpdate) {
    if (!handleShowingUpdate) return;
    const auto driver = userDriver.lock();
    if (!driver) return;
    const auto alert = driver->activeAlert();
    if (!alert) return;
    alert->hideSkipAndRemindButtons();
    alert->setClosable(false);
    // A newer alert takes over the nudging; two timers never run side by side.
    nudgeTimer_.cancel();
    // With weak pointers the timer keeps neither the delegate nor the alert alive, so an alert the
    // presenter drops is really destroyed.
    std::weak_ptr<UpdaterUserDriverDelegate> weakSelf = weak_from_this();
    std::weak_ptr<UpdateAlert> weakAlert = alert;
    nudgeTimer_ = scheduler_.repeating(kNudgeInterval, [weakSelf, weakAlert] {
        if (auto self = weakSelf.lock()) self->nudgeTick(weakAlert);
    });
}

FeedUpdateController::FeedUpdateController(Services services) : services_(std::move(services)) {
    // Later code uses `defaults` without a test, so a missing one is filled in here.
    if (!services_.defaults) services_.defaults = Defaults::standard();
}

FeedUpdateController::~FeedUpdateController() {
    automaticTimer_.cancel();
}

// Replaces the running timer; zero or a negative interval switches automatic checks off. Call it
// only once a shared pointer owns the controller: before that `weak_from_this` is empty and the
// ticks would do nothing.
void FeedUpdateController::setAutomaticCheckInterval(double seconds) {
    interval_ = seconds;
    automaticTimer_.cancel();
    automaticTimer_ = {};
    if (seconds <= 0) return;
    ui::Scheduler& scheduler = services_.scheduler ? *services_.scheduler : ui::MainQueueScheduler::shared();
    std::weak_ptr<FeedUpdateController> weak = weak_from_this();
    automaticTimer_ = scheduler.repeating(seconds, [weak] {
        if (auto self = weak.lock()) self->checkForUpdatesInBackground();
    });
}

void FeedUpdateController::removeSkippedVersion() {
    (void)services_.defaults->remove(kSkippedVersionKey);
}

// Compares dot-separated parts from left to right; the first difference decides. Numeric parts
// compare as numbers, so "1.10" is newer than "1.9", and a missing part counts as 0, so "1.2"
// equals "1.2.0".
int FeedUpdateController::compareVersions(std::string_view a, std::string_view b) {
    // Cuts the first part off the view it is given. After the last part the view is empty, and
    // further calls return empty parts while the other version still has some.
    auto next = [](std::string_view& v) {
        const auto dot = v.find('.');
        const std::string_view part = v.substr(0, dot);
        v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
        return part;
    };
    while (!a.empty() || !b.empty()) {
        const std::string_view pa = next(a), pb = next(b);
        unsigned long long na = 0, nb = 0;
        // A part is numeric only if parsing reaches its end: "3b" stops at the "b", and then both
        // parts are compared as text.
        const bool numA =
            pa.empty() || std::from_chars(pa.data(), pa.data() + pa.size(), na).ptr == pa.data() + pa.size();
        const bool numB =
            pb.empty() || std::from_chars(pb.data(), pb.data() + pb.size(), nb).ptr == pb.data() + pb.size();
        if (numA && numB) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (const int c = pa.compare(pb); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Only the version is required. A missing or refused link leaves `downloadURL` empty, and the
// alert then has no download button.
std::optional<AvailableUpdate> FeedUpdateController::parseReply(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    const auto version = parsed->find("version");
    if (version == parsed->end() || !version->is_string() || !isVersionText(version->get<std::string>()))
        return std::nullopt;
    AvailableUpdate update;
    update.version = version->get<std::string>();
    if (const auto url = parsed->find("downloadURL");
        url != parsed->end() && url->is_string() && isSafeDownloadURL(url->get<std::string>()))
        update.downloadURL = url->get<std::string>();
    return update;
}

void FeedUpdateController::check(bool userInitiated) {
    // The address is read for each check, so a changed setting counts from the next one.
    const auto base = services_.defaults->string("backendBaseURL");
    const auto checked = base ? http::checkedServiceBaseURL(*base) : std::nullopt;
    if (!checked) {
        // With no usable address the answer comes at once, before `check` returns, and no client
        // is created.
        finish(userInitiated, std::nullopt, "no back end");
        return;
    }
    // One check at a time; a user's check during a background one still
    // gets its answer from the next.
    if (checking_ && !userInitiated) return;
    checking_ = true;
    if (!services_.client) services_.client = std::make_shared<http::HttpClient>();
    auto loop = services_.mainLoop ? services_.mainLoop : runtime::RunLoop::main();
    http::HttpRequest request;
    request.method = "GET";
    request.url = *checked + kEndpointPath;
    // `kRequestTimeout` is in seconds.
    request.timeout = std::chrono::milliseconds(static_cast<long>(kRequestTimeout * 1000));
    request.maxResponseBytes = 64 * 1024;
    std::weak_ptr<FeedUpdateController> weak = weak_from_this();
    // The callback leaves the controller's state alone and only posts to `loop`, so it does not
    // matter on which thread the client calls it. If the controller is gone by then, the reply is
    // dropped.
    services_.client->send(std::move(request), [weak, loop, userInitiated](http::HttpResult result) {
        // `newest` is filled only by a successful reply that names an acceptable version;
        // otherwise it stays empty, which `finish` takes as a failure.
        std::optional<AvailableUpdate> newest;
        std::string error;
        if (!result.ok())
            error = result.error().message;
        else if (!result->isSuccess())
            error = "status " + std::to_string(result->status);
        else if (!(newest = parseReply(result->body)))
            error = "the reply names no version";
        loop->post([weak, userInitiated, newest = std::move(newest), error = std::move(error)]() mutable {
            if (auto self = weak.lock()) self->finish(userInitiated, std::move(newest), std::move(error));
        });
    });
}

// Ends a check. A background check speaks up only for a newer version; a check the user started
// also gets a notice when there is none or when it failed.
void FeedUpdateController::finish(bool userInitiated, std::optional<AvailableUpdate> newest, std::string error) {
    // Cleared before the presenter and `didFinishCheck` run, so a background check started from
    // there is not turned away.
    checking_ = false;
    const auto& presenter = services_.presenter;
    // "no back end" is a marker set in `check`; the two texts must stay identical. It is kept out
    // of the log and gets its own notice below.
    if (!error.empty() && error != "no back end") updateLog().notice("update check: " + error);
    // Only a strictly newer version counts: a reply of "1.4" to a running "1.4.0" compares equal
    // and leads to the up-to-date notice.
    if (newest && compareVersions(newest->version, services_.runningVersion) > 0) {
        newest->runningVersion = services_.runningVersion;
        if (presenter) presenter->showUpdate(*newest);
    } else if (userInitiated && presenter) {
        if (newest)
            presenter->showNotice(kUpToDateMessage, "Quorvane " + services_.runningVersion +
                                                        " is currently the newest version available.");
        else if (error == "no back end")
            presenter->showNotice(kNoBackendMessage, kNoBackendText);
        else
            presenter->showNotice(kFailedMessage, kFailedText);
    }
    // Runs last and for every outcome, after the presenter's call has returned.
    if (services_.didFinishCheck) services_.didFinishCheck();
}

// An alert that is hidden or destroyed ends the nudging. While the application is not active the
// timer keeps ticking without raising anything, so the alert does not jump in front of other
// programs.
void UpdaterUserDriverDelegate::nudgeTick(const std::weak_ptr<UpdateAlert>& weakAlert) {
    const auto alert = weakAlert.lock();
    if (alert && alert->isVisible()) {
        if (isApplicationActive_ && isApplicationActive_()) alert->raise();
        return;
    }
    nudgeTimer_.cancel();
    nudgeTimer_ = {};
}

namespace {

// The update alert: the new version, a link to its download page, and no way
// to skip, postpone or close it (the delegate takes the close button away;
// Esc does nothing). "Quit Quorvane" (and Ctrl+Q, as everywhere) lets the user
// install the update with the package manager; quitting, from there or by a
// signal, still closes it.
class QtUpdateAlert final : public UpdateAlert {
public:
    QtUpdateAlert(const AvailableUpdate& update, ui::Alerts& alerts) : dialog_(std::make_unique<MandatoryDialog>()) {
        dialog_->setObjectName("update_alert");
        dialog_->setWindowTitle("Software Update");
        auto* layout = new QVBoxLayout(dialog_.get());
        auto* title = new QLabel(QStringLiteral("A new version of Quorvane is available!"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
        std::string text = "Quorvane " + update.version + " is now available \u2014 you have " + update.runningVersion +
                           ". Install it with your system's package manager";
        text += update.downloadURL.empty() ? "." : " or from its download page.";
        auto* info = new QLabel(QString::fromStdString(text));
        info->setObjectName("update_alert_text");
        info->setWordWrap(true);
        layout->addWidget(info);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* quit = new QPushButton(QStringLiteral("Quit Quorvane"));
        quit->setObjectName("update_alert_quit");
        QObject::connect(quit, &QPushButton::clicked, [] { QApplication::quit(); });
        row->addWidget(quit);
        // The main window's Ctrl+Q is blocked while this alert is modal; the
        // alert's own windows (its download failure) carry it too.
        auto* quitKey = new QAction(dialog_.get());
        quitKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QObject::connect(quitKey, &QAction::triggered, [] { QApplication::quit(); });
        dialog_->addAction(quitKey);
        // The dialog needs the action itself to hand it on in `carryQuitKeyTo`.
        dialog_->quitKey = quitKey;
        if (!update.downloadURL.empty()) {
            auto* open = new QPushButton(QStringLiteral("Open Download Page"));
            open->setObjectName("update_alert_download");
            open->setDefault(true);
            open->setToolTip(QString::fromStdString(update.downloadURL));
            const QUrl url(QString::fromStdString(update.downloadURL));
            // `alerts` is captured by reference and must still exist when the button is clicked;
            // the presenter holds it in `alerts_`.
            QObject::connect(open, &QPushButton::clicked, [url, &alerts] {
                if (QDesktopServices::openUrl(url)) return;
                // No program takes web links here: the user still needs the address.
                updateLog().notice("update alert: no program opened " + url.toString().toStdString());
                ui::Alert failed;
                failed.message = "The download page could not be opened";
                failed.informativeText = "No program on this computer opens web links. Visit " +
                                         url.toString().toStdString() + " in a web browser.";
                (void)alerts.run(failed);
            });
            row->addWidget(open);
        }
        layout->addLayout(row);
    }
    QDialog* dialog() const { return dialog_.get(); }

    void hideSkipAndRemindButtons() override {}  // it has none
    void setClosable(bool closable) override { dialog_->closable = closable; }
    bool isVisible() const override { return dialog_->isVisible(); }
    // What the alert opened itself (the download failure) stays in front.
    void raise() override { ui::QtAlerts::raiseWithWindowsOver(dialog_.get()); }

private:
    // Quitting closes every window first, and one window refusing stops the
    // quit: this one gives way while the application handles a quit, and
    // shows again when something else (a document the user chose to keep
    // open) stopped it.
    struct MandatoryDialog final : QDialog {
        // A filter on the application sees the events of the other objects too, which is how this
        // dialog learns of windows being shown and of the quit event.
        MandatoryDialog() { QCoreApplication::instance()->installEventFilter(this); }
        // Closing is allowed until the delegate calls `setClosable(false)`.
        bool closable = true;
        bool quitting = false;
        QAction* quitKey = nullptr;
        // A window shown over this one (modal, so this one's keys are
        // blocked) takes its Ctrl+Q as well: quitting is never taken away.
        void carryQuitKeyTo(QObject* watched) {
            auto* window = qobject_cast<QWidget*>(watched);
            if (!quitKey || !window || window == this || !window->isWindow()) return;
            // Walking up the parents also finds a window opened from another window over this one,
            // not just a direct child.
            for (QWidget* w = window->parentWidget(); w; w = w->parentWidget())
                if (w->window() == this) {
                    // A window shown a second time already has the action.
                    if (!window->actions().contains(quitKey)) window->addAction(quitKey);
                    return;
                }
        }
        // Closing goes through here too.
        void reject() override {
            if (closable || quitting) QDialog::reject();
        }
        // Both overrides test the same flags because they are reached separately: Esc calls
        // `reject` without a close event, while a close request arrives here first. Ignoring the
        // event tells Qt that the window stays open.
        void closeEvent(QCloseEvent* event) override {
            if (closable || quitting)
                QDialog::closeEvent(event);
            else
                event->ignore();
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) carryQuitKeyTo(watched);
            QObject* const application = QCoreApplication::instance();
            // Takes over only the application's quit event, and only while the alert may not be
            // closed. With `quitting` set, a further quit event takes the normal way.
            if (watched != application || event->type() != QEvent::Quit || closable || quitting) return false;
            // Handling the quit may destroy this dialog; the guarded pointer tells, and then no
            // member may be touched.
            const QPointer<MandatoryDialog> self(this);
            const bool wasVisible = isVisible();
            quitting = true;
            // The application's own handling, with this window willing to close.
            static_cast<QObject*>(application)->event(event);
            if (!self) return true;
            quitting = false;
            // An event left unaccepted means that the quit was stopped. The alert may have closed
            // by then and has to come back.
            if (!event->isAccepted() && wasVisible && !isVisible()) show();
            // The application has already handled the event above; returning false would deliver
            // it a second time.
            return true;
        }
    };
    std::unique_ptr<MandatoryDialog> dialog_;
};

// Serves two callers with one object: the controller asks it to show updates and notices, and the
// delegate gets the current alert from it.
class QtUpdatePresenter final : public UpdatePresenter, public UpdateUserDriver {
public:
    QtUpdatePresenter(std::weak_ptr<UpdaterUserDriverDelegate> delegate, std::shared_ptr<ui::Alerts> alerts)
        : delegate_(std::move(delegate)), alerts_(alerts ? std::move(alerts) : std::make_shared<ui::QtAlerts>()) {}

    void showUpdate(const AvailableUpdate& update) override {
        // Repeated checks that find the same update leave the visible alert alone; another
        // version, or an alert no longer visible, gets a new one.
        if (alert_ && alert_->isVisible() && shown_ == update) return;  // already in front of the user
        shown_ = update;
        // Replacing the pointer destroys the previous dialog, even one that refuses to close,
        // since the delegate holds it only weakly.
        alert_ = std::make_shared<QtUpdateAlert>(update, *alerts_);
        // Flag and modality are set before `show`: changing a window flag hides a visible window,
        // and modality does not change while it is shown.
        alert_->dialog()->setWindowFlag(Qt::WindowCloseButtonHint, false);
        alert_->dialog()->setWindowModality(Qt::ApplicationModal);
        alert_->dialog()->show();
        // Comes last, because the delegate asks `activeAlert` for the new alert and its nudge
        // stops at one that is not visible.
        if (auto delegate = delegate_.lock()) delegate->willHandleShowingUpdate(true);
    }
    void showNotice(const std::string& message, const std::string& informativeText) override {
        ui::Alert alert;
        alert.style = ui::Alert::Style::informational;
        alert.message = message;
        alert.informativeText = informativeText;
        (void)alerts_->run(alert);
    }
    std::shared_ptr<UpdateAlert> activeAlert() override { return alert_; }

private:
    std::weak_ptr<UpdaterUserDriverDelegate> delegate_;
    std::shared_ptr<QtUpdateAlert> alert_;
    AvailableUpdate shown_;
    std::shared_ptr<ui::Alerts> alerts_;
};

}  // namespace

std::shared_ptr<UpdatePresenter> makeQtUpdatePresenter(std::weak_ptr<UpdaterUserDriverDelegate> delegate,
                                                       std::shared_ptr<ui::Alerts> alerts) {
    auto presenter = std::make_shared<QtUpdatePresenter>(delegate, std::move(alerts));
    // `userDriver` is a weak pointer that shares the presenter's ownership, so the caller must
    // keep the returned pointer; once it is gone, the delegate finds no driver and does nothing.
    if (auto d = delegate.lock()) d->userDriver = std::shared_ptr<UpdateUserDriver>(presenter, presenter.get());
    return presenter;
}

}  // namespace qv::app
