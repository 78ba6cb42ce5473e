// SourcesPopoverView: the "What to Monitor" popover of an activity tab. The
// left column ticks the sources the selected tab receives from and holds the
// application's virtual inputs; the right one, shown while listening is
// possible or a virtual output exists, ticks destinations to listen to and
// holds the virtual outputs. Every tick is read from and written to the root
// model; the popover keeps only which virtual port is being renamed. It
// rebuilds in one coalesced refresh when the lists, a port name, the tabs or
// the selected tab's monitored sets change.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/base/UUID.h"

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace qv {

class ActivityTabState;
class ActivityViewModel;
class VirtualPortRow;

namespace endpoints {
class SourcesSection;
}

class SourcesPopoverView : public QWidget {
public:
    explicit SourcesPopoverView(ActivityViewModel& viewModel, QWidget* parent = nullptr);
    ~SourcesPopoverView() override;

    // Re-reads the model now (its changes queue one on their own).
    void refresh();

    const std::optional<UUID>& editingPortID() const { return editingPortID_; }
    bool showsListenColumn() const { return showsListen_; }

    // The parts, for tests and grabs.
    QWidget* listenColumn() const { return listenColumn_; }
    QAbstractButton* addInputButton() const { return addInput_; }
    QAbstractButton* addOutputButton() const { return addOutput_; }
    QCheckBox* sourceToggle(std::int32_t uniqueID) const;
    QCheckBox* destinationToggle(std::int32_t uniqueID) const;
    QCheckBox* virtualInputToggle(const UUID& portID) const;
    QCheckBox* virtualOutputToggle(const UUID& portID) const;
    VirtualPortRow* virtualInputRow(const UUID& portID) const;
    VirtualPortRow* virtualOutputRow(const UUID& portID) const;
    // The titles of the shown sections of a column, top to bottom, with
    // "None" and the empty state's message where they show.
    std::vector<std::string> shownReceiveItems() const;
    std::vector<std::string> shownListenItems() const;

private:
    void scheduleRefresh();
    void watchPorts();
    void watchState();
    void setEditingPortID(std::optional<UUID> id);
    void refreshPortRows();
    void addVirtualPort(bool input);

    ActivityViewModel& model_;
    std::optional<UUID> editingPortID_;
    bool showsListen_ = false;

    QWidget* listenColumn_ = nullptr;
    QWidget* divider_ = nullptr;
    QAbstractButton* addInput_ = nullptr;
    QAbstractButton* addOutput_ = nullptr;
    std::unique_ptr<endpoints::SourcesSection> deviceSources_, iacSources_, virtualInputs_;
    std::unique_ptr<endpoints::SourcesSection> deviceDestinations_, iacDestinations_, virtualOutputs_;
    QWidget* emptyState_ = nullptr;

    std::vector<Subscription> subscriptions_;
    std::vector<Subscription> nameSubscriptions_;
    std::shared_ptr<ActivityTabState> watchedState_;
    Subscription stateSubscription_;
    bool refreshQueued_ = false;
};

}  // namespace qv
