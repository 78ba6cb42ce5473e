// LoopFixWizardModel: the guided repair of one feedback loop, free of Qt.
// A short diagnosing phase, then one screen per fix step with a re-check
// ("Did it work?": resume tracking, wait 5 s, look for loops again), and a
// success screen. The selected tab's system map is looked up afresh at every
// use, never kept. Its two waits run on the main-queue Scheduler and hold the
// model, so a re-check that ends after the window closed still looks and may
// still report its failure.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/systemmap/LoopDiagnostic.h"
#include "Quorvane/systemmap/SystemMapTypes.h"
#include "platform/base/Observable.h"

namespace qv {

class MIDIManager;
class SystemMapState;
namespace ui {
class Scheduler;
}

class LoopFixWizardModel : public std::enable_shared_from_this<LoopFixWizardModel> {
    struct Token {};

public:
    enum class Phase { diagnosing, steps, success };
    enum class StepColor { blue, purple, orange, cyan, pink };
    static constexpr std::array<StepColor, 5> kStepColors{StepColor::blue, StepColor::purple, StepColor::orange,
                                                          StepColor::cyan, StepColor::pink};

    static constexpr double kDiagnosisDelay = 0.8;   // seconds before the steps show
    static constexpr double kCheckDelay = 5.0;       // seconds a re-check waits
    static constexpr double kPhaseAnimation = 0.3;   // to steps, to success
    static constexpr double kStepAnimation = 0.25;   // Back, Next
    static constexpr double kBannerAnimation = 0.2;  // the retry banner

    using SystemMapLookup = std::function<std::shared_ptr<SystemMapState>()>;
    using Diagnose =
        std::function<LoopDiagnostic::Diagnosis(const LoopPath&, const std::shared_ptr<MIDIManager>& manager)>;

    struct Services {
        // The selected activity tab's system map, or null.
        SystemMapLookup systemMap;
        // Null: the main queue.
        ui::Scheduler* scheduler = nullptr;
        // Closes the wizard and its window.
        std::function<void()> onClose;
        // Null: LoopDiagnostic::diagnose over this desktop's applications.
        Diagnose diagnose;
    };

    static std::shared_ptr<LoopFixWizardModel> create(LoopPath loop, Services services);
    LoopFixWizardModel(Token, LoopPath loop, Services services);

    // --- the view's life --------------------------------------------------------
    // The wizard came on screen: starts the diagnosis (once) when a system map is there.
    void appear();
    // The wizard left the screen: later changes show nowhere.
    void disappear();

    // --- actions (the buttons) --------------------------------------------------
    void previousStep();
    void nextStep();
    void checkIfFixed();
    void markFixed();
    void done();

    // --- state --------------------------------------------------------------------
    const LoopPath& loop() const { return loop_; }
    Phase phase() const { return phase_; }
    int currentStep() const { return currentStep_; }
    bool isChecking() const { return isChecking_; }
    bool checkFailed() const { return checkFailed_; }
    const std::optional<LoopDiagnostic::Diagnosis>& diagnosis() const { return diagnosis_; }

    // --- what the steps screen shows ---------------------------------------------
    int stepCount() const;
    const LoopDiagnostic::FixStep* step() const;
    static StepColor stepColor(int index);
    StepColor currentColor() const { return stepColor(currentStep_); }
    // Bar i of the progress row is coloured (else white at 8 %).
    bool isBarFilled(int index) const { return index <= currentStep_; }
    std::string progressLabel() const;  // "Step 1 of 2"
    std::string progressValue() const;  // "Progress: 50%"
    int progressPercent() const;
    bool showsBack() const { return phase_ == Phase::steps && currentStep_ >= 1; }
    bool showsNext() const { return phase_ == Phase::steps && currentStep_ + 1 < stepCount(); }
    bool showsFixedIt() const { return phase_ == Phase::steps && !showsNext(); }
    bool buttonsEnabled() const { return !isChecking_; }
    // "We see A & B running"; none when no known workstation runs.
    std::optional<std::string> runningAppsText() const;

    // Observers hear every change, with the animation it asks for in seconds
    // (0: none).
    [[nodiscard]] Subscription observe(std::function<void(double animationSeconds)> observer);

private:
    void changed(double animation) { changed_.set(animation); }
    void enterSuccess();

    const LoopPath loop_;
    Services services_;
    std::optional<LoopDiagnostic::Diagnosis> diagnosis_;
    Phase phase_ = Phase::diagnosing;
    int currentStep_ = 0;
    bool isChecking_ = false;
    bool checkFailed_ = false;
    bool appeared_ = false;
    bool onScreen_ = false;
    bool completedSent_ = false;
    BasicObservable<double, true> changed_;
};

}  // namespace qv
