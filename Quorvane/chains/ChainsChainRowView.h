// ChainsChainRowView: one chain of a chains studio as a rounded card: the
// chain's enable switch, the strip (input slot, a chip per user tool with an
// insertion point in front of each and one after the last, or a lone add
// button, output slot) in a sideways scroller, and a delete button that asks
// first.
//
// The row keeps presentation state only. Every edit is one operation of the
// session model, then syncChainsCanvas (a rebuild after structural edits,
// none after the switch), then the owner's callback. The owner hands the
// freshly resolved chain in on every redraw (setChain). Main thread only.
//
// Also here: ChainsInsertPoint (a chevron that turns into an add button
// while the pointer selects its position) and ChainsPlusButton (a round
// plus that opens the tool picker).
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/chains/ChainsToolChip.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/core/CoalescedTask.h"

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;

namespace qv::ui {
class Popover;
class Switch;
}  // namespace qv::ui

namespace qv {

ui::Scheduler& nodeControlScheduler();  // the node controls' main queue

class ChainsEditing;
class ChainsInputSlot;
class ChainsOutputSlot;
class Modular;
class TrackableHScrollView;

class ChainsPlusButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChainsPlusButton(std::function<void(ToolType)> onSelect, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    bool showingPicker() const { return showingPicker_; }
    void setShowingPicker(bool shown);
    // Drawn at all: an inactive insertion point keeps its button (and its
    // open picker) but shows and takes nothing.
    void setDrawn(bool drawn);
    bool isDrawn() const { return drawn_; }
    ui::Popover* pickerPopover() const { return popover_; }
    // The picker's choice: the button's onSelect, then the popover closes.
    void pick(ToolType type);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void(ToolType)> onSelect_;
    bool hovering_ = false;
    bool showingPicker_ = false;
    bool drawn_ = true;
    ui::Popover* popover_ = nullptr;  // owned by this button
};

class ChainsInsertPoint : public QWidget {
    Q_OBJECT
public:
    ChainsInsertPoint(bool isActive, std::function<void(ToolType)> onSelect, QWidget* parent = nullptr);

    bool isActive() const { return isActive_; }
    void setActive(bool active);
    // Picks go to the newest handler (the chain's position may move).
    void setOnSelect(std::function<void(ToolType)> onSelect) { onSelect_ = std::move(onSelect); }
    ChainsPlusButton* plusButton() const { return plus_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isActive_;
    std::function<void(ToolType)> onSelect_;
    ChainsPlusButton* plus_ = nullptr;
};

class ChainsChainRowView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ChainSnapshotView chain;
        std::shared_ptr<Modular> modular;
        std::shared_ptr<ChainsEditing> editing;
        UUID midiInNodeID;
        std::function<void()> onDelete;
        std::function<void()> onToolsChanged;
        std::function<void()> onInputChanged;
        std::function<void()> onOutputChanged;
        std::function<void()> onEnabledChanged;
        ChainsToolChip::Services chipServices;
    };

    explicit ChainsChainRowView(Inputs inputs, QWidget* parent = nullptr);
    ~ChainsChainRowView() override;

    // The owner's redraw with the chain resolved again.
    void setChain(ChainSnapshotView chain);
    const ChainSnapshotView& chain() const { return in_.chain; }
    const UUID& anchor() const { return in_.midiInNodeID; }

    // The canvas node's flag when the canvas has the anchor, else the chain's.
    bool isChainEnabled() const;
    const std::optional<bool>& displayedChainIsEnabled() const { return displayedChainIsEnabled_; }
    double rowOpacity() const;

    // The row operations, as the switch, the slots, the chips and the
    // insertion points run them.
    void insertTool(ToolType type, std::int64_t position);
    void removeTool(const UUID& node);
    void toggleExpanded(const UUID& node);
    void applyEnabled(bool enabled);
    void inputChannelChanged(std::uint16_t mask);
    void outputChannelChanged(int channel);

    // Pointer state, as hover runs it (x in the row's coordinates).
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    void pointerMoved(double x);
    const std::optional<std::int64_t>& activeInsertIndex() const { return activeInsertIndex_; }
    std::int64_t insertIndex(double x) const;
    const std::map<std::int64_t, double>& toolMidXs() const { return toolMidXs_; }

    // The delete confirmation.
    bool confirmingDelete() const { return confirmingDelete_; }
    void setConfirmingDelete(bool shown);
    void confirmRemoval();
    double deleteButtonOpacity() const;

    // The strip's scroll values and hints.
    double scrollOffsetX() const { return scrollOffsetX_; }
    double scrollContentWidth() const { return scrollContentWidth_; }
    double scrollContainerWidth() const { return scrollContainerWidth_; }
    bool canScrollRight() const;
    bool showsLeftHint() const;
    void setScrollOffset(double offset);
    void setScrollSizes(double contentWidth, double visibleWidth);
    double stripContentHeight() const { return stripContentHeight_; }
    void stripHeightMeasured(double height);

    // Parts, for tests and grabs.
    ui::Switch* enableSwitch() const { return switch_; }
    QAbstractButton* deleteButton() const;
    ui::Popover* deleteConfirmation() const { return deletePopover_; }
    std::vector<ChainsInsertPoint*> insertPoints() const;
    // The lone add button of a chain without tools, or null.
    ChainsPlusButton* loneAddButton() const { return lonePlus_; }
    ChainsToolChip* chip(const UUID& node) const;
    ChainsInputSlot* inputSlot() const { return inputSlot_; }
    ChainsOutputSlot* outputSlot() const { return outputSlot_; }
    TrackableHScrollView* scroller() const { return scroller_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class DeleteButton;
    class StripContent;

    void buildStrip();
    void rebuildSlots();
    void rebuildMiddle();
    void applyActiveIndex();
    void applyOpacity();
    void updateHints();
    void measureToolCentres();
    void watchCanvas();
    void scheduleRefresh();
    void refreshState();

    Inputs in_;

    bool hovering_ = false;
    bool confirmingDelete_ = false;
    std::optional<std::int64_t> activeInsertIndex_;
    std::map<std::int64_t, double> toolMidXs_;
    double scrollOffsetX_ = 0;
    double scrollContentWidth_ = 0;
    double scrollContainerWidth_ = 0;
    double stripContentHeight_;
    std::optional<bool> displayedChainIsEnabled_;

    ui::Switch* switch_ = nullptr;
    DeleteButton* delete_ = nullptr;
    ui::Popover* deletePopover_ = nullptr;
    QWidget* stripArea_ = nullptr;
    TrackableHScrollView* scroller_ = nullptr;
    StripContent* strip_ = nullptr;
    QHBoxLayout* stripLayout_ = nullptr;
    QLabel* leftHint_ = nullptr;
    QLabel* rightHint_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;

    ChainsInputSlot* inputSlot_ = nullptr;
    ChainsOutputSlot* outputSlot_ = nullptr;
    std::vector<const void*> inputKey_;
    std::vector<const void*> outputKey_;
    std::vector<QPointer<ChainsInsertPoint>> insertPoints_;
    ChainsPlusButton* lonePlus_ = nullptr;
    std::map<UUID, QPointer<ChainsToolChip>> chips_;
    std::vector<UUID> shownTools_;
    bool middleBuilt_ = false;

    const void* watchedCanvas_ = nullptr;
    Subscription nodesSubscription_;
    Subscription expandedSubscription_;
    ScopedObserver enabledObserver_;
    ui::CoalescedTask refreshTask_{&nodeControlScheduler, [this] { refreshState(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
