// RootView: the main window's top view. It shows the tabbed content; while
// the version gate blocks the build it disables that content and lays the
// version-block notice over it (outside the disabled widgets, so the notice's
// button works). Each time it is shown in a window it sets up and resumes the
// root model and starts the tray helper when that is switched on and not
// running; when its window closes it suspends the model and stops the helper.
// Minimising is neither.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "platform/base/Observable.h"

namespace qv::app {
class VersionGate;
class VersionGateView;
}  // namespace qv::app

namespace qv {

class ActivityViewModel;
class ContentView;

class RootView : public QWidget {
public:
    // Every null entry is the shipped one (the shared gate, KestrulManager).
    struct Services {
        app::VersionGate* gate = nullptr;
        std::function<bool()> isHelperEnabled;
        std::function<bool()> isHelperRunning;
        std::function<void()> seedWatchedSources;
        std::function<void()> launchHelper;
        std::function<void()> terminateHelper;
    };

    explicit RootView(const std::shared_ptr<ActivityViewModel>& viewModel, QWidget* parent = nullptr);
    RootView(const std::shared_ptr<ActivityViewModel>& viewModel, Services services, QWidget* parent = nullptr);
    ~RootView() override;

    ContentView* content() const { return content_; }
    // The notice while the build is blocked; null otherwise.
    app::VersionGateView* notice() const { return notice_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyGate();
    void appeared();
    void disappeared();

    std::weak_ptr<ActivityViewModel> viewModel_;
    Services services_;
    app::VersionGate& gate_;
    ContentView* content_ = nullptr;
    app::VersionGateView* notice_ = nullptr;
    bool onScreen_ = false;
    Subscription blockedSubscription_;
    Subscription messageSubscription_;
};

}  // namespace qv
