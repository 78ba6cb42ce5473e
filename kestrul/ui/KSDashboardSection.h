// KSDashboardSection: how a device's dashboard keys are shown in its panel.
// No key: a hint. Compact: one layer view following the manager's active key,
// with a tab bar when there is more than one key. Otherwise: a scrolling list
// with a header and a layer view forced to each key. The section keeps no
// state of its own; it re-reads the manager in one coalesced refresh after
// the manager changes. ArrowCursorView keeps the cursor an arrow over what it
// hosts (the tab bar).
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvaneCore/DashboardKey.h"
#include "platform/base/Observable.h"
#include "platform/ui/Painter.h"
#include "platform/ui/core/CoalescedTask.h"

namespace qv {
class EndpointDashboardManager;
}
namespace qv::ui {
class Scheduler;
}

namespace qv::kestrul {

class KSDeviceState;
class KSDashboardLayerView;

class ArrowCursorView : public QWidget {
    Q_OBJECT
public:
    // Takes `content` as its child, filling it.
    explicit ArrowCursorView(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    void setContent(QWidget* content);

private:
    QWidget* content_ = nullptr;
};

// One tab of the compact dashboard's tab bar.
class KSDashboardTabButton : public QAbstractButton {
    Q_OBJECT
public:
    KSDashboardTabButton(DashboardKey key, QWidget* parent = nullptr);
    const DashboardKey& key() const { return key_; }
    // "MPE" for the zone key, else "CH " and the channel plus one.
    static std::string labelText(const DashboardKey& key);
    void setActive(bool active);
    void setIdle(bool idle);
    bool isActive() const { return active_; }
    double opacity() const { return idle_ ? 0.4 : 1.0; }
    QSize sizeHint() const override;
    void draw(ui::Painter& p) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardKey key_;
    bool active_ = false;
    bool idle_ = false;
};

class KSDashboardSection : public QWidget {
    Q_OBJECT
public:
    enum class Mode { empty, compact, list };

    KSDashboardSection(std::shared_ptr<KSDeviceState> state, bool compact, double dashboardHeight,
                       ui::Scheduler& mainQueue, QWidget* parent = nullptr);
    ~KSDashboardSection() override;

    void setCompact(bool compact);
    bool isCompact() const { return compact_; }
    double dashboardHeight() const { return dashboardHeight_; }
    // Re-reads the manager now.
    void refresh();

    Mode mode() const { return mode_; }
    const std::vector<KSDashboardTabButton*>& tabButtons() const { return tabs_; }
    // The layer views shown, in order, with the opacity each is shown at.
    const std::vector<KSDashboardLayerView*>& layerViews() const { return views_; }
    std::vector<double> layerViewOpacities() const;
    const std::vector<std::string>& headerTexts() const { return headers_; }
    QWidget* tabBar() const { return tabBar_; }
    QWidget* emptyHint() const { return hint_; }

    // The hint's texts, for tests of what it shows: before any message, and
    // once messages came that gave the dashboard nothing to show.
    static constexpr const char* kHintText = "Play your instrument to see MIDI data";
    static constexpr const char* kNoKeysHeldText = "No keys held";
    // The hint the empty dashboard shows now.
    const char* hintText() const;

private:
    void scheduleRefresh();
    void rebuild(Mode mode, const std::vector<DashboardKey>& keys);

    std::shared_ptr<KSDeviceState> state_;
    std::shared_ptr<EndpointDashboardManager> manager_;
    bool compact_;
    double dashboardHeight_;
    ui::Scheduler& mainQueue_;
    Subscription managerSubscription_;
    Subscription messagesSubscription_;
    bool showsNoKeysHeld_ = false;
    ui::CoalescedTask refreshTask_{[this]() -> ui::Scheduler& { return mainQueue_; }, [this] { refresh(); }};

    Mode mode_ = Mode::empty;
    bool built_ = false;
    std::vector<std::string> keyIds_;
    QWidget* body_ = nullptr;
    QWidget* tabBar_ = nullptr;
    QWidget* hint_ = nullptr;
    std::vector<KSDashboardTabButton*> tabs_;
    std::vector<KSDashboardLayerView*> views_;
    std::vector<DashboardKey> listKeys_;
    std::vector<std::string> headers_;
};

}  // namespace qv::kestrul
