// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/sequencers/NoteSequencerControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/PointerState.h"

#include <algorithm>
#include <utility>

namespace qv {

using namespace pianoroll;
namespace ns = notesequencer;

namespace {

bool sameNotes(const std::vector<PlayheadsNoteData>& a, const std::vector<PlayheadsNoteData>& b) {
    return a == b;  // id, steps, pitch and velocity, element by element
}

// The pointer leads into the given vector, so it is good only until that vector is changed or
// destroyed. Null means that no note has the id.
const PlayheadsNoteData* findNote(const std::vector<PlayheadsNoteData>& notes, const UUID& id) {
    const auto it = std::find_if(notes.begin(), notes.end(), [&id](const PlayheadsNoteData& n) { return n.id == id; });
    return it == notes.end() ? nullptr : &*it;
}

}  // namespace

// The control has to be owned by a shared_ptr: updateAnimationTimer takes a weak pointer to it,
// which would be empty for an object created any other way, and its ticks would then do nothing.
std::shared_ptr<NoteSequencerControl> NoteSequencerControl::make(std::shared_ptr<NoteSequencerProcessor> processor,
                                                                 const UUID& nodeID,
                                                                 const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<NoteSequencerControl>(std::move(processor), nodeID, engine);
}

NoteSequencerControl::NoteSequencerControl(std::shared_ptr<NoteSequencerProcessor> processor, const UUID& nodeID,
                                           const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("NoteSequencerControl")),
      processor_(std::move(processor)),
      nodeID_(nodeID),
      engine_(engine),
      rollLayer_(NoteSequencerRollLayer::make()) {
    // The working copy is filled here, before any layout, so that restoreViewState can look up the
    // selected note in it. Without a processor it stays at its default.
    if (processor_) currentSequence_ = processor_->configuration().sequence;
    layer_->addSublayer(rollLayer_);
}

NoteSequencerControl::~NoteSequencerControl() {
    // Stops the repeating timer together with the control. Otherwise the scheduler could go on
    // calling a closure whose weak pointer has expired.
    cancelAnimationTimer();
}

// The pattern is reloaded and the roll resized before the final sync, so the roll is handed the
// current notes at its new size. A width of 200 gives a roll 184 wide, and any width below 16
// gives 0 instead of a negative size.
void NoteSequencerControl::layout(double y, double width) {
    layer_->setFrame(controls::rect(0, y, width, kHeight));
    reloadFromConfig();
    rollLayer_->setFrame(controls::rect(8, 4, std::max(width - 16, 0.0), 164));
    syncRollLayer();
}

// Shifts a point from control to roll coordinates. With the roll at (8, 4), the point (20, 10)
// becomes (12, 6).
ui::Point NoteSequencerControl::rollPoint(ui::Point p) const {
    const ui::Rect f = rollLayer_->frame();
    return {p.x - f.minX(), p.y - f.minY()};
}

bool NoteSequencerControl::mouseDownWithClickCount(ui::Point at, ui::Rect, int clickCount) {
    // Only the press is tested against the roll. Drags and releases are passed on wherever the
    // pointer is, so a gesture may leave the roll and still finish.
    if (!rollLayer_->frame().contains(at)) return false;
    handleMouseDown(ui::currentModifierFlags(), clickCount, rollPoint(at));
    return true;
}

void NoteSequencerControl::mouseDragged(ui::Point to, ui::Rect) {
    handleMouseDragged(rollPoint(to));
}

void NoteSequencerControl::mouseUp(ui::Point, ui::Rect) {
    handleMouseUp();
}

std::vector<NodeControlAccessibilityTextItem> NoteSequencerControl::accessibilityTextItems() const {
    return {{"note-sequencer-roll", rollLayer_->frame(),
             "Piano roll, " + std::to_string(currentSequence_.notes.size()) + " notes"}};
}

bool NoteSequencerControl::scrollWheel(double, double deltaY, bool hasPreciseDeltas) {
    handleScrollWheel(hasPreciseDeltas, deltaY);
    return true;
}

// --- gestures ---------------------------------------------------------------------

std::optional<PlayheadsNoteData> NoteSequencerControl::noteAt(ui::Point at) const {
    const auto& notes = currentSequence_.notes;
    // The hit is returned as a copy, so the caller may go on to replace the pattern.
    const auto i = noteIndexAt(notes, geometry(), pitchOffset_, at, HitOrder::lastFirst);
    if (!i) return std::nullopt;
    return notes[*i];
}

// Chooses the gesture that the following drags and the release carry out. The scrollbar is tested
// first, then the grid, then the note under the pointer.
void NoteSequencerControl::handleMouseDown(std::uint64_t modifierFlags, int clickCount, ui::Point at) {
    const PianoRollGeometry g = geometry();
    if (g.scrollbar().contains(at)) {
        mouseMode_ = ns::DraggingScrollbar{};
        scrollToScrollbarPosition(at);
        return;
    }
    if (!g.grid().contains(at)) return;  // the label gutter: claimed, ignored
    const int s = g.stepAt(at.x);
    const std::uint8_t p = g.pitchAt(at.y, pitchOffset_);
    const auto hit = noteAt(at);
    if (!hit) {
        selectedNoteID_.reset();
        // The start and current step are equal at first. Nothing is added to the pattern until the
        // release; drags only move the current step.
        mouseMode_ = ns::DrawingNote{s, p, s};
    } else if (clickCount >= 2) {
        // A second click on a note deletes it at once. The mode becomes idle afterwards, so the
        // release that follows commits nothing and plays no note.
        auto notes = currentSequence_.notes;
        std::erase_if(notes, [&hit](const PlayheadsNoteData& n) { return n.id == hit->id; });
        if (selectedNoteID_ == hit->id) selectedNoteID_.reset();
        commitSequence(std::move(notes), currentSequence_.lengthBars, SequenceCommand::set);
        mouseMode_ = ns::Idle{};
    } else {
        selectedNoteID_ = hit->id;
        // The resize handle is tested before Shift, so a Shift press on the handle resizes and
        // does not change the velocity.
        if (onResizeHandle(g, *hit, at.x)) {
            // The three editing modes keep the pattern as it was at the press. Each drag is
            // computed from that copy and not from the last preview, so clamping does not add up
            // and dragging back to the start restores the note.
            mouseMode_ = ns::ResizingNote{hit->id, hit->durationSteps, s, currentSequence_};
        } else if (modifierFlags & ui::modifier::shift) {
            mouseMode_ = ns::DraggingVelocity{hit->id, at.y, currentSequence_, hit->velocity};
        } else {
            mouseMode_ = ns::MovingNote{hit->id, s, p, currentSequence_};
        }
    }
    syncRollLayer();
}

void NoteSequencerControl::handleMouseDragged(ui::Point to) {
    const PianoRollGeometry g = geometry();
    if (auto* drawing = std::get_if<ns::DrawingNote>(&mouseMode_)) {
        drawing->currentStep = g.stepAt(to.x);
    } else if (const auto* moving = std::get_if<ns::MovingNote>(&mouseMode_)) {
        const UUID id = moving->id;
        const auto& original = moving->original;
        if (findNote(original.notes, id)) {
            // The offsets are counted from the pressed cell: a press at step 4, pitch 60 and a
            // pointer at step 6, pitch 62 give +2 and +2. The last argument is the highest step
            // index, 15 for 16 steps.
            auto notes = movedNotes(
                original.notes, [&id](const PlayheadsNoteData& n) { return n.id == id; },
                g.stepAt(to.x) - moving->anchorStep, g.pitchAt(to.y, pitchOffset_) - moving->anchorPitch,
                g.totalSteps() - 1);
            const auto lengthBars = original.lengthBars;
            // Each drag event goes out as a preview, which also updates the working copy and the
            // processor. The release then sends the result once as a set.
            commitSequence(std::move(notes), lengthBars, SequenceCommand::preview);
        }
    } else if (const auto* resizing = std::get_if<ns::ResizingNote>(&mouseMode_)) {
        // With no result from resizedByDrag nothing is committed, and the roll is still synced
        // below.
        if (auto notes = resizedByDrag(*resizing, g.stepAt(to.x))) {
            const auto lengthBars = resizing->original.lengthBars;
            commitSequence(std::move(*notes), lengthBars, SequenceCommand::preview);
        }
    } else if (const auto* velocity = std::get_if<ns::DraggingVelocity>(&mouseMode_)) {
        const auto& original = velocity->original;
        auto notes = original.notes;
        const auto it = std::find_if(notes.begin(), notes.end(),
                                     [&velocity](const PlayheadsNoteData& n) { return n.id == velocity->id; });
        if (it != notes.end()) {
            // The change is measured from the height of the press and applied to the velocity the
            // note had then, not to the last previewed value.
            it->velocity = draggedVelocity(velocity->originalVelocity, velocityDelta(velocity->startY, to.y));
            // The text is made before the commit because the iterator points into the vector that
            // is moved away there.
            const std::string text = velocityPercentText(it->velocity);
            const auto lengthBars = original.lengthBars;
            commitSequence(std::move(notes), lengthBars, SequenceCommand::preview);
            velocityTooltip_ = VelocityTooltip{text, velocityLabelPosition(to)};
        }
    } else if (std::holds_alternative<ns::DraggingScrollbar>(mouseMode_)) {
        // Scrolling syncs the roll itself, hence the early return past the sync below.
        scrollToScrollbarPosition(to);
        return;
    }
    syncRollLayer();
}

// Finishes the gesture according to the mode. In idle or scrollbar mode there is no pattern to
// commit, so only the mode and the tooltip are cleared.
void NoteSequencerControl::handleMouseUp() {
    if (const auto* drawing = std::get_if<ns::DrawingNote>(&mouseMode_)) {
        const PlayheadsNoteData note = drawnNote(*drawing);
        // The drawn note is committed before it is previewed and selected, so the selection refers
        // to a note the pattern has been given.
        commitSequence(withDrawnNote(currentSequence_.notes, note), currentSequence_.lengthBars, SequenceCommand::set);
        previewNote(note);
        selectedNoteID_ = note.id;
    } else if (std::holds_alternative<ns::MovingNote>(mouseMode_) ||
               std::holds_alternative<ns::ResizingNote>(mouseMode_) ||
               std::holds_alternative<ns::DraggingVelocity>(mouseMode_)) {
        // Also after a plain click: the unchanged pattern is committed and the note heard.
        commitSequence(currentSequence_.notes, currentSequence_.lengthBars, SequenceCommand::set);
        if (selectedNoteID_) {
            if (const auto* selected = findNote(currentSequence_.notes, *selectedNoteID_)) previewNote(*selected);
        }
    }
    // The mode is reset only after the branches above, since they read the gesture's data from it,
    // and before the sync, so the roll no longer receives the finished gesture.
    mouseMode_ = ns::Idle{};
    velocityTooltip_.reset();
    syncRollLayer();
}

void NoteSequencerControl::handleScrollWheel(bool precise, double deltaY) {
    // A trackpad needs 8 points a row; a wheel notch is a row whatever its size.
    const int change = precise ? scaledWheelRows(deltaY, 0.125) : wheelNotchRows(deltaY);
    // The sum is formed in 64 bits, so a very large wheel change cannot overflow before it is
    // clamped.
    pitchOffset_ = clampPitchOffset(static_cast<std::int64_t>(pitchOffset_) + change);
    syncRollLayer();
}

void NoteSequencerControl::scrollToScrollbarPosition(ui::Point at) {
    // When the geometry has no offset for this height, the scroll position stays as it was.
    if (const auto offset = geometry().offsetForScrollbar(at.y)) pitchOffset_ = *offset;
    syncRollLayer();
}

// --- runtime ----------------------------------------------------------------------

void NoteSequencerControl::applyDisplayState(const LiveDisplayValues& state) {
    std::int64_t step = currentStep_;
    if (const auto it = state.find("noteSequencer.currentStep"); it != state.end()) {
        // A value that cannot be converted leaves the step unchanged, just as a missing key does.
        if (const auto rounded = safe::roundToInt(it->second)) step = *rounded;
    }
    bool running = isRunning_;
    if (const auto it = state.find("isRunning"); it != state.end()) running = it->second >= 0.5;
    // Nothing new means no redraw from here; while the sequencer runs, the timer keeps the
    // playhead moving.
    if (step == currentStep_ && running == isRunning_) return;
    const bool runningChanged = running != isRunning_;
    currentStep_ = step;
    isRunning_ = running;
    // The timer is touched only when running flips, so a step update does not restart it. The new
    // flag must already be stored, because updateAnimationTimer reads it.
    if (runningChanged) updateAnimationTimer();
    syncRollLayer();
}

void NoteSequencerControl::cancelAnimationTimer() {
    if (animationTimer_) animationTimer_->cancel();
    animationTimer_.reset();
}

void NoteSequencerControl::updateAnimationTimer() {
    // Cancelling first keeps the control at one timer at most and also serves as the stop path
    // when it is no longer running.
    cancelAnimationTimer();
    if (!isRunning_) return;
    // A strong pointer in the closure would let the timer keep the control alive, and the
    // destructor that cancels the timer would not be reached.
    std::weak_ptr<NoteSequencerControl> weak = weak_from_this();
    animationTimer_ = nodeControlScheduler().repeating(kRepaintInterval, [weak] {
        if (auto self = weak.lock()) self->syncRollLayer();
    });
    ++animationTimersMade_;
}

void NoteSequencerControl::reloadFromConfig() {
    if (!processor_) return;
    auto stored = processor_->configuration().sequence;
    // When the notes match, the working copy is left alone. Since layout calls this, a pattern
    // changed elsewhere shows up at the next layout.
    if (!sameNotes(stored.notes, currentSequence_.notes)) currentSequence_ = std::move(stored);
}

namespace {
// Travels between two controls as a pointer to const void, so viewState and restoreViewState must
// agree on this type.
struct NoteSequencerViewState {
    std::optional<UUID> selectedNoteID;
    int pitchOffset = pianoroll::kDefaultPitchOffset;
};
}  // namespace

std::shared_ptr<const void> NoteSequencerControl::viewState() const {
    return std::make_shared<const NoteSequencerViewState>(NoteSequencerViewState{selectedNoteID_, pitchOffset_});
}

void NoteSequencerControl::restoreViewState(const std::shared_ptr<const void>& state) {
    // The cast is not checked: the state must be non-null and come from this class's viewState.
    const auto& kept = *std::static_pointer_cast<const NoteSequencerViewState>(state);
    pitchOffset_ = clampPitchOffset(kept.pitchOffset);
    // Only a note the pattern still has stays selected.
    selectedNoteID_.reset();
    // The id is compared with the working copy, which the constructor has already loaded from the
    // processor.
    if (kept.selectedNoteID)
        for (const auto& note : currentSequence_.notes)
            if (note.id == *kept.selectedNoteID) selectedNoteID_ = note.id;
    syncRollLayer();
}

// Hands the roll a complete new state each time, so code that changes one of these fields must
// call this for the change to be seen.
void NoteSequencerControl::syncRollLayer() {
    NoteSequencerRollLayer::State s;
    s.sequence = currentSequence_;
    s.selectedID = selectedNoteID_;
    s.pitchOffset = pitchOffset_;
    // While running, the position is read from the processor on each sync, so it can move between
    // step updates. Otherwise the last reported step is shown, which is -1 until one arrives.
    s.playheadPosition = isRunning_ && processor_ ? processor_->currentPosition() : static_cast<double>(currentStep_);
    s.isRunning = isRunning_;
    s.mouseMode = mouseMode_;
    s.velocityTooltip = velocityTooltip_;
    rollLayer_->setState(std::move(s));
}

void NoteSequencerControl::commitSequence(std::vector<PlayheadsNoteData> notes, std::int64_t lengthBars,
                                          SequenceCommand command) {
    // The working copy is replaced first because both the processor and the engine command are
    // given that copy.
    currentSequence_ = PlayheadsSequenceData{std::move(notes), lengthBars};
    if (processor_) processor_->setSequence(currentSequence_);
    const auto engine = engine_.lock();
    if (!engine) return;
    if (command == SequenceCommand::set)
        postEngineCommand(EngineCommand(EngineCommand::SetNoteSequencerSequence{nodeID_, currentSequence_}), engine);
    else
        postEngineCommand(EngineCommand(EngineCommand::PreviewNoteSequencerSequence{nodeID_, currentSequence_}),
                          engine);
}

// Sends one note to be heard; the working copy and the processor are not touched.
void NoteSequencerControl::previewNote(const PlayheadsNoteData& note) {
    if (const auto engine = engine_.lock())
        postEngineCommand(EngineCommand(EngineCommand::PreviewNoteSequencerNote{nodeID_, note}), engine);
}

}  // namespace qv
