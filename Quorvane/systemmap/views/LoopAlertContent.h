// The loop alert's views. LoopAlertContent is the alert proper: a header, the
// drawing of the first loop of the snapshot, and two buttons, "I Know How to
// Fix" (dismisses every loop of the snapshot, in order, then closes) and
// "Help Me Fix" (hands over to the fix wizard). LoopAlertRoot shows the
// content, or the wizard in its place once asked.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "Quorvane/systemmap/SystemMapTypes.h"

class QAbstractButton;

namespace qv {

class ActivityViewModel;
class LoopNodeVisualization;
namespace ui {
class Scheduler;
}

// Makes the fix wizard for a loop, with the root model and the alert's close
// action; the application wires it. Null: "Help Me Fix" keeps the content.
using LoopFixWizardFactory = std::function<std::unique_ptr<QWidget>(
    const LoopPath& loop, std::weak_ptr<ActivityViewModel> viewModel, std::function<void()> onClose)>;

struct LoopAlertEnvironment {
    ui::Scheduler* scheduler = nullptr;  // null: the main queue
    std::function<double()> frameTime;   // null: seconds since the reference date
};

class LoopAlertContent : public QWidget {
    Q_OBJECT
public:
    LoopAlertContent(std::vector<LoopPath> loops, std::weak_ptr<ActivityViewModel> viewModel,
                     std::function<void()> onClose, std::function<void()> onHelpMeFix, LoopAlertEnvironment environment,
                     QWidget* parent = nullptr);

    QAbstractButton* dismissButton() const { return dismiss_; }
    QAbstractButton* helpButton() const { return help_; }
    // Null while the snapshot is empty.
    LoopNodeVisualization* drawing() const { return drawing_; }

    void knowHowToFixPressed();
    void helpMeFixPressed();

private:
    std::vector<LoopPath> loops_;
    std::weak_ptr<ActivityViewModel> viewModel_;
    std::function<void()> onClose_;
    std::function<void()> onHelpMeFix_;
    QAbstractButton* dismiss_ = nullptr;
    QAbstractButton* help_ = nullptr;
    LoopNodeVisualization* drawing_ = nullptr;
};

class LoopAlertRoot : public QWidget {
    Q_OBJECT
public:
    LoopAlertRoot(std::vector<LoopPath> loops, std::weak_ptr<ActivityViewModel> viewModel,
                  std::function<void()> onClose, LoopFixWizardFactory wizard, LoopAlertEnvironment environment,
                  QWidget* parent = nullptr);

    bool showWizard() const { return showWizard_; }
    const std::vector<LoopPath>& loops() const { return loops_; }
    // Null once the wizard replaced it.
    LoopAlertContent* content() const { return content_; }
    QWidget* wizard() const { return wizard_; }

    // The window's width; the alert's own height, or the wizard's room.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setShowWizard();
    void layoutChild();

    std::vector<LoopPath> loops_;
    std::weak_ptr<ActivityViewModel> viewModel_;
    std::function<void()> onClose_;
    LoopFixWizardFactory makeWizard_;
    bool showWizard_ = false;
    LoopAlertContent* content_ = nullptr;
    QWidget* wizard_ = nullptr;
};

}  // namespace qv
