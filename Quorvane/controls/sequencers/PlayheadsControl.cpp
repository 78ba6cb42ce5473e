// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include "Quorvane/controls/sequencers/PlayheadsControl.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/sequencers/PlayheadColors.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

using namespace pianoroll;
namespace phpanel = playheads;

namespace {

// The index is zero-based and the suffix brings its own dot, so row 2 with ".octave" gives
// "ph.2.octave". These strings both register the MIDI learn ports and look up their live values,
// so the two uses must build them the same way.
std::string playheadPort(int index, const char* suffix) {
    return "ph." + std::to_string(index) + suffix;
}

// The stepper works in whole beats, while the configuration holds a double. A tempo that cannot be
// converted shows as 120.
std::int64_t roundedBPM(double bpm) {
    return safe::roundToInt(bpm).value_or(120);
}

// Brings a stored value into the picker's range, so a configuration with an odd value still
// selects an entry: with 4 options, 9 becomes 3 and -1 becomes 0. An empty list gives 0, and the
// early test keeps the unsigned size from wrapping below zero.
int pickerIndex(std::int64_t value, std::size_t options) {
    const std::int64_t last = options == 0 ? 0 : static_cast<std::int64_t>(options) - 1;
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, last));
}

// The reverse of childPoint: it takes a child's own coordinates back to the panel's.
ui::Point offsetPoint(ui::Point p, ui::Rect frame) {
    return {p.x + frame.minX(), p.y + frame.minY()};
}
ui::Rect offsetRect(ui::Rect r, ui::Rect frame) {
    return {offsetPoint(r.origin, frame), r.size};
}

}  // namespace

// --- button chrome ------------------------------------------------------------------

PlayheadsButtonChrome::PlayheadsButtonChrome(std::string t, ui::Color a, std::optional<std::string> symbol)
    : title(std::move(t)),
      accent(a),
      backgroundLayer(controls::makeLayer("playheads-button")),
      textLayer(controls::makeTextLayer("playheads-button-title", 11, ui::FontWeight::semibold, ui::Color::white())),
      symbolLayer(controls::makeLayer("playheads-button-symbol")),
      symbolName(std::move(symbol)) {
    // The layers are only created here; build() adds them to the panel. The title is kept as a
    // member because updateLook blanks the text layer for symbol buttons and writes the title
    // again for the others.
    textLayer->setAlignment(ui::TextAlignment::center);
    textLayer->setTruncation(ui::Truncation::none);
    textLayer->setString(title);
}

// Keeps the frame as well as applying it, since the press, hover, menu and accessibility code test
// or report this stored rectangle and not the layer's.
void PlayheadsButtonChrome::setFrame(ui::Rect r) {
    frame = r;
    backgroundLayer->setFrame(r);
    textLayer->setFrame({{r.minX() + 4, r.minY() + (r.size.height - 14) / 2}, {r.size.width - 8, 14}});
    // The 7-point margins would give a negative size on a button under 14 points, so both sides
    // stop at 1.
    symbolLayer->setFrame(
        {{r.minX() + 7, r.minY() + 7}, {std::max(1.0, r.size.width - 14), std::max(1.0, r.size.height - 14)}});
}

void PlayheadsButtonChrome::setHidden(bool hidden) {
    backgroundLayer->setHidden(hidden);
    textLayer->setHidden(hidden);
    // Hiding covers the symbol too, but showing leaves it as it is: whether a button shows its
    // symbol or its title is for the look update to decide.
    if (hidden) symbolLayer->setHidden(true);
}

// A press takes priority over the active state. Background, border and content are set on each
// call, so nothing from an earlier state stays behind.
void PlayheadsButtonChrome::updateLook(bool active) {
    ui::Color background = ui::Color::white(0.06), border = ui::Color::white(0.12), content = accent;
    if (isPressed) {
        background = accent.withAlpha(0.42);
        border = accent.withAlpha(0.78);
        content = ui::Color::white();
    } else if (active) {
        background = accent.withAlpha(0.24);
        border = accent.withAlpha(0.45);
    }
    backgroundLayer->setBackgroundColor(background);
    backgroundLayer->setBorderColor(border);
    backgroundLayer->setBorderWidth(0.5);
    backgroundLayer->setCornerRadius(5);
    if (symbolName) {
        textLayer->setString("");
        textLayer->setHidden(true);
        symbolLayer->setHidden(false);
        // An unknown symbol shows nothing rather than the title.
        if (ui::Symbols::isAvailable(*symbolName))
            symbolLayer->setSymbolContents(ui::Layer::SymbolContents{*symbolName, content});
        else
            symbolLayer->setSymbolContents(std::nullopt);
    } else {
        textLayer->setString(title);
        textLayer->setForegroundColor(content);
        symbolLayer->setHidden(true);
    }
}

// --- tables -------------------------------------------------------------------------

const std::vector<std::string>& PlayheadsControl::directionLabels() {
    // The position in this list is the value stored in a playhead's direction, so reordering the
    // labels would change what existing configurations show.
    static const std::vector<std::string> labels{"→", "←", "↔→", "↔←"};
    return labels;
}

const std::vector<std::string>& PlayheadsControl::speedLabels() {
    // Built once from the processor's presets, in their order, so that the picker's index can be
    // stored directly as speedIndex.
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> l;
        for (const auto& preset : PlayheadsProcessor::speedPresets()) l.emplace_back(preset.label);
        return l;
    }();
    return labels;
}

const std::vector<std::string>& PlayheadsControl::channelLabels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> l;
        // Labels run from 1 to 16 but the stored channel is the zero-based index: picking "10"
        // stores 9.
        for (int i = 1; i <= 16; ++i) l.push_back(std::to_string(i));
        return l;
    }();
    return labels;
}

// --- construction -------------------------------------------------------------------

std::shared_ptr<PlayheadsControl> PlayheadsControl::make(std::shared_ptr<PlayheadsProcessor> processor,
                                                         const UUID& nodeID,
                                                         const std::shared_ptr<EngineThread>& engine) {
    // Construction takes two steps because build() needs weak_from_this(), which yields nothing
    // until a shared_ptr owns the object. A control made without build() has no child controls.
    auto control = std::make_shared<PlayheadsControl>(std::move(processor), nodeID, engine);
    control->build();
    return control;
}

// Creates only the layers that need no configuration. The engine is held weakly, so the panel does
// not keep it alive; post() and the edits lock it each time.
PlayheadsControl::PlayheadsControl(std::shared_ptr<PlayheadsProcessor> processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("PlayheadsControl")),
      processor_(std::move(processor)),
      nodeID_(nodeID),
      engine_(engine),
      dividerLayer_(controls::makeLayer("playheads-divider")),
      topDivider1Layer_(controls::makeLayer("playheads-top-divider-1")),
      topDivider2Layer_(controls::makeLayer("playheads-top-divider-2")),
      rollLayer_(PlayheadsRollLayer::make()) {}

// Both timers hold only weak references to the control, so they never delay this destructor, but
// they would go on firing for nothing if they were not cancelled.
PlayheadsControl::~PlayheadsControl() {
    stopAnimationTimer();
    followTimer_.cancel();
}

// Creates the child controls, their layers and ports, then shows the current configuration and
// starts the follow timer. User changes take two routes: panel-wide values go out as their own
// engine commands, and per-playhead values go through a configuration edit of the selected row.
void PlayheadsControl::build() {
    // A second call does nothing. Without a processor built_ stays false, and the methods that
    // touch the children check it or loop over lists that are still empty.
    if (built_ || !processor_) return;
    built_ = true;
    std::weak_ptr<PlayheadsControl> weak = weak_from_this();
    const PlayheadsProcessorConfig c = processor_->configuration();

    // Each command handler posts through the control, so it does nothing
    // once the control is gone.
    const auto posting = [weak](auto makeCommand) {
        // Returns a generic callback, so one helper serves both the steppers' integers and the
        // toggle's bool. The node id is read when the callback runs.
        return [weak, makeCommand](auto value) {
            if (auto self = weak.lock()) self->post(EngineCommand(makeCommand(self->nodeID_, value)));
        };
    };
    transposeStepper_ = StepperControl::make("Tr", {-24, 24}, c.globalTranspose, 1, "", true,
                                             posting([](const UUID& id, std::int64_t v) {
                                                 return EngineCommand::SetPlayheadsGlobalTranspose{id, v};
                                             }));
    barsStepper_ = StepperControl::make("Bars", {1, 8}, c.sequence.lengthBars, 1, "", false,
                                        posting([](const UUID& id, std::int64_t v) {
                                            return EngineCommand::SetPlayheadsLengthBars{id, v};
                                        }));
    bpmStepper_ = StepperControl::make("BPM", {20, 300}, roundedBPM(c.bpm), 1, "", false,
                                       posting([](const UUID& id, std::int64_t v) {
                                           return EngineCommand::SetPlayheadsBPM{id, static_cast<double>(v)};
                                       }));
    // "Ext" ticked is the incoming clock.
    extClockToggle_ = ToggleControl::make("Ext", !c.useInternalClock, posting([](const UUID& id, bool ticked) {
                                              return EngineCommand::SetPlayheadsUseInternalClock{id, !ticked};
                                          }));
    forwardClockToggle_ = ToggleControl::make("FW Clk", c.forwardClock, nullptr);
    forwardInToggle_ = ToggleControl::make("FW MIDI", c.forwardIn, nullptr);

    const auto editing = [weak](auto apply) {
        // The row is looked up when the value changes, not when the control is made. That is how
        // one set of pickers, knobs and the invert toggle can serve whichever playhead is
        // selected.
        return [weak, apply](auto value) {
            if (auto self = weak.lock()) self->editSelectedPlayhead([&](PlayheadConfigData& e) { apply(e, value); });
        };
    };
    invertToggle_ = ToggleControl::make("Inv", false, editing([](PlayheadConfigData& e, bool v) { e.invert = v; }));
    directionPicker_ = PickerControl::make("Dir", directionLabels(), 0,
                                           editing([](PlayheadConfigData& e, int i) { e.direction = i; }));
    speedPicker_ =
        PickerControl::make("Spd", speedLabels(), 0, editing([](PlayheadConfigData& e, int i) { e.speedIndex = i; }));
    channelPicker_ = PickerControl::make(
        "Ch", channelLabels(), 0, editing([](PlayheadConfigData& e, int i) { e.midiChannel = edit::indexToUInt8(i); }));
    const auto knobEdit = [weak](std::int64_t PlayheadConfigData::*field) {
        // The member pointer picks the field, so the four knobs share one handler. A knob value
        // that has no field value is dropped and leaves the configuration untouched.
        return [weak, field](double value) {
            auto self = weak.lock();
            if (!self) return;
            const auto v = phpanel::knobFieldValue(value);
            if (!v) return;
            self->editSelectedPlayhead([&](PlayheadConfigData& e) { e.*field = *v; });
        };
    };
    const auto knob = [&](const char* label, MIDILearnRange range, ui::Color accent,
                          std::int64_t PlayheadConfigData::*field) {
        auto k = ArcKnobControl::make(label, range, 0, 1, 0, 72, accent, knobEdit(field));
        k->setShowsValueOnHover(true);
        return k;
    };
    // START reaches 63, the last zero-based step of a four-bar pattern at 16 steps a bar. The
    // start values given to the knobs are placeholders until the refresh at the end of build().
    startKnob_ = knob("START", {0, 63}, ui::Theme::systemGreen(), &PlayheadConfigData::startStepOffset);
    octaveKnob_ = knob("OCT", {-3, 3}, ui::Theme::systemOrange(), &PlayheadConfigData::octave);
    pitchKnob_ = knob("PITCH", {-12, 12}, ui::Theme::systemTeal(), &PlayheadConfigData::pitch);
    velocityKnob_ = knob("VEL", {-64, 63}, ui::Theme::systemRed(), &PlayheadConfigData::velocity);

    for (const auto& divider : {dividerLayer_, topDivider1Layer_, topDivider2Layer_}) {
        divider->setBackgroundColor(ui::Color::white(0.08));
        layer_->addSublayer(divider);
    }
    layer_->addSublayer(rollLayer_);

    // Order matters: index 0 is play and index 1 is clear in layout, refresh, hit testing, the
    // MIDI learn dot and the accessibility items.
    transportButtons_.emplace_back("PLAY", ui::Theme::systemGreen(), "play.fill");
    transportButtons_.emplace_back("CLEAR", ui::Theme::systemRed(), "trash");
    const auto& colors = playheadColors();
    // The titles count from 1 and the indices from 0. The colour table has four entries and is
    // indexed without a check, so kRows must not grow past it.
    for (int k = 0; k < phpanel::kRows; ++k)
        selectorButtons_.emplace_back(std::to_string(k + 1), colors[static_cast<std::size_t>(k)], std::nullopt);
    for (auto* buttons : {&transportButtons_, &selectorButtons_}) {
        for (const auto& b : *buttons) {
            layer_->addSublayer(b.backgroundLayer);
            layer_->addSublayer(b.textLayer);
            layer_->addSublayer(b.symbolLayer);
        }
    }
    for (int k = 0; k < phpanel::kRows; ++k) {
        // Each of these toggles keeps its own row k, unlike the controls above that follow the
        // selection. The refresh is called here because setPlayheadEnabled only posts the edit,
        // and the selector's shade depends on the enabled state.
        enabledToggles_.push_back(ToggleControl::make("", true, [weak, k](bool on) {
            if (auto self = weak.lock()) {
                self->setPlayheadEnabled(k, on);
                self->refreshFromProcessor();
            }
        }));
    }
    // Membership in this list is what gives a control its layer in the panel, pointer events,
    // menus, accessibility items, port highlighting and teardown. Presses are offered from front
    // to back, menus from back to front.
    childControls_ = {transposeStepper_, barsStepper_,  bpmStepper_, extClockToggle_, directionPicker_, speedPicker_,
                      channelPicker_,    invertToggle_, startKnob_,  octaveKnob_,     pitchKnob_,       velocityKnob_};
    childControls_.insert(childControls_.end(), enabledToggles_.begin(), enabledToggles_.end());
    for (const auto& child : childControls_) layer_->addSublayer(child->layer());

    configureMIDILearnPorts();
    refreshFromProcessor();
    updateAnimationTimer();
    // Only a weak reference to the snapshot is kept. It serves as a mark of what has been shown
    // and does not keep an old configuration in memory.
    shownConfig_ = std::shared_ptr<const void>(processor_->configSnapshot());
    // Picks up configuration changes that did not come from this panel. It compares snapshots by
    // identity, not content, so an unchanged pointer costs almost nothing. If the shown snapshot
    // has been freed, the lock gives null, which differs from a current one and leads to a
    // refresh.
    followTimer_ = nodeControlScheduler().repeating(kFollowInterval, [weak] {
        const auto self = weak.lock();
        // Never under the pointer: a gesture in progress shows its own draft.
        if (!self || !self->processor_ || !self->activeChild_.expired() || self->previewSequenceDraft_) return;
        const std::shared_ptr<const void> config = self->processor_->configSnapshot();
        if (self->shownConfig_.lock() == config) return;
        self->shownConfig_ = config;
        self->refreshFromProcessor();
        self->syncRollLayer();
    });
}

double PlayheadsControl::height() const {
    return std::max(phpanel::kMinimumHeight, bodyHeight_);
}

// Sets the panel's own frame even before build(), then places the children. It refreshes first, so
// row visibility and the selection match the configuration by the time frames are assigned.
void PlayheadsControl::layout(double y, double width) {
    const phpanel::PanelLayout l = phpanel::panelLayout(width, bodyHeight_);
    layer_->setFrame(controls::rect(0, y, width, l.height));
    refreshFromProcessor();
    if (!built_) return;
    transportButtons_[0].setFrame(l.play);
    transportButtons_[1].setFrame(l.clear);
    const auto place = [](NodeControl& child, ui::Rect frame, double layoutY) {
        // A child's layout takes only a vertical position and a width, so the horizontal position
        // is written to its layer afterwards. Doing it in the other order would let the child's
        // layout overwrite it.
        child.layout(layoutY, frame.size.width);
        auto f = child.layer()->frame();
        f.origin.x = frame.minX();
        child.layer()->setFrame(f);
    };
    place(*bpmStepper_, l.bpm, 8);
    place(*barsStepper_, l.bars, 8);
    place(*transposeStepper_, l.transpose, 8);
    topDivider1Layer_->setFrame(l.topDivider1);
    topDivider2Layer_->setFrame(l.topDivider2);
    place(*extClockToggle_, l.extClock, 11);
    rollLayer_->setFrame(l.roll);
    dividerLayer_->setFrame(l.divider);
    for (std::size_t k = 0; k < phpanel::kRows; ++k) {
        selectorButtons_[k].setFrame(l.selectors[k]);
        place(*enabledToggles_[k], l.enabled[k], l.enabled[k].minY());
    }
    place(*directionPicker_, l.direction, l.direction.minY());
    place(*speedPicker_, l.speed, l.speed.minY());
    place(*channelPicker_, l.channel, l.channel.minY());
    place(*invertToggle_, l.invert, l.invert.minY());
    const std::array<ArcKnobControl*, 4> knobs{startKnob_.get(), octaveKnob_.get(), pitchKnob_.get(),
                                               velocityKnob_.get()};
    for (std::size_t i = 0; i < knobs.size(); ++i) place(*knobs[i], l.knobs[i], l.knobs[i].minY());
    // The dot belongs to a plain button and not to a child control, so it has to be moved by hand.
    // It is absent before the ports are configured and after teardown.
    if (const auto it = midiLearnDecorators_.find("play"); it != midiLearnDecorators_.end())
        it->second->layout(transportButtons_[0].backgroundLayer->frame());
    // The refresh at the top ran before the roll had its new frame, so its state is sent again.
    syncRollLayer();
}

// --- refresh ------------------------------------------------------------------------

bool PlayheadsControl::transportRunning() const {
    return processor_ && processor_->isPlaying();
}

PlayheadsSequenceData PlayheadsControl::liveSequence() const {
    // Without a processor the roll still needs a length to compute steps from, so it gets an empty
    // pattern of four bars.
    return processor_ ? processor_->liveSequence() : PlayheadsSequenceData{{}, 4};
}

// Brings every child control, button and the roll in line with the processor. Callers use it after
// each edit, so it must be cheap to repeat and must not post anything itself.
void PlayheadsControl::refreshFromProcessor() {
    if (!built_) return;
    const PlayheadsProcessorConfig c = processor_->configuration();
    // The count and the list can disagree, so the smaller one wins: a count of 4 with 2 entries
    // shows 2 rows. This is also what makes the indexing in the row loop valid.
    const std::int64_t visible =
        std::max<std::int64_t>(0, std::min(c.playheadCount, static_cast<std::int64_t>(c.playheadConfigs.size())));
    // A selection that no longer exists moves to the last visible row, for example from 3 to 1
    // when two rows are left. With none visible it becomes 0, and the size check further down then
    // skips the per-playhead controls.
    selectedPlayheadIdx_ =
        static_cast<int>(std::clamp<std::int64_t>(selectedPlayheadIdx_, 0, std::max<std::int64_t>(visible - 1, 0)));

    // The stored value goes in first and the live MIDI learn value after it. Here and below the
    // pair keeps this order, so the live value is applied to the current base value.
    transposeStepper_->setValue(c.globalTranspose);
    transposeStepper_->applyMIDILearnLiveValue(processor_->liveValue("globalTranspose"));
    barsStepper_->setValue(c.sequence.lengthBars);
    bpmStepper_->setValue(roundedBPM(c.bpm));
    extClockToggle_->setOn(!c.useInternalClock);
    forwardClockToggle_->setOn(c.forwardClock);
    forwardClockToggle_->applyMIDILearnLiveValue(processor_->liveValue("forwardClock"));
    forwardInToggle_->setOn(c.forwardIn);
    forwardInToggle_->applyMIDILearnLiveValue(processor_->liveValue("forwardIn"));

    for (int k = 0; k < phpanel::kRows; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        const bool shown = k < visible;
        enabledToggles_[uk]->layer()->setHidden(!shown);
        selectorButtons_[uk].setHidden(!shown);
        if (!shown) continue;
        const bool enabled = c.playheadConfigs[uk].enabled;
        enabledToggles_[uk]->setOn(enabled);
        enabledToggles_[uk]->applyMIDILearnLiveValue(processor_->liveValue(playheadPort(k, ".enabled")));
        updateSelectorButtonLook(k, k == selectedPlayheadIdx_, enabled);
    }

    // With no playheads the pickers and knobs simply keep what they last showed.
    const auto n = static_cast<std::size_t>(selectedPlayheadIdx_);
    if (n < c.playheadConfigs.size()) {
        const PlayheadConfigData& e = c.playheadConfigs[n];
        const auto live = [&](const char* suffix) {
            return processor_->liveValue(playheadPort(selectedPlayheadIdx_, suffix));
        };
        // The selected index goes in together with the options, so the picker is never left with
        // an index from another row.
        directionPicker_->setOptions(directionLabels(), pickerIndex(e.direction, directionLabels().size()));
        directionPicker_->applyMIDILearnLiveValue(live(".direction"));
        speedPicker_->setOptions(speedLabels(), pickerIndex(e.speedIndex, speedLabels().size()));
        speedPicker_->applyMIDILearnLiveValue(live(".speedIndex"));
        channelPicker_->setOptions(channelLabels(), pickerIndex(e.midiChannel, channelLabels().size()));
        invertToggle_->setOn(e.invert);
        invertToggle_->applyMIDILearnLiveValue(live(".invert"));
        const std::array<std::pair<ArcKnobControl*, std::pair<std::int64_t, const char*>>, 4> knobs{{
            {startKnob_.get(), {e.startStepOffset, ".startStepOffset"}},
            {octaveKnob_.get(), {e.octave, ".octave"}},
            {pitchKnob_.get(), {e.pitch, ".pitch"}},
            {velocityKnob_.get(), {e.velocity, ".velocity"}},
        }};
        for (const auto& [knob, field] : knobs) {
            knob->setValue(static_cast<double>(field.first));
            knob->applyMIDILearnLiveValue(live(field.second));
        }
    }

    const bool running = transportRunning();
    transportButtons_[0].updateLook(running);
    transportButtons_[1].updateLook(false);
    // The tempo can only be set here while the internal clock runs the pattern; with "Ext" ticked
    // the stepper is disabled.
    bpmStepper_->setEnabled(c.useInternalClock);
    bpmStepper_->applyEnabledState();
    // This replaces the repaint timer on each refresh, so it starts or stops as soon as a refresh
    // sees the transport change.
    updateAnimationTimer();
    syncRollLayer();
}

// Selector buttons have shades of their own and do not use updateLook. Pressed beats selected, and
// selected beats plain: an enabled row goes 0.15, 0.8, 0.95. A disabled row uses 0.3 for both
// selected and pressed, so there the press itself adds only the white text of an unselected row.
void PlayheadsControl::updateSelectorButtonLook(int row, bool selected, bool enabled) {
    PlayheadsButtonChrome& b = selectorButtons_[static_cast<std::size_t>(row)];
    const ui::Color c = b.accent;
    double background = enabled ? 0.15 : 0.05;
    if (b.isPressed)
        background = enabled ? 0.95 : 0.3;
    else if (selected)
        background = enabled ? 0.8 : 0.3;
    b.backgroundLayer->setBackgroundColor(c.withAlpha(background));
    b.backgroundLayer->setBorderColor(c.withAlpha(selected ? 0.8 : 0.25));
    b.backgroundLayer->setBorderWidth(0.5);
    b.backgroundLayer->setCornerRadius(3);
    b.textLayer->setString(b.title);
    b.textLayer->setForegroundColor(b.isPressed || selected ? ui::Color::white() : c.withAlpha(enabled ? 1.0 : 0.4));
    b.symbolLayer->setHidden(true);
}

// Sends the roll a complete state each time instead of single changes, so nothing in it can be
// left over from an earlier call. It reads the processor's effective configuration, while
// refreshFromProcessor reads the plain one and applies live values separately.
void PlayheadsControl::syncRollLayer() {
    PlayheadsRollLayer::State s;
    if (processor_) {
        s.sequence = processor_->liveSequence();
        const PlayheadsProcessorConfig effective = processor_->effectiveConfig();
        s.playheadCount = effective.playheadCount;
        for (const auto& e : effective.playheadConfigs) s.playheadEnabled.push_back(e.enabled);
        // A playhead without a position is sent as 0 and not left out, because entries are matched
        // to playheads by index.
        for (const auto& position : processor_->playheadPositions())
            s.playheadPositions.push_back(position.value_or(0));
        s.isPlaying = processor_->isPlaying();
    }
    s.selectedIDs = selectedNoteIDs_;
    s.pitchOffset = pianoRollPitchOffset_;
    s.mouseMode = mouseMode_;
    s.velocityTooltip = velocityTooltip_;
    rollLayer_->setState(std::move(s));
}

void PlayheadsControl::stopAnimationTimer() {
    if (animationTimer_) animationTimer_->cancel();
    animationTimer_.reset();
}

// Replaces the timer instead of keeping a running one, so there is never more than one. It
// repaints only the roll, and only while the transport runs; a stopped panel has no repaint timer.
void PlayheadsControl::updateAnimationTimer() {
    stopAnimationTimer();
    if (!transportRunning()) return;
    std::weak_ptr<PlayheadsControl> weak = weak_from_this();
    animationTimer_ = nodeControlScheduler().repeating(kRepaintInterval, [weak] {
        if (auto self = weak.lock()) self->syncRollLayer();
    });
}

// --- commands -----------------------------------------------------------------------

void PlayheadsControl::post(const EngineCommand& command) const {
    // With the engine gone the command is dropped without notice. The callers then refresh as
    // usual and show the unchanged state.
    if (const auto engine = engine_.lock()) postEngineCommand(command, engine);
}

void PlayheadsControl::togglePlayback() {
    // The command carries the wanted state and not a request to flip, so the same command arriving
    // twice has no further effect.
    post(EngineCommand(EngineCommand::SetPlayheadsTransportRunning{nodeID_, !transportRunning()}));
    refreshFromProcessor();
}

void PlayheadsControl::clearSequence() {
    // The draft goes first: if a drag were still open, its release would otherwise commit the
    // draft and bring the cleared notes back.
    previewSequenceDraft_.reset();
    post(EngineCommand(EngineCommand::ClearPlayheadsSequence{nodeID_}));
    selectedPlayheadIdx_ = 0;
    selectedNoteIDs_.clear();
    refreshFromProcessor();
}

// At most one button is pressed at a time. The old one is released before the new one is marked,
// and the refresh repaints both. An unchanged button returns early and saves that refresh.
void PlayheadsControl::setPressedButton(std::optional<PlayheadsPressedButton> button) {
    if (button == pressedButton_) return;
    const auto chrome = [this](const std::optional<PlayheadsPressedButton>& b) -> PlayheadsButtonChrome* {
        if (!b) return nullptr;
        auto& list = b->kind == PlayheadsPressedButton::Kind::transport ? transportButtons_ : selectorButtons_;
        // An index outside the list gives no button, so a bad value changes no look instead of
        // reading past the end.
        if (b->index < 0 || static_cast<std::size_t>(b->index) >= list.size()) return nullptr;
        return &list[static_cast<std::size_t>(b->index)];
    };
    if (auto* old = chrome(pressedButton_)) old->isPressed = false;
    pressedButton_ = button;
    if (auto* now = chrome(pressedButton_)) now->isPressed = true;
    refreshFromProcessor();
}

void PlayheadsControl::setPressed(bool pressed) {
    // Only a release is handled. A press needs a position to tell which button is meant, and
    // mouseDownWithClickCount sets that.
    if (!pressed) setPressedButton(std::nullopt);
}

void PlayheadsControl::setPlayheadEnabled(int index, bool enabled) {
    postConfigEdit(
        processor_, engine_.lock(), nodeID_,
        [index, enabled](PlayheadsProcessorConfig& c) {
            // The index is checked against the configuration being edited, which may have fewer
            // rows than the panel showed at the time of the click. If the row is gone, the edit
            // changes nothing.
            if (index >= 0 && static_cast<std::size_t>(index) < c.playheadConfigs.size())
                c.playheadConfigs[static_cast<std::size_t>(index)].enabled = enabled;
        },
        false);
}

void PlayheadsControl::editSelectedPlayhead(const std::function<void(PlayheadConfigData&)>& change) {
    // Takes the row once, so the edit and its bounds check use the same one. The change is
    // captured by reference, which requires postConfigEdit to run the edit before it returns; it
    // must not be stored for later.
    const int index = selectedPlayheadIdx_;
    postConfigEdit(
        processor_, engine_.lock(), nodeID_,
        [index, &change](PlayheadsProcessorConfig& c) {
            if (index >= 0 && static_cast<std::size_t>(index) < c.playheadConfigs.size())
                change(c.playheadConfigs[static_cast<std::size_t>(index)]);
        },
        false);
    refreshFromProcessor();
}

// --- MIDI learn ---------------------------------------------------------------------

MIDILearnDescriptor PlayheadsControl::descriptor(std::string portID, std::string displayName, MIDILearnRange range,
                                                 MIDILearnTriggerMode mode, MIDILearnDotPlacement placement,
                                                 bool clears) const {
    MIDILearnDescriptor d;
    d.nodeID = nodeID_;
    d.portID = std::move(portID);
    d.displayName = std::move(displayName);
    d.range = range;
    d.defaultTriggerMode = mode;
    d.placement = placement;
    if (clears) {
        std::weak_ptr<const PlayheadsControl> weak = weak_from_this();
        // The port is copied from the descriptor because the parameter was moved from a few lines
        // up. The weak reference lets the descriptor outlive the panel: clearing then does
        // nothing.
        d.clearLiveValue = [weak, port = d.portID] {
            if (auto self = weak.lock())
                self->post(EngineCommand(EngineCommand::ClearMIDILearnLiveValue{self->nodeID_, port}));
        };
    }
    return d;
}

// Registers the ports that do not depend on the selection and then, at the end, the ones that do.
// The row toggles belong here because each keeps its own row's port for good.
void PlayheadsControl::configureMIDILearnPorts() {
    using Mode = MIDILearnTriggerMode;
    using Place = MIDILearnDotPlacement;
    transposeStepper_->configureMIDILearn(
        descriptor("globalTranspose", "Tr", {-24, 24}, Mode::continuous, Place::stepper, true));
    forwardClockToggle_->configureMIDILearn(
        descriptor("forwardClock", "FW Clk", {0, 1}, Mode::continuous, Place::checkbox, true));
    forwardInToggle_->configureMIDILearn(
        descriptor("forwardIn", "FW MIDI", {0, 1}, Mode::continuous, Place::checkbox, true));
    for (int k = 0; k < phpanel::kRows; ++k)
        enabledToggles_[static_cast<std::size_t>(k)]->configureMIDILearn(
            descriptor(playheadPort(k, ".enabled"), "", {0, 1}, Mode::toggle, Place::checkbox, true));
    // Play is the one port without a clear action, and it responds to a momentary trigger. As a
    // plain button it has no MIDI learn code of its own, so the panel holds the decorator.
    auto play = MIDILearnDecorator::make(descriptor("play", "Play", {0, 1}, Mode::momentary, Place::button, false));
    layer_->addSublayer(play->containerLayer());
    midiLearnDecorators_["play"] = std::move(play);
    configureSelectedPlayheadMIDILearn();
}

void PlayheadsControl::configureSelectedPlayheadMIDILearn() {
    using Mode = MIDILearnTriggerMode;
    using Place = MIDILearnDotPlacement;
    // These ports carry the row number, so they must be registered again when the user picks
    // another row: moving from row 0 to 2 turns "ph.0.pitch" into "ph.2.pitch". Otherwise a
    // learned controller would be assigned to the row selected before.
    const int n = selectedPlayheadIdx_;
    const auto pickerRange = [](const PickerControl& p) {
        // The range ends at the last index, so four directions give 0 to 3. An empty list is
        // tested first because size() - 1 on an unsigned zero would become a huge number.
        return MIDILearnRange{0, p.options().empty() ? 0.0 : static_cast<double>(p.options().size() - 1)};
    };
    directionPicker_->configureMIDILearn(descriptor(
        playheadPort(n, ".direction"), "Dir", pickerRange(*directionPicker_), Mode::continuous, Place::picker, true));
    speedPicker_->configureMIDILearn(descriptor(playheadPort(n, ".speedIndex"), "Spd", pickerRange(*speedPicker_),
                                                Mode::continuous, Place::picker, true));
    invertToggle_->configureMIDILearn(
        descriptor(playheadPort(n, ".invert"), "Inv", {0, 1}, Mode::toggle, Place::checkbox, true));
    const std::array<std::pair<ArcKnobControl*, const char*>, 4> knobs{{{startKnob_.get(), ".startStepOffset"},
                                                                        {octaveKnob_.get(), ".octave"},
                                                                        {pitchKnob_.get(), ".pitch"},
                                                                        {velocityKnob_.get(), ".velocity"}}};
    for (const auto& [knob, suffix] : knobs)
        knob->configureMIDILearn(
            descriptor(playheadPort(n, suffix), knob->label(), knob->range(), Mode::continuous, Place::knob, true));
    // The port ids have just changed, so a highlight set for the old row may now belong on another
    // control or on none.
    applyHoveredValuePort();
}

void PlayheadsControl::refreshMIDILearnState() {
    // The play button's hover mark is cleared here and comes back with the next hover call.
    for (const auto& [key, decorator] : midiLearnDecorators_) decorator->setHovered(false);
    for (const auto& child : childControls_)
        if (auto* r = dynamic_cast<MIDILearnStateRefreshing*>(child.get())) r->refreshMIDILearnState();
}

void PlayheadsControl::hoveredValuePortDidChange(const std::optional<std::string>& portID) {
    hoveredValuePortID_ = portID;
    applyHoveredValuePort();
}

void PlayheadsControl::applyHoveredValuePort() {
    // Each child that can be highlighted is set on or off, so moving from one port to another also
    // clears the old highlight. With no hovered port they all go off.
    for (const auto& child : childControls_) {
        auto* h = dynamic_cast<ValuePortHighlightable*>(child.get());
        if (!h) continue;
        const auto* learn = dynamic_cast<const MIDILearnControllable*>(child.get());
        const bool on = hoveredValuePortID_ && learn && learn->midiLearnPortID() == hoveredValuePortID_;
        h->setValuePortHighlighted(on);
    }
}

// --- pointer routing ----------------------------------------------------------------

ui::Point PlayheadsControl::rollPoint(ui::Point p) const {
    const ui::Rect f = rollLayer_->frame();
    return {p.x - f.minX(), p.y - f.minY()};
}

ui::Point PlayheadsControl::childPoint(const NodeControl& child, ui::Point p) {
    const ui::Rect f = child.layer()->frame();
    return {p.x - f.minX(), p.y - f.minY()};
}

// Offers the press to the transport buttons, the selectors, the row toggles, the other children
// and the roll, in that order, and returns whether something claimed it. Buttons act on the press
// itself; the release only restores their look. Points arrive in panel coordinates and are shifted
// for each receiver.
bool PlayheadsControl::mouseDownWithClickCount(ui::Point p, ui::Rect, int clickCount) {
    if (!built_) return false;
    if (transportButtons_[0].frame.contains(p)) {
        togglePlayback();
        setPressedButton(PlayheadsPressedButton::transport(0));
        return true;
    }
    if (transportButtons_[1].frame.contains(p)) {
        clearSequence();
        setPressedButton(PlayheadsPressedButton::transport(1));
        return true;
    }
    for (int i = 0; i < static_cast<int>(selectorButtons_.size()); ++i) {
        if (!selectorButtons_[static_cast<std::size_t>(i)].frame.contains(p)) continue;
        selectedPlayheadIdx_ = i;
        // Must come after the new index is set, since the port names are built from it.
        configureSelectedPlayheadMIDILearn();
        setPressedButton(PlayheadsPressedButton::selector(i));
        refreshFromProcessor();
        return true;
    }
    for (const auto& toggle : enabledToggles_) {
        if (!toggle->layer()->frame().contains(p)) continue;
        // Registers the toggle before passing the press on and claims the press whatever it
        // returns. The other children below become active only if they accept it.
        activeChild_ = toggle;
        // A press anywhere in its row flips it and reports the new state.
        toggle->mouseDown(childPoint(*toggle, p), toggle->layer()->frame());
        return true;
    }
    for (const auto& child : childControls_) {
        // The row toggles are in this list too and have had their turn above.
        if (std::find(enabledToggles_.begin(), enabledToggles_.end(), child) != enabledToggles_.end()) continue;
        const ui::Rect frame = child->layer()->frame();
        if (!frame.contains(p)) continue;
        // A child that declines lets the press go on to later children and, in the end, to the
        // roll.
        if (child->mouseDown(childPoint(*child, p), frame)) {
            activeChild_ = child;
            return true;
        }
    }
    if (rollLayer_->frame().contains(p)) {
        handleMouseDown(ui::currentModifierFlags(), clickCount, rollPoint(p));
        return true;
    }
    return false;
}

void PlayheadsControl::mouseDragged(ui::Point p, ui::Rect) {
    // The child that took the press keeps the drag even when the pointer leaves its frame.
    if (const auto child = activeChild_.lock()) {
        child->mouseDragged(childPoint(*child, p), child->layer()->frame());
        return;
    }
    // A gesture that began in the roll goes on outside it, where steps and pitches clamp to the
    // edges. Without one, drags outside are ignored.
    if (!rollLayer_->frame().contains(p) && std::holds_alternative<phpanel::Idle>(mouseMode_)) return;
    handleMouseDragged(rollPoint(p));
}

void PlayheadsControl::mouseUp(ui::Point p, ui::Rect) {
    setPressedButton(std::nullopt);
    if (const auto child = activeChild_.lock()) {
        // Cleared before the release is forwarded, which ends the pause of the follow timer. The
        // local shared pointer keeps the child alive for the calls below.
        activeChild_.reset();
        child->mouseUp(childPoint(*child, p), child->layer()->frame());
        refreshFromProcessor();
        return;
    }
    activeChild_.reset();
    if (std::holds_alternative<phpanel::Idle>(mouseMode_)) return;
    handleMouseUp(ui::currentModifierFlags(), rollPoint(p));
}

void PlayheadsControl::hover(ui::Point p, ui::Rect) {
    // Wheel events come without a position, so handleScrollWheel relies on the last point seen
    // here.
    lastMousePoint_ = p;
    if (const auto it = midiLearnDecorators_.find("play"); it != midiLearnDecorators_.end() && built_)
        it->second->setHovered(transportButtons_[0].frame.contains(p));
    for (const auto& child : childControls_) child->hover(childPoint(*child, p), child->layer()->frame());
}

std::shared_ptr<ui::Menu> PlayheadsControl::contextMenu(ui::Point p, ui::Rect) {
    if (built_ && transportButtons_[0].frame.contains(p)) {
        const auto it = midiLearnDecorators_.find("play");
        return it == midiLearnDecorators_.end() ? nullptr : it->second->makeMenu();
    }
    // Searches in reverse order of the list. A child under the pointer that offers no menu does
    // not end the search.
    for (auto it = childControls_.rbegin(); it != childControls_.rend(); ++it) {
        const auto& child = *it;
        const ui::Rect frame = child->layer()->frame();
        if (!frame.contains(p)) continue;
        if (auto menu = child->contextMenu(childPoint(*child, p), frame)) return menu;
    }
    return nullptr;
}

// Scrolls only when the last hover was over the note grid, not over the gutter or the scrollbar.
// Elsewhere it returns false and leaves the event to the caller.
bool PlayheadsControl::handleScrollWheel(bool precise, double deltaY) {
    if (!lastMousePoint_ || !rollLayer_->frame().contains(*lastMousePoint_)) return false;
    if (!rollGeometry().grid().contains(rollPoint(*lastMousePoint_))) return false;
    const int change = phpanel::wheelRows(precise, deltaY);
    // The sum is made in 64 bits so that it cannot overflow before clamping. At offset 103 a
    // change of 3 ends at 104.
    const int next = clampPitchOffset(static_cast<std::int64_t>(pianoRollPitchOffset_) + change);
    // At either end the event still counts as handled, so the caller does not take it as unused.
    if (next == pianoRollPitchOffset_) return true;
    pianoRollPitchOffset_ = next;
    syncRollLayer();
    return true;
}

// --- accessibility ------------------------------------------------------------------

std::vector<NodeControlAccessibilityTextItem> PlayheadsControl::accessibilityTextItems() const {
    std::vector<NodeControlAccessibilityTextItem> items;
    for (const auto& child : childControls_) {
        const ui::Rect frame = child->layer()->frame();
        // Each item is copied because its frame has to be shifted: a child reports frames relative
        // to itself, the panel reports them in its own coordinates.
        for (auto item : child->accessibilityTextItems()) {
            item.frame = offsetRect(item.frame, frame);
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::vector<NodeControlAccessibilityActionItem> PlayheadsControl::accessibilityActionItems() const {
    std::vector<NodeControlAccessibilityActionItem> items;
    for (std::size_t i = 0; i < transportButtons_.size(); ++i)
        items.push_back({i == 0 ? "playheads-transport-play" : "playheads-transport-clear", transportButtons_[i].frame,
                         transportButtons_[i].title});
    // The identifiers use the zero-based row and the titles count from 1: "playheads-selector-0"
    // is titled "1". performAccessibilityAction parses the same number back.
    for (std::size_t k = 0; k < selectorButtons_.size(); ++k)
        items.push_back(
            {"playheads-selector-" + std::to_string(k), selectorButtons_[k].frame, selectorButtons_[k].title});
    for (const auto& child : childControls_) {
        const ui::Rect frame = child->layer()->frame();
        for (auto item : child->accessibilityActionItems()) {
            item.frame = offsetRect(item.frame, frame);
            items.push_back(std::move(item));
        }
    }
    return items;
}

bool PlayheadsControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier == "playheads-transport-play") {
        togglePlayback();
        return true;
    }
    if (identifier == "playheads-transport-clear") {
        clearSequence();
        return true;
    }
    static constexpr std::string_view kSelectorPrefix = "playheads-selector-";
    const auto dash = identifier.rfind('-');
    const std::string_view last =
        dash == std::string::npos ? std::string_view(identifier) : std::string_view(identifier).substr(dash + 1);
    int k = -1;
    // from_chars reports failure without throwing and may stop early, so the end is checked too:
    // "2x" is not accepted as 2. An identifier that fails any of the tests is offered to the
    // children instead.
    const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), k);
    if (error == std::errc() && end == last.data() + last.size() && !last.empty() &&
        identifier.starts_with(kSelectorPrefix) && k >= 0 && static_cast<std::size_t>(k) < selectorButtons_.size()) {
        selectedPlayheadIdx_ = k;
        configureSelectedPlayheadMIDILearn();
        refreshFromProcessor();
        return true;
    }
    for (const auto& child : childControls_)
        if (child->performAccessibilityAction(identifier)) return true;
    return false;
}

void PlayheadsControl::teardown() {
    // The timers stop first, so no callback refreshes children that are being taken apart.
    stopAnimationTimer();
    followTimer_.cancel();
    activeChild_.reset();
    hoveredValuePortID_.reset();
    lastMousePoint_.reset();
    previewSequenceDraft_.reset();
    selectedNoteIDs_.clear();
    midiLearnDecorators_.clear();
    for (const auto& child : childControls_) {
        child->teardown();
        child->layer()->removeFromSuperlayer();
    }
    childControls_.clear();
    // Works from a copy of the list, since removing a layer changes the list it would be looping
    // over.
    const auto remaining = layer_->sublayers();
    for (const auto& sublayer : remaining) sublayer->removeFromSuperlayer();
}

// --- roll geometry and gestures -----------------------------------------------------

pianoroll::PianoRollGeometry PlayheadsControl::rollGeometry() const {
    // Made anew on each call from the current pattern length and roll size, so a change of bars is
    // seen at once. Nothing here is cached that could go stale.
    const ui::Size size = rollLayer_->bounds().size;
    return {phpanel::rollLayout(liveSequence().lengthBars), size.width, size.height};
}

std::optional<PlayheadsNoteData> PlayheadsControl::noteAt(ui::Point at) const {
    const auto notes = liveSequence().notes;
    // Where notes overlap, the first in the list is the one hit.
    const auto i = noteIndexAt(notes, rollGeometry(), pianoRollPitchOffset_, at, HitOrder::firstFirst);
    if (!i) return std::nullopt;
    return notes[*i];
}

void PlayheadsControl::scrollToScrollbarPosition(ui::Point at) {
    // A roll too low for the thumb to travel gives no offset, and the view then stays where it is.
    if (const auto offset = rollGeometry().offsetForScrollbar(at.y)) pianoRollPitchOffset_ = *offset;
    syncRollLayer();
}

void PlayheadsControl::previewSequence(std::vector<PlayheadsNoteData> notes, std::int64_t lengthBars) {
    // The draft has two uses: it is what commitPreviewedSequence sends on release, and while it
    // exists the follow timer leaves the panel alone.
    previewSequenceDraft_ = PlayheadsSequenceData{std::move(notes), lengthBars};
    post(EngineCommand(EngineCommand::PreviewPlayheadsSequence{nodeID_, *previewSequenceDraft_}));
}

void PlayheadsControl::commitPreviewedSequence() {
    // No draft means that the pointer never changed anything, so a plain click on a note sends no
    // new sequence.
    if (!previewSequenceDraft_) return;
    auto pattern = std::move(*previewSequenceDraft_);
    previewSequenceDraft_.reset();
    post(EngineCommand(EngineCommand::SetPlayheadsSequence{nodeID_, std::move(pattern)}));
}

void PlayheadsControl::replaceSequence(std::vector<PlayheadsNoteData> notes, std::int64_t lengthBars) {
    // A direct replacement makes an open draft outdated, so it is dropped and cannot be committed
    // later.
    previewSequenceDraft_.reset();
    post(EngineCommand(
        EngineCommand::SetPlayheadsSequence{nodeID_, PlayheadsSequenceData{std::move(notes), lengthBars}}));
}

// Chooses the gesture and stores what it needs in mouseMode_; drag and release then act on that
// mode alone. Moving, resizing and velocity changes take a copy of the pattern at this moment,
// from which each drag step is computed afresh.
void PlayheadsControl::handleMouseDown(std::uint64_t flags, int clickCount, ui::Point at) {
    const PianoRollGeometry g = rollGeometry();
    if (g.scrollbar().contains(at)) {
        mouseMode_ = phpanel::DraggingScrollbar{};
        scrollToScrollbarPosition(at);
        return;
    }
    if (!g.grid().contains(at)) return;  // the label gutter: claimed, ignored
    const int s = g.stepAt(at.x);
    const std::uint8_t p = g.pitchAt(at.y, pianoRollPitchOffset_);
    const bool shift = (flags & ui::modifier::shift) != 0;
    const bool option = (flags & ui::modifier::option) != 0;
    const auto hit = noteAt(at);
    if (!hit) {
        if (shift) {
            // The selection is kept here so that the release can add to it.
            mouseMode_ = phpanel::MarqueeSelect{at, at};
        } else {
            selectedNoteIDs_.clear();
            // Nothing is added to the pattern yet: the note is created on release, with the pitch
            // of the press.
            mouseMode_ = phpanel::DrawingNote{s, p, s};
        }
    } else if (clickCount >= 2) {
        auto live = liveSequence();
        // Removes the note by id, since the list was read again after the hit test. Going back to
        // idle afterwards makes the release a no-op.
        std::erase_if(live.notes, [&hit](const PlayheadsNoteData& n) { return n.id == hit->id; });
        selectedNoteIDs_.erase(hit->id);
        replaceSequence(std::move(live.notes), live.lengthBars);
        mouseMode_ = phpanel::Idle{};
    } else {
        const auto selectOnly = [&] {
            // A note that is already selected keeps the whole selection, so dragging one of
            // several moves them together. An unselected note replaces it.
            if (!selectedNoteIDs_.contains(hit->id)) selectedNoteIDs_ = {hit->id};
        };
        if (option) {
            selectOnly();
            // Option is tested before the resize handle and shift, so it wins over both. No copy
            // of the pattern is taken, because the duplicates are made from the live pattern on
            // release.
            mouseMode_ = phpanel::DuplicatingNotes{selectedNoteIDs_, s, p};
        } else if (onResizeHandle(g, *hit, at.x)) {
            // Resizing works on one note, so a larger selection is reduced to it.
            selectedNoteIDs_ = {hit->id};
            mouseMode_ = phpanel::ResizingNote{hit->id, hit->durationSteps, s, liveSequence()};
        } else if (shift) {
            selectOnly();
            auto live = liveSequence();
            // Remembers each note's starting velocity, so the drag can apply its total change to
            // these values and not to already changed ones.
            std::map<UUID, std::uint8_t> velocities;
            for (const auto& n : live.notes)
                if (selectedNoteIDs_.contains(n.id)) velocities[n.id] = n.velocity;
            mouseMode_ = phpanel::DraggingVelocity{selectedNoteIDs_, at.y, std::move(live), std::move(velocities)};
        } else {
            selectOnly();
            mouseMode_ = phpanel::MovingNotes{selectedNoteIDs_, s, p, liveSequence()};
        }
    }
    syncRollLayer();
}

// Changes are worked out from the pattern stored at the press, not from the last preview. A note
// pushed against an edge therefore recovers: from step 10 in a 16-step pattern, +9 stops at 15,
// and going back to +2 gives 12.
void PlayheadsControl::handleMouseDragged(ui::Point to) {
    const PianoRollGeometry g = rollGeometry();
    const int s = g.stepAt(to.x);
    const int p = g.pitchAt(to.y, pianoRollPitchOffset_);
    if (auto* drawing = std::get_if<phpanel::DrawingNote>(&mouseMode_)) {
        drawing->currentStep = s;
    } else if (const auto* moving = std::get_if<phpanel::MovingNotes>(&mouseMode_)) {
        // Refers into mouseMode_, so the mode must not be replaced until the preview has been
        // sent.
        const auto& original = moving->original;
        // The last argument is the highest start step: four bars of 16 steps allow 63.
        auto notes = phpanel::movedSelection(original.notes, moving->ids, s - moving->anchorStep,
                                             p - moving->anchorPitch, phpanel::totalSteps(original.lengthBars) - 1);
        previewSequence(std::move(notes), original.lengthBars);
    } else if (const auto* resizing = std::get_if<phpanel::ResizingNote>(&mouseMode_)) {
        // When the drag yields no notes, nothing is sent and the last preview stands.
        if (auto notes = resizedByDrag(*resizing, s)) previewSequence(std::move(*notes), resizing->original.lengthBars);
    } else if (auto* marquee = std::get_if<phpanel::MarqueeSelect>(&mouseMode_)) {
        marquee->current = to;
    } else if (const auto* velocity = std::get_if<phpanel::DraggingVelocity>(&mouseMode_)) {
        const auto& original = velocity->original;
        // Upwards raises the velocity by one for each 1.5 points, so 15 points give +10 on top of
        // each stored value.
        auto edit = phpanel::velocityEdited(original.notes, velocity->ids, velocity->origVelocities,
                                            velocityDelta(velocity->startY, to.y));
        const std::string text = phpanel::velocityTooltipText(edit.lastVelocity);
        previewSequence(std::move(edit.notes), original.lengthBars);
        velocityTooltip_ = phpanel::VelocityTooltip{text, velocityLabelPosition(to)};
    } else if (std::holds_alternative<phpanel::DraggingScrollbar>(mouseMode_)) {
        scrollToScrollbarPosition(to);
        // The scroll has already updated the roll, so the common update below would only repeat
        // it.
        return;
    }
    syncRollLayer();
}

// Ends the gesture. Drawing and duplicating change the pattern only now; moving, resizing and
// velocity have been previewing and need only a commit, so a long drag ends in a single set
// command.
void PlayheadsControl::handleMouseUp(std::uint64_t flags, ui::Point at) {
    const PianoRollGeometry g = rollGeometry();
    if (const auto* drawing = std::get_if<phpanel::DrawingNote>(&mouseMode_)) {
        const PlayheadsNoteData note = drawnNote(*drawing);
        // The pattern is read now and not at the press, so a change made in between is kept.
        auto live = liveSequence();
        replaceSequence(withDrawnNote(std::move(live.notes), note), live.lengthBars);
        selectedNoteIDs_ = {note.id};
    } else if (std::holds_alternative<phpanel::MovingNotes>(mouseMode_) ||
               std::holds_alternative<phpanel::ResizingNote>(mouseMode_) ||
               std::holds_alternative<phpanel::DraggingVelocity>(mouseMode_)) {
        commitPreviewedSequence();
    } else if (const auto* marquee = std::get_if<phpanel::MarqueeSelect>(&mouseMode_)) {
        const auto collected = phpanel::notesInMarquee(liveSequence().notes, g, pianoRollPitchOffset_,
                                                       phpanel::spannedRect(marquee->origin, marquee->current));
        // Shift counts as it is at the release, not at the press that began the marquee.
        selectedNoteIDs_ = phpanel::marqueeSelection(selectedNoteIDs_, collected, (flags & ui::modifier::shift) != 0);
    } else if (const auto* duplicating = std::get_if<phpanel::DuplicatingNotes>(&mouseMode_)) {
        const int ds = g.stepAt(at.x) - duplicating->anchorStep;
        const int dp = g.pitchAt(at.y, pianoRollPitchOffset_) - duplicating->anchorPitch;
        // Without a move the copies would lie exactly on their originals, so an option-click only
        // selects.
        if (ds != 0 || dp != 0) {
            auto live = liveSequence();
            auto d = phpanel::duplicatedNotes(live.notes, duplicating->ids, ds, dp,
                                              phpanel::totalSteps(live.lengthBars) - 1);
            // The copies become the selection, ready to be dragged on, and the originals are left
            // out.
            selectedNoteIDs_ = std::move(d.copies);
            replaceSequence(std::move(d.notes), live.lengthBars);
        }
    }
    // Done after the branches because their pointers refer into mouseMode_ and end with this
    // assignment.
    mouseMode_ = phpanel::Idle{};
    velocityTooltip_.reset();
    syncRollLayer();
}

}  // namespace qv
