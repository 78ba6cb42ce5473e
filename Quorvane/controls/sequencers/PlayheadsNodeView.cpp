// The processor and the engine first: their headers name a member "emit",
// which Qt's headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include "Quorvane/controls/sequencers/PlayheadsNodeView.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/PlayheadColors.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {

namespace {

// Shows one playheads node's configuration in a set of controls and turns their changes into
// engine commands or config edits. Handlers post and then call syncUI, which reads the processor's
// state back into the controls while isSyncingUI_ keeps their callbacks quiet; a timer runs
// followEngine to catch changes made elsewhere. The roll works through RollOwner, previewing into
// previewDraft_ until a commit. MIDI learn decorators lie on an overlay, keyed by control, and are
// rebuilt when the selected slot changes. Processor and node id must be set before a refresh can
// do its full work, and invalidateLiveResources ends the timer and the decorators.
QRect phViewRect(ui::Rect r) {
    return QRect(static_cast<int>(std::lround(r.origin.x)), static_cast<int>(std::lround(r.origin.y)),
                 static_cast<int>(std::lround(r.size.width)), static_cast<int>(std::lround(r.size.height)));
}

// Geometry is relative to the parent, so this is a frame in view coordinates only for direct
// children of the view.
ui::Rect phFrameOf(const QWidget& w) {
    const QRect g = w.geometry();
    return {{static_cast<double>(g.x()), static_cast<double>(g.y())},
            {static_cast<double>(g.width()), static_cast<double>(g.height())}};
}

// Labels follow the order of the presets, so an item's index can be stored as speedIndex.
std::vector<std::string> phSpeedLabels() {
    std::vector<std::string> out;
    for (const auto& preset : PlayheadsProcessor::speedPresets()) out.emplace_back(preset.label);
    return out;
}

std::vector<std::string> phChannelLabels() {
    std::vector<std::string> out;
    for (int i = 1; i <= 16; ++i) out.push_back(std::to_string(i));
    return out;
}

// Slots count from 0: slot 2 with "pitch" gives "ph.2.pitch". The same strings are compared with
// the hovered port, so both uses must keep this form.
std::string phSlotPort(std::int64_t slot, const char* field) {
    return "ph." + std::to_string(slot) + "." + field;
}

}  // namespace

// The roll's view of its owner; lives as long as the view.
class PlayheadsNodeView::RollOwner final : public PlayheadsPianoRollOwner {
public:
    // Keeps a plain reference, so nothing may call it once the view is gone. Pattern changes the
    // roll asks for go through the view's own methods, which look after the draft and the posting.
    explicit RollOwner(PlayheadsNodeView& view) : view_(view) {}
    std::set<UUID> selectedNoteIDs() const override { return view_.selectedNoteIDs_; }
    void setSelectedNoteIDs(std::set<UUID> ids) override { view_.selectedNoteIDs_ = std::move(ids); }
    std::int64_t pianoRollPitchOffset() const override { return view_.pianoRollPitchOffset_; }
    void setPianoRollPitchOffset(std::int64_t offset) override { view_.pianoRollPitchOffset_ = offset; }
    std::shared_ptr<PlayheadsProcessor> processor() const override { return view_.processor(); }
    void previewSequence(const PlayheadsSequenceData& p) override { view_.previewSequence(p); }
    void commitPreview() override { view_.commitPreview(); }
    void commitSequence(const PlayheadsSequenceData& p) override { view_.commitSequence(p); }
    void addNote(const PlayheadsNoteData& n) override { view_.addNote(n); }
    std::set<UUID> duplicateNotes(const std::set<UUID>& ids, std::int64_t s, std::int64_t p) override {
        return view_.duplicateNotes(ids, s, p);
    }

private:
    PlayheadsNodeView& view_;
};

PlayheadsNodeView::PlayheadsNodeView(QWidget* parent)
    : QWidget(parent),
      playButton_(new PHButton("play.fill", {}, 5, this)),
      clearButton_(new PHButton("trash", {}, 5, this)),
      transposeStepper_(new PHLabeledStepperPill("Tr", {-24, 24}, true, this)),
      barsStepper_(new PHLabeledStepperPill("Bars", {1, 8}, false, this)),
      bpmStepper_(new PHLabeledStepperPill("BPM", {20, 300}, false, this)),
      extClockToggle_(new PHSegmentedControl({"Int", "Ext"}, this)),
      roll_(new PlayheadsPianoRollSurface(this)),
      directionPopup_(new PHLabeledMenuPill("Dir", {"→", "←", "↔→", "↔←"}, this)),
      speedPopup_(new PHLabeledMenuPill("Spd", phSpeedLabels(), this)),
      channelPopup_(new PHLabeledMenuPill("Ch", phChannelLabels(), this)),
      invertToggle_(new PHLabeledTogglePill("Inv", this)),
      startKnob_(new PHKnobView("START", 0, 63, ui::Theme::systemGreen(), this)),
      octaveKnob_(new PHKnobView("OCT", -3, 3, ui::Theme::systemOrange(), this)),
      pitchKnob_(new PHKnobView("PITCH", -12, 12, ui::Theme::systemTeal(), this)),
      velocityKnob_(new PHKnobView("VEL", -64, 63, ui::Theme::systemRed(), this)),
      overlay_(new ui::LayerHost(this)),
      rollOwner_(std::make_shared<RollOwner>(*this)) {
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, move events arrive only while a button is down and the MIDI learn hover
    // would miss plain moves.
    setMouseTracking(true);
    std::weak_ptr<bool> alive = alive_;
    // Every callback holds the view weakly: it may go before its controls' last event.
    playButton_->setTint(ui::Theme::systemGreen());
    playButton_->action = [this, alive](QWidget*) {
        if (alive.lock()) togglePlayback();
    };
    clearButton_->setTint(ui::Theme::systemRed());
    clearButton_->action = [this, alive](QWidget*) {
        if (alive.lock()) clearSequence();
    };
    transposeStepper_->setOnChange([this, alive](std::int64_t v) {
        // No node id means no target for the command. After posting, syncUI reads the processor's
        // value back, so the stepper shows what the processor holds and not merely what was
        // entered.
        if (!alive.lock() || !nodeID_) return;
        post<EngineCommand::SetPlayheadsGlobalTranspose>(v);
        syncUI();
    });
    barsStepper_->setOnChange([this, alive](std::int64_t v) {
        if (!alive.lock() || !nodeID_) return;
        post<EngineCommand::SetPlayheadsLengthBars>(v);
        syncUI();
    });
    bpmStepper_->setOnChange([this, alive](std::int64_t v) {
        if (!alive.lock() || !nodeID_) return;
        post<EngineCommand::SetPlayheadsBPM>(static_cast<double>(v));
        syncUI();
    });
    extClockToggle_->action = [this, alive](QWidget*) {
        if (alive.lock()) toggleExtClock();
    };
    roll_->setOwner(rollOwner_);
    for (int i = 0; i < 4; ++i) {
        auto* button = new PHButton({}, std::to_string(i + 1), 3, this);
        button->tag = i;
        button->action = [this, alive](QWidget* sender) {
            if (alive.lock()) selectPlayhead(static_cast<PHButton*>(sender)->tag);
        };
        selectorButtons_[static_cast<std::size_t>(i)] = button;
        auto* box = new PHCheckboxView(this);
        box->tag = i;
        box->action = [this, alive](QWidget* sender) {
            auto* b = static_cast<PHCheckboxView*>(sender);
            if (alive.lock()) togglePlayheadEnabled(b->tag, b->isOn());
        };
        selectorToggles_[static_cast<std::size_t>(i)] = box;
    }
    directionPopup_->setAction([this, alive](QWidget*) {
        if (alive.lock()) changeDirection();
    });
    speedPopup_->setAction([this, alive](QWidget*) {
        if (alive.lock()) changeSpeed();
    });
    channelPopup_->setAction([this, alive](QWidget*) {
        if (alive.lock()) changeChannel();
    });
    invertToggle_->action = [this, alive](QWidget*) {
        if (alive.lock()) toggleInvert();
    };
    // Takes a pointer to a config field, so one builder serves the four knobs. Changes reported
    // while syncUI sets the knobs are dropped; otherwise a refresh could post an edit of its own.
    const auto knobEdit = [this, alive](std::int64_t PlayheadConfigData::*field) {
        return [this, alive, field](double v) {
            if (!alive.lock() || isSyncingUI_) return;
            // The limits are those of int64, not of the knob; a value that gives no integer makes
            // no edit.
            const auto rounded = edit::nearestClamped(v, INT64_MIN, INT64_MAX);
            if (!rounded) return;
            editSelectedPlayhead([field, value = *rounded](PlayheadConfigData& p) { p.*field = value; });
            syncUI();
        };
    };
    startKnob_->onChange = knobEdit(&PlayheadConfigData::startStepOffset);
    octaveKnob_->onChange = knobEdit(&PlayheadConfigData::octave);
    pitchKnob_->onChange = knobEdit(&PlayheadConfigData::pitch);
    velocityKnob_->onChange = knobEdit(&PlayheadConfigData::velocity);
    // The overlay covers the whole view, so it must let the mouse through to the controls beneath
    // it.
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->raise();
    // Finds nested widgets too, not just direct children. It has to follow the creation of the
    // controls, as a widget added later gets no filter from this loop.
    for (auto* child : findChildren<QWidget*>()) watchChildren(*child);
    setMenuPresenter(nullptr);
    resize(600, static_cast<int>(ph::kContentHeight) + 8);
}

PlayheadsNodeView::~PlayheadsNodeView() {
    *alive_ = false;
    // Runs here because the roll and the other children still exist; QWidget deletes them after
    // this body. It does nothing if the panel has already torn the view down.
    invalidateLiveResources();
}

void PlayheadsNodeView::watchChildren(QWidget& widget) {
    widget.installEventFilter(this);
    widget.setMouseTracking(true);
}

void PlayheadsNodeView::setMenuPresenter(ui::MenuPresenter* presenter) {
    presenter_ = presenter;
    // The pills are given the presenter itself, so a changed one has to be handed to each of them
    // again.
    for (auto* pill : {directionPopup_, speedPopup_, channelPopup_}) pill->menuButton()->setMenuPresenter(&menus());
}

ui::MenuPresenter& PlayheadsNodeView::menus() {
    if (presenter_) return *presenter_;
    if (!ownMenus_) {
        // Built on first use. The router comes first because the presenter takes a reference to
        // it.
        ownRouter_ = std::make_unique<ui::ActionRouter>();
        ownMenus_ = std::make_unique<ui::QtMenuPresenter>(*ownRouter_, nullptr);
    }
    return *ownMenus_;
}

// --- posting ----------------------------------------------------------------------------------

template <typename Case, typename... Args>
void PlayheadsNodeView::post(Args&&... args) {
    // The engine is held weakly. When it or the node id is missing, the command is dropped without
    // a word to the caller, so callers that change local state must not count on delivery.
    const auto engine = engine_.lock();
    if (!engine || !nodeID_) return;
    postEngineCommand(EngineCommand(Case{*nodeID_, std::forward<Args>(args)...}), engine);
}

template <typename Change>
void PlayheadsNodeView::editSelectedPlayhead(Change&& change) {
    const auto processor = processor_.lock();
    if (!processor || !nodeID_) return;
    // Copied first, so the edit uses the slot selected at the time of the call. The edit lambda
    // captures by reference and must run before this method returns.
    const std::int64_t index = selectedPlayheadIdx_;
    (void)postConfigEdit(
        processor, engine_.lock(), *nodeID_,
        [&](PlayheadsProcessorConfig& c) {
            // An index with no config entry changes nothing, as with slot 3 when only two are
            // stored.
            if (index >= 0 && static_cast<std::size_t>(index) < c.playheadConfigs.size())
                change(c.playheadConfigs[static_cast<std::size_t>(index)]);
        },
        false);
}

PlayheadsSequenceData PlayheadsNodeView::livePattern() const {
    if (const auto p = processor_.lock()) return p->liveSequence();
    // With the processor gone, edits start from an empty pattern of four bars.
    return {{}, 4};
}

// --- refresh --------------------------------------------------------------------------------------

void PlayheadsNodeView::followEngine() {
    const auto processor = processor_.lock();
    if (!processor || isSyncingUI_) return;
    // Snapshots are compared by address, not by content, so a new snapshot counts as a change.
    // shownConfig_ is weak and does not keep the old one alive; once that is freed, lock gives
    // null and differs from the current snapshot.
    const std::shared_ptr<const void> config = processor->configSnapshot();
    if (processor->isPlaying() == shownPlaying_ && shownConfig_.lock() == config) return;
    syncUI();
}

// Writes the processor's state into the controls. Handlers call it after posting, and followEngine
// when something changed elsewhere; with no processor it leaves the view as it is.
void PlayheadsNodeView::syncUI() {
    const auto processor = processor_.lock();
    if (!processor) return;
    // Stays up until the last line, so handlers set off by the setters below do not post. Any
    // return added in between has to lower it, or the view stops following and editing.
    isSyncingUI_ = true;
    shownConfig_ = std::shared_ptr<const void>(processor->configSnapshot());
    shownPlaying_ = processor->isPlaying();
    // The timer starts with the first refresh that has a processor and is not started again after
    // teardown. It holds the view through a QPointer, since a tick may come after the view is
    // gone.
    if (!followTimer_.isLive() && !didInvalidate_) {
        QPointer<PlayheadsNodeView> self(this);
        followTimer_ = nodeControlScheduler().repeating(kFollowInterval, [self] {
            if (self) self->followEngine();
        });
    }
    const PlayheadsProcessorConfig config = processor->configuration();
    // The playhead count may have shrunk since the slot was chosen.
    selectedPlayheadIdx_ = ph::clampedSelection(selectedPlayheadIdx_, config.playheadCount);
    // The decorators of the lower controls name the selected slot's ports, so a new selection
    // needs new ones. The key stays unset until there is a node id, so the rebuild is tried again
    // on the next refresh.
    if (!midiLearnSelectionKey_ || *midiLearnSelectionKey_ != selectedPlayheadIdx_) rebuildMIDILearnDecorators();
    const bool running = shownPlaying_;
    if (running) {
        playButton_->setSymbol("stop.fill");
        playButton_->setTint(ui::Theme::label());
        playButton_->setBackground(ui::Theme::systemGreen().withAlpha(0.18));
    } else {
        playButton_->setSymbol("play.fill");
        playButton_->setTint(ui::Theme::systemGreen());
        playButton_->setBackground(ui::Theme::controlBackground().withAlpha(0.18));
    }
    clearButton_->setTint(ui::Theme::systemRed().withAlpha(0.85));
    transposeStepper_->stepper()->setValue(config.globalTranspose);
    barsStepper_->stepper()->setValue(config.sequence.lengthBars);
    bpmStepper_->stepper()->setValue(ph::bpmShown(config.bpm));
    bpmStepper_->setPillEnabled(config.useInternalClock);
    extClockToggle_->select(config.useInternalClock ? 0 : 1);
    const auto& colors = playheadColors();
    for (std::size_t i = 0; i < selectorButtons_.size(); ++i) {
        auto* button = selectorButtons_[i];
        auto* box = selectorToggles_[i];
        // A slot shows only if it is within the count and has a config entry: a count of 4 with
        // two entries shows two.
        const bool visible = static_cast<std::int64_t>(i) < config.playheadCount && i < config.playheadConfigs.size();
        if (!visible) {
            button->hide();
            box->hide();
            continue;
        }
        const bool enabled = config.playheadConfigs[i].enabled;
        button->show();
        box->show();
        box->setOn(enabled);
        const auto look = ph::selectorLook(colors[i], static_cast<std::int64_t>(i) == selectedPlayheadIdx_, enabled);
        button->setTint(look.tint);
        button->setBackground(look.background);
    }
    if (selectedPlayheadIdx_ >= 0 && static_cast<std::size_t>(selectedPlayheadIdx_) < config.playheadConfigs.size()) {
        const auto& p = config.playheadConfigs[static_cast<std::size_t>(selectedPlayheadIdx_)];
        directionPopup_->menuButton()->select(ph::directionItem(p.direction));
        speedPopup_->menuButton()->select(ph::speedItem(p.speedIndex));
        channelPopup_->menuButton()->select(ph::channelItem(p.midiChannel));
        invertToggle_->checkbox()->setOn(p.invert);
        const double upper = ph::startKnobUpper(config.sequence.lengthBars);
        // The upper end depends on the bars, so the knob is rebuilt when it changes, and before
        // setValue, so that the value is placed on the new range.
        if (startKnob_->lower != 0 || startKnob_->upper != upper) {
            startKnob_->lower = 0;
            startKnob_->upper = upper;
            startKnob_->rebuildKnob();
        }
        startKnob_->setValue(static_cast<double>(p.startStepOffset));
        octaveKnob_->setValue(static_cast<double>(p.octave));
        pitchKnob_->setValue(static_cast<double>(p.pitch));
        velocityKnob_->setValue(static_cast<double>(p.velocity));
    }
    roll_->invalidateStaticCache();
    roll_->updateAnimationTimer();
    roll_->update();
    layoutControls();
    isSyncingUI_ = false;
}

// --- actions -------------------------------------------------------------------------------------

void PlayheadsNodeView::togglePlayback() {
    if (!nodeID_) return;
    const auto processor = processor_.lock();
    // Asks the processor and not shownPlaying_, which may be one timer tick old. A missing
    // processor counts as stopped.
    const bool running = processor && processor->isPlaying();
    post<EngineCommand::SetPlayheadsTransportRunning>(!running);
    syncUI();
}

void PlayheadsNodeView::clearSequence() {
    if (!nodeID_) return;
    // A draft left here could be posted by a later commitPreview and bring the notes back.
    previewDraft_.reset();
    post<EngineCommand::ClearPlayheadsSequence>();
    selectedPlayheadIdx_ = 0;
    selectedNoteIDs_.clear();
    syncUI();
}

void PlayheadsNodeView::toggleExtClock() {
    if (isSyncingUI_ || !nodeID_) return;
    post<EngineCommand::SetPlayheadsUseInternalClock>(extClockToggle_->selectedIndex() == 0);
    syncUI();
}

void PlayheadsNodeView::selectPlayhead(int slot) {
    // Stored as it comes; syncUI limits it to the playhead count and rebuilds the decorators for
    // the new slot.
    selectedPlayheadIdx_ = slot;
    syncUI();
}

void PlayheadsNodeView::togglePlayheadEnabled(int slot, bool on) {
    if (isSyncingUI_) return;
    const auto processor = processor_.lock();
    if (processor && nodeID_) {
        (void)postConfigEdit(
            processor, engine_.lock(), *nodeID_,
            [&](PlayheadsProcessorConfig& c) {
                // Edits the slot whose box was clicked, which need not be the selected one.
                if (slot >= 0 && static_cast<std::size_t>(slot) < c.playheadConfigs.size())
                    c.playheadConfigs[static_cast<std::size_t>(slot)].enabled = on;
            },
            false);
    }
    // Runs even when nothing was posted, so the box is set again from the stored state.
    syncUI();
}

void PlayheadsNodeView::changeDirection() {
    if (isSyncingUI_) return;
    // A negative index, as for no selection, is stored as item 0.
    const std::int64_t v = std::max<std::int64_t>(0, directionPopup_->menuButton()->selectedIndex());
    editSelectedPlayhead([v](PlayheadConfigData& p) { p.direction = v; });
    syncUI();
}

void PlayheadsNodeView::changeSpeed() {
    if (isSyncingUI_) return;
    const std::int64_t v = std::max<std::int64_t>(0, speedPopup_->menuButton()->selectedIndex());
    editSelectedPlayhead([v](PlayheadConfigData& p) { p.speedIndex = v; });
    syncUI();
}

void PlayheadsNodeView::changeChannel() {
    if (isSyncingUI_) return;
    const std::int64_t v = std::max<std::int64_t>(0, channelPopup_->menuButton()->selectedIndex());
    // The item's index is stored, not its label: the item labelled 10 has index 9.
    editSelectedPlayhead([v](PlayheadConfigData& p) { p.midiChannel = edit::indexToUInt8(v); });
    syncUI();
}

void PlayheadsNodeView::toggleInvert() {
    if (isSyncingUI_) return;
    const bool on = invertToggle_->checkbox()->isOn();
    editSelectedPlayhead([on](PlayheadConfigData& p) { p.invert = on; });
    syncUI();
}

// --- the roll's operations ----------------------------------------------------------------------------

void PlayheadsNodeView::previewSequence(const PlayheadsSequenceData& pattern) {
    if (!nodeID_) return;
    // The draft is kept so that commitPreview can post the last previewed pattern without the roll
    // passing it again.
    previewDraft_ = pattern;
    post<EngineCommand::PreviewPlayheadsSequence>(pattern);
}

void PlayheadsNodeView::commitPreview() {
    if (!nodeID_ || !previewDraft_) return;
    // Emptied before posting, so a second call finds no draft and posts nothing.
    const PlayheadsSequenceData pattern = std::move(*previewDraft_);
    previewDraft_.reset();
    post<EngineCommand::SetPlayheadsSequence>(pattern);
}

void PlayheadsNodeView::commitSequence(const PlayheadsSequenceData& pattern) {
    if (!nodeID_) return;
    // This pattern replaces the draft; a draft left over could overwrite it at the next
    // commitPreview.
    previewDraft_.reset();
    post<EngineCommand::SetPlayheadsSequence>(pattern);
}

void PlayheadsNodeView::addNote(const PlayheadsNoteData& note) {
    // Starts from the processor's live pattern, not from the draft, and commits the result, which
    // ends a preview in progress.
    commitSequence(ph::withAddedNote(livePattern(), note));
}

std::set<UUID> PlayheadsNodeView::duplicateNotes(const std::set<UUID>& ids, std::int64_t stepDelta,
                                                 std::int64_t pitchDelta) {
    auto result = ph::withDuplicatedNotes(livePattern(), ids, stepDelta, pitchDelta);
    commitSequence(result.pattern);
    return result.newIDs;
}

// --- layout and look -------------------------------------------------------------------------------------

void PlayheadsNodeView::layoutControls() {
    // The frames are kept because paintEvent draws the dividers from them. They depend on the
    // width alone.
    frames_ = ph::nodeViewFrames(width());
    const auto& f = frames_;
    playButton_->setGeometry(phViewRect(f.play));
    clearButton_->setGeometry(phViewRect(f.clear));
    extClockToggle_->setGeometry(phViewRect(f.clock));
    bpmStepper_->setGeometry(phViewRect(f.bpm));
    barsStepper_->setGeometry(phViewRect(f.bars));
    transposeStepper_->setGeometry(phViewRect(f.transpose));
    roll_->setGeometry(phViewRect(f.roll));
    for (std::size_t i = 0; i < 4; ++i) {
        selectorButtons_[i]->setGeometry(phViewRect(f.selectors[i]));
        selectorToggles_[i]->setGeometry(phViewRect(f.checkboxes[i]));
    }
    directionPopup_->setGeometry(phViewRect(f.direction));
    speedPopup_->setGeometry(phViewRect(f.speed));
    channelPopup_->setGeometry(phViewRect(f.channel));
    invertToggle_->setGeometry(phViewRect(f.invert));
    startKnob_->setGeometry(phViewRect(f.knobs[0]));
    octaveKnob_->setGeometry(phViewRect(f.knobs[1]));
    pitchKnob_->setGeometry(phViewRect(f.knobs[2]));
    velocityKnob_->setGeometry(phViewRect(f.knobs[3]));
    // The overlay fills the view, so layer positions equal view positions. The decorators come
    // last because they are placed from the geometry just given to the controls.
    overlay_->setGeometry(rect());
    overlay_->raise();
    layoutMIDILearnDecorators();
}

void PlayheadsNodeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void PlayheadsNodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, ui::toQColor(ui::Color::rgb(0.1, 0.1, 0.1, 0.94)));
    QPen border(ui::toQColor(ui::Color::white(0.07)));
    border.setWidthF(0.5);
    p.setPen(border);
    QPainterPath inner;
    // Inset by half the pen width, so the 0.5 stroke lies inside the edge and is not clipped.
    inner.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
    p.drawPath(inner);
    const QColor line = ui::toQColor(ui::Color::white(0.08));
    for (const ui::Rect r : {frames_.divider, frames_.divider1, frames_.divider2})
        p.fillRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), line);
}

// --- pointer ---------------------------------------------------------------------------------------------

void PlayheadsNodeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && rightMouseDown({event->position().x(), event->position().y()})) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PlayheadsNodeView::mouseMoveEvent(QMouseEvent* event) {
    updateMIDILearnHover({event->position().x(), event->position().y()});
    QWidget::mouseMoveEvent(event);
}

bool PlayheadsNodeView::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || didInvalidate_) return QWidget::eventFilter(watched, event);
    // Events carry positions local to the child, while the hit tests work in view coordinates.
    const auto viewPoint = [&](QPointF local) {
        const QPointF p = widget->mapTo(this, local);
        return ui::Point{p.x(), p.y()};
    };
    if (event->type() == QEvent::MouseMove) {
        updateMIDILearnHover(viewPoint(static_cast<QMouseEvent*>(event)->position()));
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && rightMouseDown(viewPoint(mouse->position()))) return true;
    } else if (event->type() == QEvent::ContextMenu) {
        // The field's own menu gives way to the decoration's.
        auto* menu = static_cast<QContextMenuEvent*>(event);
        if (midiLearnDecoratorAt(viewPoint(menu->pos()))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- MIDI learn ----------------------------------------------------------------------------------------------

void PlayheadsNodeView::discardMIDILearnDecorators() {
    // Each layer leaves the overlay before its decorator is dropped, so no dot stays drawn without
    // an entry here.
    for (auto& [key, decorator] : decorators_) decorator->containerLayer()->removeFromSuperlayer();
    decorators_.clear();
}

// Needs a node id, since each decorator names the node. Replaces the whole set, as the selected
// slot is part of seven of the port names.
void PlayheadsNodeView::rebuildMIDILearnDecorators() {
    if (!nodeID_) return;
    midiLearnSelectionKey_ = selectedPlayheadIdx_;
    discardMIDILearnDecorators();
    const UUID node = *nodeID_;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<EngineThread> engine = engine_;
    // Captures only copies and weak pointers, so a menu action that outlives the view or the
    // engine returns without touching either.
    const auto clearer = [alive, engine, node](std::string port) {
        return [alive, engine, node, port] {
            const auto e = engine.lock();
            if (!alive.lock() || !e) return;
            postEngineCommand(EngineCommand(EngineCommand::ClearMIDILearnLiveValue{node, port}), e);
        };
    };
    // key finds the control and stays the same for any selection; port names the parameter and
    // carries the slot. With slot 2 selected, key "selected.pitch" has port "ph.2.pitch".
    const auto add = [&](std::string key, std::string port, std::string name, MIDILearnRange range,
                         MIDILearnTriggerMode mode, MIDILearnDotPlacement placement, bool clears) {
        MIDILearnDescriptor d;
        d.nodeID = node;
        d.portID = port;
        d.displayName = std::move(name);
        d.range = range;
        d.defaultTriggerMode = mode;
        d.placement = placement;
        if (clears) d.clearLiveValue = clearer(port);
        auto decorator = MIDILearnDecorator::make(std::move(d));
        overlay_->rootLayer().addSublayer(decorator->containerLayer());
        decorators_[std::move(key)] = std::move(decorator);
    };
    using M = MIDILearnTriggerMode;
    using P = MIDILearnDotPlacement;
    // All four slots get one, even those that syncUI hides.
    for (int n = 0; n < 4; ++n) {
        const std::string port = "ph." + std::to_string(n) + ".enabled";
        add(port, port, std::to_string(n + 1), {0, 1}, M::toggle, P::checkbox, true);
    }
    add("play", "play", "Play", {0, 1}, M::momentary, P::button, false);
    add("globalTranspose", "globalTranspose", "Transpose", {-24, 24}, M::continuous, P::stepper, true);
    const std::int64_t s = selectedPlayheadIdx_;
    add("selected.direction", phSlotPort(s, "direction"), "Dir", {0, 3}, M::continuous, P::picker, true);
    add("selected.speedIndex", phSlotPort(s, "speedIndex"), "Spd", {0, 11}, M::continuous, P::picker, true);
    add("selected.invert", phSlotPort(s, "invert"), "Inv", {0, 1}, M::toggle, P::checkbox, true);
    add("selected.startStepOffset", phSlotPort(s, "startStepOffset"), "START", {0, 63}, M::continuous, P::knob, true);
    add("selected.octave", phSlotPort(s, "octave"), "OCT", {-3, 3}, M::continuous, P::knob, true);
    add("selected.pitch", phSlotPort(s, "pitch"), "PITCH", {-12, 12}, M::continuous, P::knob, true);
    add("selected.velocity", phSlotPort(s, "velocity"), "VEL", {-64, 63}, M::continuous, P::knob, true);
    // New decorators have no position or hover yet, and the highlight depends on the slot, so all
    // three are brought up to date here.
    layoutMIDILearnDecorators();
    clearMIDILearnHover();
    applyValuePortHighlight();
}

// Turns a decorator's key back into its control. The keys must match those used in
// rebuildMIDILearnDecorators; an unknown one gives null and is then skipped by layout and hover.
QWidget* PlayheadsNodeView::controlForKey(const std::string& key) const {
    if (key == "play") return playButton_;
    if (key == "globalTranspose") return transposeStepper_;
    for (int n = 0; n < 4; ++n)
        if (key == "ph." + std::to_string(n) + ".enabled") return selectorToggles_[static_cast<std::size_t>(n)];
    if (key == "selected.direction") return directionPopup_;
    if (key == "selected.speedIndex") return speedPopup_;
    if (key == "selected.invert") return invertToggle_;
    if (key == "selected.startStepOffset") return startKnob_;
    if (key == "selected.octave") return octaveKnob_;
    if (key == "selected.pitch") return pitchKnob_;
    if (key == "selected.velocity") return velocityKnob_;
    return nullptr;
}

void PlayheadsNodeView::layoutMIDILearnDecorators() {
    for (auto& [key, decorator] : decorators_) {
        ui::Rect anchor;
        if (key == "globalTranspose") {
            // The dot sits at the plus button, not at the pill's edge.
            const QWidget* plus = transposeStepper_->stepper()->plusButton();
            // The plus button sits inside the pill, so its own geometry is not in view coordinates
            // and has to be mapped.
            const QPoint origin = plus->mapTo(this, QPoint(0, 0));
            anchor = {{static_cast<double>(origin.x()), static_cast<double>(origin.y())},
                      {static_cast<double>(plus->width()), static_cast<double>(plus->height())}};
        } else if (const QWidget* control = controlForKey(key)) {
            anchor = phFrameOf(*control);
        } else {
            continue;
        }
        decorator->layout(anchor);
    }
}

// Sets hover on or off for the whole set at each move, so the control just left goes out as the
// next lights. The full control frame counts, for the transpose pill too, though its dot sits at
// the plus button.
void PlayheadsNodeView::updateMIDILearnHover(ui::Point p) {
    for (auto& [key, decorator] : decorators_)
        if (const QWidget* control = controlForKey(key)) decorator->setHovered(phFrameOf(*control).contains(p));
}

void PlayheadsNodeView::clearMIDILearnHover() {
    for (auto& [key, decorator] : decorators_) decorator->setHovered(false);
}

// Tests the frames in a fixed order and stops at the first hit, then looks the key up. The result
// is null between controls and over the channel menu, which has no decorator, and also while the
// decorators are not built yet or are already discarded.
std::shared_ptr<MIDILearnDecorator> PlayheadsNodeView::midiLearnDecoratorAt(ui::Point p) const {
    std::optional<std::string> key;
    if (phFrameOf(*playButton_).contains(p)) {
        key = "play";
    } else if (phFrameOf(*transposeStepper_).contains(p)) {
        key = "globalTranspose";
    } else {
        // Hidden slots count too: their frames stay where they were laid out.
        for (int n = 0; n < 4 && !key; ++n)
            if (phFrameOf(*selectorToggles_[static_cast<std::size_t>(n)]).contains(p))
                key = "ph." + std::to_string(n) + ".enabled";
        const std::pair<QWidget*, const char*> rest[] = {
            {directionPopup_, "selected.direction"}, {speedPopup_, "selected.speedIndex"},
            {invertToggle_, "selected.invert"},      {startKnob_, "selected.startStepOffset"},
            {octaveKnob_, "selected.octave"},        {pitchKnob_, "selected.pitch"},
            {velocityKnob_, "selected.velocity"},
        };
        for (const auto& [control, name] : rest) {
            if (key) break;
            if (phFrameOf(*control).contains(p)) key = name;
        }
    }
    if (!key) return nullptr;
    const auto it = decorators_.find(*key);
    return it == decorators_.end() ? nullptr : it->second;
}

// Tells the caller whether a menu was opened. False lets the press go on to its usual handling,
// which is the case without a decorator or when it has no menu to offer.
bool PlayheadsNodeView::rightMouseDown(ui::Point p) {
    const auto decorator = midiLearnDecoratorAt(p);
    if (!decorator) return false;
    const auto menu = decorator->makeMenu();
    if (!menu) return false;
    const QPoint at = mapToGlobal(QPoint(static_cast<int>(p.x), static_cast<int>(p.y)));
    menus().popUp(menu, at.x(), at.y());
    return true;
}

void PlayheadsNodeView::setHoveredValuePortID(std::optional<std::string> portID) {
    // Kept, so that the highlight can be worked out again when another slot is selected.
    hoveredValuePortID_ = std::move(portID);
    applyValuePortHighlight();
}

void PlayheadsNodeView::applyValuePortHighlight() {
    // "ph.1.pitch" lights the pitch knob only while slot 1 is selected, but "ph.1.enabled" lights
    // the button labelled 2 whatever the selection. Each call sets lit and unlit targets alike, so
    // the former highlight goes out.
    const auto lit = [this](const std::string& port) { return hoveredValuePortID_ && *hoveredValuePortID_ == port; };
    const std::int64_t s = selectedPlayheadIdx_;
    transposeStepper_->setValuePortLit(lit("globalTranspose"));
    for (std::size_t n = 0; n < selectorButtons_.size(); ++n) {
        if (lit("ph." + std::to_string(n) + ".enabled"))
            selectorButtons_[n]->setBorder(1, ui::Theme::systemBlue().withAlpha(0.55));
        else
            selectorButtons_[n]->setBorder(0, ui::Color::clear());
    }
    directionPopup_->setValuePortLit(lit(phSlotPort(s, "direction")));
    speedPopup_->setValuePortLit(lit(phSlotPort(s, "speedIndex")));
    invertToggle_->setValuePortLit(lit(phSlotPort(s, "invert")));
    startKnob_->setValuePortLit(lit(phSlotPort(s, "startStepOffset")));
    octaveKnob_->setValuePortLit(lit(phSlotPort(s, "octave")));
    pitchKnob_->setValuePortLit(lit(phSlotPort(s, "pitch")));
    velocityKnob_->setValuePortLit(lit(phSlotPort(s, "velocity")));
}

// --- teardown -------------------------------------------------------------------------------------------------

void PlayheadsNodeView::invalidateLiveResources() {
    // Both the panel's close and the destructor come here; the work is done once.
    if (didInvalidate_) return;
    // Set before the timer is cancelled, because syncUI reads it and would otherwise start the
    // timer again.
    didInvalidate_ = true;
    followTimer_.cancel();
    roll_->invalidateLiveResources();
    discardMIDILearnDecorators();
    hoveredValuePortID_.reset();
    midiLearnSelectionKey_.reset();
    previewDraft_.reset();
}

}  // namespace qv
