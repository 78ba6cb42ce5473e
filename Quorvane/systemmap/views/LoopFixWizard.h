// LoopFixWizard: the fix wizard's three screens — diagnosing, one screen per
// fix step with progress, retry banner and buttons, and success — over a
// LoopFixWizardModel. 580 wide; the loop alert window shows it in place of
// its alert content and gives it the action that closes the window.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "Quorvane/systemmap/views/LoopFixWizardModel.h"
#include "platform/base/Observable.h"

class QVBoxLayout;

namespace qv {

class ActivityViewModel;

class LoopFixWizard : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 580;
    static constexpr int kScreenHeight = 420;  // diagnosing and success

    // The wizard for `loop`; it reaches the selected tab's system map through
    // `viewModel` at every use. `onClose` closes it and its window.
    // scheduler: the main queue's when null.
    LoopFixWizard(LoopPath loop, std::shared_ptr<ActivityViewModel> viewModel, std::function<void()> onClose,
                  ui::Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    explicit LoopFixWizard(std::shared_ptr<LoopFixWizardModel> model, QWidget* parent = nullptr);
    ~LoopFixWizard() override;

    const std::shared_ptr<LoopFixWizardModel>& model() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* buildDiagnosing();
    QWidget* buildSteps();
    QWidget* buildSuccess();

    std::shared_ptr<LoopFixWizardModel> model_;
    Subscription subscription_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* screen_ = nullptr;
};

}  // namespace qv
