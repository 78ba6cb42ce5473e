/*
 * Drives the wizard from a timed diagnosis through its fix steps to success. appear() schedules
 * the diagnosis, whose result fills diagnosis_ and opens the steps; from there the step actions
 * move currentStep_, and checkIfFixed() either raises checkFailed_ or goes on to success. State is
 * written first and changed() called after it, because observers receive just an animation length
 * and must read the rest from the model. isChecking_ locks the step actions while a re-check
 * waits.
 */
#include "Quorvane/systemmap/views/LoopFixWizardModel.h"

#include <utility>
#include <vector>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDISourceInfo.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/systemmap/RunningApplications.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {
namespace {

LoopDiagnostic::Diagnosis diagnoseOnThisDesktop(const LoopPath& loop, const std::shared_ptr<MIDIManager>& manager) {
    if (manager) return LoopDiagnostic::diagnose(loop, *manager, RunningApplications::system());
    // Without a manager the diagnosis still runs, over empty endpoint lists; as statics they
    // outlive the call.
    static const std::vector<MIDISourceInfo> noSources;
    static const std::vector<MIDIDestinationInfo> noDestinations;
    return LoopDiagnostic::diagnose(loop, LoopDiagnostic::Endpoints{noSources, noDestinations},
                                    RunningApplications::system());
}

}  // namespace

std::shared_ptr<LoopFixWizardModel> LoopFixWizardModel::create(LoopPath loop, Services services) {
    // The waits call shared_from_this(), which throws unless a shared_ptr owns the model, so
    // construction is steered through here by the private Token.
    return std::make_shared<LoopFixWizardModel>(Token{}, std::move(loop), std::move(services));
}

LoopFixWizardModel::LoopFixWizardModel(Token, LoopPath loop, Services services)
    : loop_(std::move(loop)), services_(std::move(services)) {
    // These defaults let later code call the three services unchecked; onClose gets none, so its
    // callers test it.
    if (!services_.diagnose) services_.diagnose = diagnoseOnThisDesktop;
    if (!services_.systemMap) services_.systemMap = [] { return std::shared_ptr<SystemMapState>(); };
    if (!services_.scheduler) services_.scheduler = &ui::MainQueueScheduler::shared();
}

void LoopFixWizardModel::appear() {
    onScreen_ = true;
    if (appeared_) return;
    // Set before the map lookup, so a first appearance without a map uses up the only start.
    appeared_ = true;
    const auto map = services_.systemMap();
    if (!map) return;  // the diagnosing screen stays
    // The manager is taken now, so a tab change during the wait does not alter whose endpoints are
    // diagnosed.
    services_.scheduler->after(kDiagnosisDelay, [self = shared_from_this(), manager = map->midiManager()] {
        self->diagnosis_ = self->services_.diagnose(self->loop_, manager);
        self->currentStep_ = 0;
        self->phase_ = Phase::steps;
        self->changed(kPhaseAnimation);
    });
}

void LoopFixWizardModel::disappear() {
    onScreen_ = false;
}

void LoopFixWizardModel::previousStep() {
    // showsBack() needs currentStep_ >= 1, so the index cannot drop below 0.
    if (!showsBack() || isChecking_) return;
    --currentStep_;
    checkFailed_ = false;
    changed(kStepAnimation);
}

void LoopFixWizardModel::nextStep() {
    if (!showsNext() || isChecking_) return;
    ++currentStep_;
    checkFailed_ = false;
    changed(kStepAnimation);
}

void LoopFixWizardModel::checkIfFixed() {
    if (phase_ != Phase::steps || isChecking_) return;
    checkFailed_ = false;
    isChecking_ = true;
    changed(0);
    // Resuming comes before the wait, so that the look afterwards judges what was detected
    // meanwhile.
    if (const auto map = services_.systemMap()) map->resumeTracking();
    services_.scheduler->after(kCheckDelay, [self = shared_from_this()] {
        self->isChecking_ = false;
        self->changed(0);
        // The tab may have changed during the wait; no map counts as no loop and leads to success.
        const auto map = self->services_.systemMap();
        // Any loop on the map counts, not only this wizard's.
        if (map && !map->detectedLoops().empty()) {
            trackUsageEvent("loop_fix_wizard_check_failed", {{"step", self->currentStep_ + 1}});
            self->checkFailed_ = true;
            self->changed(kBannerAnimation);
        } else {
            self->enterSuccess();
        }
    });
}

void LoopFixWizardModel::enterSuccess() {
    phase_ = Phase::success;
    changed(kPhaseAnimation);
    // The success screen reports itself when it is shown, and only once.
    if (onScreen_ && !completedSent_) {
        completedSent_ = true;
        trackUsageEvent("loop_fix_wizard_completed");
    }
}

void LoopFixWizardModel::markFixed() {
    if (!showsFixedIt() || isChecking_) return;
    // Dismiss first: onClose takes the wizard down.
    if (const auto map = services_.systemMap()) map->dismissLoop(loop_);
    if (services_.onClose) services_.onClose();
}

void LoopFixWizardModel::done() {
    if (phase_ != Phase::success) return;
    if (services_.onClose) services_.onClose();
}

int LoopFixWizardModel::stepCount() const {
    return diagnosis_ ? static_cast<int>(diagnosis_->steps.size()) : 0;
}

const LoopDiagnostic::FixStep* LoopFixWizardModel::step() const {
    // The pointer reaches into diagnosis_, which is assigned once, so it holds as long as the
    // model does.
    if (!diagnosis_ || currentStep_ < 0 || currentStep_ >= stepCount()) return nullptr;
    return &diagnosis_->steps[static_cast<std::size_t>(currentStep_)];
}

LoopFixWizardModel::StepColor LoopFixWizardModel::stepColor(int index) {
    const int n = static_cast<int>(kStepColors.size());
    // The second modulo brings negative indexes into range: with five colours, -1 gives -1, then
    // 4, pink; 5 wraps to 0, blue.
    return kStepColors[static_cast<std::size_t>(((index % n) + n) % n)];
}

std::string LoopFixWizardModel::progressLabel() const {
    return "Step " + std::to_string(currentStep_ + 1) + " of " + std::to_string(stepCount());
}

int LoopFixWizardModel::progressPercent() const {
    const int n = stepCount();
    if (n <= 0) return 0;
    // The cast truncates: step 2 of 3 is 66.67 and shows 66, while the last step is exactly 100.
    return static_cast<int>(static_cast<double>(currentStep_ + 1) / static_cast<double>(n) * 100.0);
}

std::string LoopFixWizardModel::progressValue() const {
    return "Progress: " + std::to_string(progressPercent()) + "%";
}

std::optional<std::string> LoopFixWizardModel::runningAppsText() const {
    if (!diagnosis_ || diagnosis_->runningDAWs.empty()) return std::nullopt;
    std::string names;
    for (const auto& daw : diagnosis_->runningDAWs) names += (names.empty() ? "" : " & ") + daw.name;
    return "We see " + names + " running";
}

Subscription LoopFixWizardModel::observe(std::function<void(double)> observer) {
    return changed_.subscribe([fn = std::move(observer)](const double& animation) { fn(animation); });
}

}  // namespace qv
