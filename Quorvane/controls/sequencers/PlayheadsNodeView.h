// PlayheadsNodeView: the pattern editor of one playheads node. A transport
// row (play, clear, transpose, bars, tempo, internal or external clock), the
// piano roll of the live pattern, a selector and an enable box per playhead,
// and the settings of the selected playhead (direction, speed, channel,
// invert, start, octave, pitch, velocity). It never changes the processor:
// every edit is an engine command, and it re-reads the processor (under the
// processor's own locks) only in syncUI, after its own actions and when its
// host asks. Thirteen controls carry MIDI-learn decorations; a hovered value
// port lights its control. Main thread only.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Quorvane/controls/sequencers/PHControls.h"
#include "platform/ui/core/Scheduler.h"
#include "Quorvane/controls/sequencers/PlayheadsPianoRollSurface.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"

namespace qv {

class EngineThread;
class MIDILearnDecorator;
class PlayheadsProcessor;

namespace ui {
class ActionRouter;
class LayerHost;
class MenuPresenter;
}  // namespace ui

class PlayheadsNodeView final : public QWidget {
public:
    explicit PlayheadsNodeView(QWidget* parent = nullptr);
    ~PlayheadsNodeView() override;

    // Held weakly; nothing is posted until engine and node id are set.
    void setProcessor(const std::shared_ptr<PlayheadsProcessor>& processor) { processor_ = processor; }
    void setEngine(const std::shared_ptr<EngineThread>& engine) { engine_ = engine; }
    void setNodeID(std::optional<UUID> id) { nodeID_ = id; }
    std::shared_ptr<PlayheadsProcessor> processor() const { return processor_.lock(); }
    const std::optional<UUID>& nodeID() const { return nodeID_; }
    // Where the menus open; null: a presenter of the view's own.
    void setMenuPresenter(ui::MenuPresenter* presenter);

    void syncUI();
    // How often the view looks whether the engine moved on from what it
    // shows: its own commands (play, the steppers, the pattern) and those
    // of the node's other view take effect on the engine thread, later.
    static constexpr double kFollowInterval = 1.0 / 15.0;
    // One look: syncUI when the transport or the configuration changed.
    void followEngine();
    // The one-time teardown: the roll's, the hover tracking, the decorations.
    void invalidateLiveResources();
    bool didInvalidateLiveResources() const { return didInvalidate_; }

    // --- the actions ---
    void togglePlayback();
    void clearSequence();
    void toggleExtClock();
    void selectPlayhead(int slot);
    void togglePlayheadEnabled(int slot, bool on);
    void changeDirection();
    void changeSpeed();
    void changeChannel();
    void toggleInvert();

    // --- what the roll asks of its owner ---
    void previewSequence(const PlayheadsSequenceData& pattern);
    void commitPreview();
    void commitSequence(const PlayheadsSequenceData& pattern);
    void addNote(const PlayheadsNoteData& note);
    std::set<UUID> duplicateNotes(const std::set<UUID>& ids, std::int64_t stepDelta, std::int64_t pitchDelta);

    // --- MIDI learn and the hovered value port ---
    void rebuildMIDILearnDecorators();
    void layoutMIDILearnDecorators();
    void updateMIDILearnHover(ui::Point p);
    void clearMIDILearnHover();
    std::shared_ptr<MIDILearnDecorator> midiLearnDecoratorAt(ui::Point p) const;
    void applyValuePortHighlight();
    // The host's hovered value port, applied at once.
    void setHoveredValuePortID(std::optional<std::string> portID);
    // A secondary click at a view point: true when a decoration's menu opened.
    bool rightMouseDown(ui::Point p);
    const std::map<std::string, std::shared_ptr<MIDILearnDecorator>>& midiLearnDecorators() const {
        return decorators_;
    }
    std::optional<std::int64_t> midiLearnSelectionKey() const { return midiLearnSelectionKey_; }
    const std::optional<std::string>& hoveredValuePortID() const { return hoveredValuePortID_; }

    // --- state ---
    std::int64_t selectedPlayheadIdx() const { return selectedPlayheadIdx_; }
    void setSelectedPlayheadIdx(std::int64_t i) { selectedPlayheadIdx_ = i; }
    std::set<UUID> selectedNoteIDs() const { return selectedNoteIDs_; }
    void setSelectedNoteIDs(std::set<UUID> ids) { selectedNoteIDs_ = std::move(ids); }
    std::int64_t pianoRollPitchOffset() const { return pianoRollPitchOffset_; }
    void setPianoRollPitchOffset(std::int64_t o) { pianoRollPitchOffset_ = o; }
    const std::optional<PlayheadsSequenceData>& previewSequenceDraft() const { return previewDraft_; }
    bool isSyncingUI() const { return isSyncingUI_; }

    // --- the controls ---
    PHButton* playButton() const { return playButton_; }
    PHButton* clearButton() const { return clearButton_; }
    PHLabeledStepperPill* transposeStepper() const { return transposeStepper_; }
    PHLabeledStepperPill* barsStepper() const { return barsStepper_; }
    PHLabeledStepperPill* bpmStepper() const { return bpmStepper_; }
    PHSegmentedControl* extClockToggle() const { return extClockToggle_; }
    PlayheadsPianoRollSurface* pianoRollView() const { return roll_; }
    const std::array<PHButton*, 4>& selectorButtons() const { return selectorButtons_; }
    const std::array<PHCheckboxView*, 4>& selectorToggles() const { return selectorToggles_; }
    PHLabeledMenuPill* directionPopup() const { return directionPopup_; }
    PHLabeledMenuPill* speedPopup() const { return speedPopup_; }
    PHLabeledMenuPill* channelPopup() const { return channelPopup_; }
    PHLabeledTogglePill* invertToggle() const { return invertToggle_; }
    PHKnobView* startKnob() const { return startKnob_; }
    PHKnobView* octaveKnob() const { return octaveKnob_; }
    PHKnobView* pitchKnob() const { return pitchKnob_; }
    PHKnobView* velocityKnob() const { return velocityKnob_; }
    const ph::NodeViewFrames& dividerFrames() const { return frames_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RollOwner;
    template <typename Case, typename... Args>
    void post(Args&&... args);
    template <typename Change>
    void editSelectedPlayhead(Change&& change);
    void layoutControls();
    void discardMIDILearnDecorators();
    PlayheadsSequenceData livePattern() const;
    ui::MenuPresenter& menus();
    QWidget* controlForKey(const std::string& key) const;
    void watchChildren(QWidget& widget);

    std::weak_ptr<PlayheadsProcessor> processor_;
    std::weak_ptr<EngineThread> engine_;
    std::optional<UUID> nodeID_;
    std::set<UUID> selectedNoteIDs_;
    std::int64_t pianoRollPitchOffset_ = 48;
    PHButton* playButton_;
    PHButton* clearButton_;
    PHLabeledStepperPill* transposeStepper_;
    PHLabeledStepperPill* barsStepper_;
    PHLabeledStepperPill* bpmStepper_;
    PHSegmentedControl* extClockToggle_;
    PlayheadsPianoRollSurface* roll_;
    std::array<PHButton*, 4> selectorButtons_{};
    std::array<PHCheckboxView*, 4> selectorToggles_{};
    PHLabeledMenuPill* directionPopup_;
    PHLabeledMenuPill* speedPopup_;
    PHLabeledMenuPill* channelPopup_;
    PHLabeledTogglePill* invertToggle_;
    PHKnobView* startKnob_;
    PHKnobView* octaveKnob_;
    PHKnobView* pitchKnob_;
    PHKnobView* velocityKnob_;
    // Over the controls, for the decorations' dots; takes no input.
    ui::LayerHost* overlay_;
    ph::NodeViewFrames frames_{};
    std::int64_t selectedPlayheadIdx_ = 0;
    bool isSyncingUI_ = false;
    ui::Cancellable followTimer_;
    bool shownPlaying_ = false;
    std::weak_ptr<const void> shownConfig_;
    std::map<std::string, std::shared_ptr<MIDILearnDecorator>> decorators_;
    std::optional<std::int64_t> midiLearnSelectionKey_;
    std::optional<std::string> hoveredValuePortID_;
    std::optional<PlayheadsSequenceData> previewDraft_;
    bool didInvalidate_ = false;
    std::shared_ptr<RollOwner> rollOwner_;
    ui::MenuPresenter* presenter_ = nullptr;
    std::unique_ptr<ui::ActionRouter> ownRouter_;
    std::unique_ptr<ui::MenuPresenter> ownMenus_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
