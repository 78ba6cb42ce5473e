// LoopAlertWindowController: the one owner of the loop alert window. Once
// attached to the root model it checks every 0.5 s whether the selected
// activity tab's system map holds detected loops; when it does and no alert
// is open, it opens a floating 580 x 500 window on a snapshot of them, fades
// it in, reports "loop_alert_shown" and sounds once per showing. Nothing is
// shown in a run started with "--uitesting". The alert closes only through
// its buttons (fading out over 0.15 s) or its title-bar close button, which
// dismisses nothing: while loops remain it opens again at the next check.
//
// Main thread only; the check and the fades run on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/systemmap/views/LoopAlertContent.h"
#include "platform/ui/core/Scheduler.h"

class QWidget;

namespace qv {

class ActivityViewModel;
class LoopAlertRoot;

class LoopAlertWindowController {
public:
    struct Services {
        ui::Scheduler* scheduler = nullptr;  // null: the main queue
        // The process's arguments; null: the application's.
        std::function<std::vector<std::string>()> arguments;
        // The system alert sound; null: the application's beep.
        std::function<void()> playAlertSound;
        // The particles' frame time in seconds; null: since the reference date.
        std::function<double()> frameTime;
    };

    // The process's one controller, made on first use.
    static LoopAlertWindowController& shared();

    LoopAlertWindowController();
    explicit LoopAlertWindowController(Services services);
    ~LoopAlertWindowController();
    LoopAlertWindowController(const LoopAlertWindowController&) = delete;
    LoopAlertWindowController& operator=(const LoopAlertWindowController&) = delete;

    // Replaces the services (tests); an open window keeps what it was made with.
    void setServices(Services services);
    // What "Help Me Fix" shows in the window (the fix wizard unless replaced).
    void setWizardFactory(LoopFixWizardFactory factory) { wizardFactory_ = std::move(factory); }

    // Watches the model (held weakly): a check every 0.5 s. Again: replaces
    // the model and the check, leaves an open window alone.
    void attach(const std::shared_ptr<ActivityViewModel>& viewModel);

    // The timer tick.
    void checkForLoops();
    void showAlert();
    // The alert's close action: fades out, then releases the window.
    void closeAlert();
    void releaseWindow(QWidget* window);
    // The title-bar close button.
    void windowWillClose(QWidget* window);

    QWidget* window() const;
    LoopAlertRoot* root() const;
    bool isAttached() const { return observation_.isLive(); }
    bool hasPlayedSound() const { return hasPlayedSound_; }
    // The window's alpha as the fades set it.
    double alpha() const { return alpha_; }

private:
    class AlertWindow;
    ui::Scheduler& scheduler() const;
    bool isUITesting() const;
    void fade(double to, double duration, std::function<void()> done);

    Services services_;
    LoopFixWizardFactory wizardFactory_;
    std::unique_ptr<AlertWindow> window_;
    ui::Cancellable observation_;
    ui::Cancellable fade_;
    ui::Cancellable fadeEnd_;
    std::weak_ptr<ActivityViewModel> viewModel_;
    bool hasPlayedSound_ = false;
    double alpha_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv
