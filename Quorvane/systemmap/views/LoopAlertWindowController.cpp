/*
 * Polls the attached model for detected loops and shows them in one floating alert window, which
 * works on a snapshot taken when it opens. The content's close action fades the window out before
 * releasing it, while the title-bar close releases it at once; both end in releaseWindow, which
 * lets a later check open a new alert. Timers and window callbacks carry a weak copy of alive_ and
 * do nothing once the controller is gone.
 */
#include "Quorvane/systemmap/views/LoopAlertWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <algorithm>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "Quorvane/systemmap/views/LoopAlertLayout.h"
#include "Quorvane/systemmap/views/LoopFixWizard.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

namespace {
constexpr double kFadeStep = 1.0 / 60.0;
}

// A titled, closable, fixed-size window that floats above the others, with
// no title text, movable by dragging its background. Its title-bar close
// goes to the controller; hiding it (the fade-out's end) does not.
class LoopAlertWindowController::AlertWindow : public QWidget {
public:
    explicit AlertWindow(std::function<void()> onUserClose)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowStaysOnTopHint),
          onUserClose_(std::move(onUserClose)) {
        setFixedSize(static_cast<int>(loopalert::kWindowWidth), static_cast<int>(loopalert::kWindowHeight));
        setWindowTitle(QString());
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
        setPalette(pal);
        setAutoFillBackground(true);
        ui::setAccessibilityIdentifier(this, "loop-alert-window");
    }

    void setContent(std::unique_ptr<QWidget> content) {
        dropContent();
        // Ownership passes to Qt's parent-child tree. The content must be stored and parented
        // before fitContent, which reads its size hint, and needs an explicit show because a child
        // added to a visible window stays hidden.
        content_ = content.release();
        content_->setParent(this);
        fitContent();
        content_->setGeometry(rect());
        content_->show();
    }
    QWidget* content() const { return content_; }
    void dropContent() {
        if (!content_) return;
        content_->hide();
        content_->deleteLater();  // it may be on the stack (a button's click)
        content_ = nullptr;
    }
    void clearDelegate() { onUserClose_ = nullptr; }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (content_) content_->setGeometry(rect());
    }
    // The content asks for another height (the wizard replacing the alert).
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) fitContent();
        return QWidget::event(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // The handler runs from a copy because it leads through windowWillClose and releaseWindow
        // to clearDelegate, which empties onUserClose_ while the call is still in progress.
        if (auto handler = onUserClose_) handler();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        dragging_ = true;
        // The offset is taken from the frame's corner, title bar included, because move()
        // positions the frame and not the client area.
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    // As tall as the content asks, so no empty band lies above or below it;
    // a shown window keeps its centre.
    void fitContent() {
        const int wanted = content_ ? content_->sizeHint().height() : 0;
        // A hint of 320 gives a height of 320, and 700 is capped at 500. No content, or a hint of
        // zero or less, falls back to the full 500.
        const int h = wanted > 0 ? std::min(wanted, static_cast<int>(loopalert::kWindowHeight))
                                 : static_cast<int>(loopalert::kWindowHeight);
        if (h == height()) return;
        const QRect before = frameGeometry();
        setFixedSize(static_cast<int>(loopalert::kWindowWidth), h);
        // The old frame was saved before the resize so its vertical centre can be restored. A
        // window not yet shown is left where it is; showAlert centres it afterwards.
        if (isVisible()) move(before.x(), before.center().y() - frameGeometry().height() / 2);
    }

    std::function<void()> onUserClose_;
    QWidget* content_ = nullptr;
    bool dragging_ = false;
    QPoint dragOffset_;
};

LoopAlertWindowController& LoopAlertWindowController::shared() {
    static LoopAlertWindowController controller;
    return controller;
}

namespace {
// "Help Me Fix" shows the fix wizard for the first loop of the alert.
std::unique_ptr<QWidget> makeFixWizard(const LoopPath& loop, std::weak_ptr<ActivityViewModel> viewModel,
                                       std::function<void()> onClose) {
    auto model = viewModel.lock();
    if (!model) return nullptr;
    return std::make_unique<LoopFixWizard>(loop, std::move(model), std::move(onClose));
}
}  // namespace

LoopAlertWindowController::LoopAlertWindowController() : wizardFactory_(makeFixWizard) {}

LoopAlertWindowController::LoopAlertWindowController(Services services)
    : services_(std::move(services)), wizardFactory_(makeFixWizard) {}

LoopAlertWindowController::~LoopAlertWindowController() {
    observation_.cancel();
    fade_.cancel();
    fadeEnd_.cancel();
    // The shared controller can outlive the application object, after which
    // no widget may be touched.
    if (!QCoreApplication::instance()) (void)window_.release();
}

void LoopAlertWindowController::setServices(Services services) {
    services_ = std::move(services);
}

ui::Scheduler& LoopAlertWindowController::scheduler() const {
    return services_.scheduler ? *services_.scheduler : ui::MainQueueScheduler::shared();
}

QWidget* LoopAlertWindowController::window() const {
    return window_.get();
}

LoopAlertRoot* LoopAlertWindowController::root() const {
    return window_ ? dynamic_cast<LoopAlertRoot*>(window_->content()) : nullptr;
}

bool LoopAlertWindowController::isUITesting() const {
    // An injected argument list replaces the process's own arguments entirely.
    if (services_.arguments) {
        const auto args = services_.arguments();
        return std::find(args.begin(), args.end(), "--uitesting") != args.end();
    }
    return QCoreApplication::arguments().contains(QStringLiteral("--uitesting"));
}

void LoopAlertWindowController::attach(const std::shared_ptr<ActivityViewModel>& viewModel) {
    viewModel_ = viewModel;
    // Attaching again replaces the running check instead of adding a second one. The scheduler is
    // looked up here, so services set later do not move a check that is already running.
    observation_.cancel();
    std::weak_ptr<int> alive = alive_;
    observation_ = scheduler().repeating(loopalert::kCheckInterval, [this, alive] {
        if (alive.lock()) checkForLoops();
    });
}

void LoopAlertWindowController::checkForLoops() {
    const auto model = viewModel_.lock();
    if (!model || isUITesting()) return;
    const auto state = model->systemMapState();
    if (!state) return;
    // An open alert, even one fading out, blocks another. Loops found meanwhile do not join its
    // snapshot; if any are still detected after the release, the next check opens a fresh alert.
    if (!state->detectedLoops().empty() && !window_) showAlert();
}

void LoopAlertWindowController::showAlert() {
    const auto model = viewModel_.lock();
    const auto state = model ? model->systemMapState() : nullptr;
    std::vector<LoopPath> snapshot = state ? state->detectedLoops() : std::vector<LoopPath>{};
    if (snapshot.empty()) return;
    // Counted now because the snapshot is moved into the root below, while the usage event is sent
    // at the end.
    const auto loopCount = static_cast<std::int64_t>(snapshot.size());

    std::weak_ptr<int> alive = alive_;
    auto root = std::make_unique<LoopAlertRoot>(
        std::move(snapshot), viewModel_,
        [this, alive] {
            if (alive.lock()) closeAlert();
        },
        wizardFactory_, LoopAlertEnvironment{services_.scheduler, services_.frameTime});
    auto window = std::make_unique<AlertWindow>([this, alive] {
        // window_ is read when the close happens, not now: the local window has been moved into it
        // by then.
        if (alive.lock()) windowWillClose(window_.get());
    });
    // The content goes in before the centring below, since it decides the window's height.
    window->setContent(std::move(root));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    fade_.cancel();
    fadeEnd_.cancel();
    // The opacity is set to zero before show() so the window does not flash up opaque. window_
    // must be assigned before fade(), whose steps act on that member.
    alpha_ = 0;
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) window->setWindowOpacity(0);
    window->show();
    window->raise();
    window->activateWindow();
    window_ = std::move(window);
    fade(1, loopalert::kFadeInDuration, nullptr);

    trackUsageEvent("loop_alert_shown", {{"loop_count", loopCount}});
    // The flag holds until releaseWindow clears it, so an alert sounds once however often it is
    // shown before its release.
    if (!hasPlayedSound_) {
        if (services_.playAlertSound)
            services_.playAlertSound();
        else
            QApplication::beep();
        hasPlayedSound_ = true;
    }
}

void LoopAlertWindowController::fade(double to, double duration, std::function<void()> done) {
    fade_.cancel();
    fadeEnd_.cancel();
    // Starting from the current alpha avoids a jump when a fade interrupts another. Closing 0.1 s
    // into the 0.2 s fade-in starts near 0.5 and falls to 0 over 0.15 s. The interrupted fade's
    // done callback is dropped with its timer.
    const double from = alpha_;
    const double start = scheduler().now();
    std::weak_ptr<int> alive = alive_;
    // Window opacity needs a compositor; the offscreen platform has none.
    const bool translucent = QGuiApplication::platformName() != QStringLiteral("offscreen");
    const auto apply = [this, translucent](double a) {
        alpha_ = a;
        if (window_ && translucent) window_->setWindowOpacity(a);
    };
    fade_ = scheduler().repeating(kFadeStep, [this, alive, apply, from, to, start, duration] {
        if (!alive.lock()) return;
        // Progress follows the clock, not the number of steps, so late ticks catch up; the clamp
        // stops a tick after the end from overshooting.
        const double f = std::clamp((scheduler().now() - start) / duration, 0.0, 1.0);
        apply(from + (to - from) * f);
    });
    // A separate one-shot ends the fade, because the repeating steps need not land exactly on the
    // duration. It sets the exact target before calling done.
    fadeEnd_ = scheduler().after(duration, [this, alive, apply, to, done = std::move(done)] {
        if (!alive.lock()) return;
        fade_.cancel();
        apply(to);
        if (done) done();
    });
}

void LoopAlertWindowController::closeAlert() {
    if (!window_) return;
    // The guarded pointer turns null if the window is destroyed before the fade ends, so the
    // callback then does nothing.
    QPointer<QWidget> closing = window_.get();
    std::weak_ptr<int> alive = alive_;
    fade(0, loopalert::kFadeOutDuration, [this, alive, closing] {
        if (!alive.lock() || !closing) return;
        closing->hide();
        releaseWindow(closing);
    });
}

void LoopAlertWindowController::releaseWindow(QWidget* window) {
    if (auto* alert = dynamic_cast<AlertWindow*>(window)) {
        // The close handler is cleared first, so a close event arriving before the deferred
        // deletion no longer reaches the controller.
        alert->clearDelegate();
        alert->dropContent();
    }
    // Releasing empties window_ immediately, so the controller counts as having no alert although
    // the widget lives a little longer. Both fade timers stop first, as their steps act on
    // window_.
    if (window && window == window_.get()) {
        fade_.cancel();
        fadeEnd_.cancel();
        // It may be closing itself right now: it goes once its event returns.
        window_.release()->deleteLater();
    }
    hasPlayedSound_ = false;
}

void LoopAlertWindowController::windowWillClose(QWidget* window) {
    (void)window;
    // No fade here: the window is already closing by itself. Whatever window_ holds is released,
    // and with none left just the sound is rearmed.
    if (window_)
        releaseWindow(window_.get());
    else
        hasPlayedSound_ = false;
}

}  // namespace qv
