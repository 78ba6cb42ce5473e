// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/LooperProcessor.h"

#include "Quorvane/audio/ClickAudioEngine.h"
#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/sequencers/LooperControl.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv {

using controls::rect;
using Config = LooperProcessorConfig;

// --- rules ------------------------------------------------------------------------

LooperLayout looperLayout(double w, bool metronome) {
    // Each row hangs from the bottom of the divider above it, so moving one shifts what follows.
    // Divider 1 ends at 134.5, so t is 144.5; divider 2 ends at 283, so r is 293; divider 3 ends
    // at 327.5, so m is 337.5.
    LooperLayout l;
    l.height = metronome ? kLooperHeightMetronomeOn : kLooperHeightMetronomeOff;
    l.count = rect(8, 4, w - 16, 34);
    l.statusDot = rect(8, 44, 8, 8);
    l.status = rect(22, 41, w - 30, 14);
    // Two margins of 8 and four gaps of 4 make the 32 taken off. For w = 332 a slot is 60 and the
    // buttons start at 8, 72, 136, 200 and 264, the last ending at 324, which is w - 8.
    const double slot = (w - 32) / 5;
    for (int i = 0; i < 5; ++i) l.transport[static_cast<std::size_t>(i)] = rect(8 + i * (slot + 4), 64, slot, 28);
    l.actions[0] = rect(8, 100, 52, 24);
    l.actions[1] = rect(66, 100, 52, 24);
    // The second pair is placed from the right edge, so Undo and Redo stay left while the gap in
    // the middle takes up any change of width.
    l.actions[2] = rect(w - 118, 100, 52, 24);
    l.actions[3] = rect(w - 60, 100, 52, 24);
    l.divider1 = rect(8, 134, w - 16, 0.5);
    const double t = l.divider1.maxY() + 10;
    // Two by two in table order: Swing and Prob on top, Fdbk and Trans 68 lower. The order has to
    // match kKnobs, since layout pairs them by index.
    l.knobOrigins = {ui::Point{8, t}, ui::Point{76, t}, ui::Point{8, t + 68}, ui::Point{76, t + 68}};
    l.pickerWidth = w - 156;
    for (std::size_t i = 0; i < l.pickerY.size(); ++i) l.pickerY[i] = t + 24 * static_cast<double>(i);
    l.divider2 = rect(8, t + 138, w - 16, 0.5);
    const double r = l.divider2.maxY() + 10;
    // Import sits rightmost and Export 88 to its left, which leaves a gap of 6 between the two 82
    // wide buttons.
    l.actions[5] = rect(w - 90, r, 82, 24);
    l.actions[4] = rect(w - 178, r, 82, 24);
    l.toggleY = r;
    // The floor of 120 keeps the toggle usable in a narrow node; it applies once w is below 314.
    l.toggleWidth = std::max(w - 194, 120.0);
    l.divider3Shown = metronome;
    l.divider3 = metronome ? rect(8, r + 34, w - 16, 0.5) : ui::Rect{};
    // With the metronome off divider 3 is an empty rect, so the frames below it are not
    // meaningful; layout hides those rows in that case.
    const double m = l.divider3.maxY() + 10;
    l.volumeLabel = rect(8, m, 48, 14);
    l.outputPickerY = m + 23;
    l.outputPickerWidth = w - 16;
    l.volumeTrack = rect(60, m + 2, 126, 8);
    l.volumePill = rect(194, m - 5, 92, 18);
    return l;
}

// Centres a 14 high line in the button and insets it by 4 on each side. In a 28 high transport
// button the text starts 7 below the top.
ui::Rect looperButtonTextFrame(ui::Rect b) {
    return rect(b.minX() + 4, b.minY() + (b.size.height - 14) / 2, b.size.width - 8, 14);
}

// Gives disabled first, then lit, for one transport button. The allowed states are listed and
// negated, so a state that isn't listed disables the button. While counting, for example, REC,
// OVR, PLAY and STOP are all disabled and CLR alone is left.
LooperButtonState looperTransportButtonState(LooperTransport t, int index) {
    using T = LooperTransport;
    switch (index) {
        case 0:  // REC
            return {!(t == T::empty || t == T::stopped), t == T::recording};
        case 1:  // OVR
            return {!(t == T::playing || t == T::stopped), t == T::overdubbing};
        case 2:  // PLAY
            return {!(t == T::recording || t == T::overdubbing || t == T::stopped), t == T::playing};
        case 3:  // STOP
            return {!(t == T::recording || t == T::playing || t == T::overdubbing), t == T::stopped};
        case 4:  // CLR
            // There is nothing to clear in an empty looper. CLR stands for no lasting state, so it
            // is never lit.
            return {t == T::empty, false};
        default:
            return {true, false};
    }
}

// The index follows kActionTitles. Undo and Redo depend on their snapshots alone; doubling,
// halving and exporting need a loop that has been recorded; importing is open in every state. An
// index outside the table counts as disabled.
bool looperActionDisabled(int index, LooperTransport t, bool hasUndo, bool hasRedo) {
    const bool noLoopYet = t == LooperTransport::empty || t == LooperTransport::recording;
    switch (index) {
        case 0:
            return !hasUndo;
        case 1:
            return !hasRedo;
        case 2:
        case 3:
        case 4:
            return noLoopYet;
        case 5:
            return false;
        default:
            return true;
    }
}

ui::Color looperStatusColor(LooperTransport t) {
    switch (t) {
        case LooperTransport::recording:
            return ui::Theme::systemRed();
        case LooperTransport::playing:
            return ui::Theme::systemGreen();
        case LooperTransport::overdubbing:
            return ui::Theme::systemOrange();
        case LooperTransport::stopped:
            return ui::Theme::systemBlue();
        case LooperTransport::counting:
            return ui::Theme::systemYellow();
        // Empty shares the grey return below the switch, which also covers a value outside the
        // enumeration.
        case LooperTransport::empty:
            break;
    }
    return ui::Theme::systemGray();
}

namespace {

// The transport tables run in parallel, indexed by the button's position from left to right. The
// titles also go into the accessibility identifiers, so rewording one changes its identifier.
constexpr const char* kTransportTitles[5] = {"REC", "OVR", "PLAY", "STOP", "CLR"};
constexpr const char* kTransportPorts[5] = {"record", "overdub", "play", "stop", "clear"};
// The engine's transition codes are not in button order: OVR, at index 1, sends 2 and PLAY, at
// index 2, sends 1. Reordering the buttons means reordering this table with them.
constexpr std::int64_t kTransportActions[5] = {0, 2, 1, 3, 4};
constexpr const char* kActionTitles[6] = {"Undo", "Redo", "\u00D72", "\u00F72", "Export .mid", "Import .mid"};
// The first four actions have a MIDI learn port. Export and Import have none, which is why loops
// over the ports stop at 4.
constexpr const char* kActionPorts[4] = {"undo", "redo", "double", "halve"};

// The search goes on after the inserted text, so a replacement that contains the pattern isn't
// replaced again. The pattern must not be empty: it would be found at every position and the loop
// would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

// Turns a button title into the middle part of an identifier: "Export .mid" becomes "export-mid"
// and "×2" becomes "double2". The signs are spelled out so that the result is plain ASCII.
std::string looperActionIdentifierPart(std::string_view title) {
    std::string s(title);
    // ASCII lower case leaves the UTF-8 bytes of "×" and "÷" alone.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        // Done by hand so that the result doesn't depend on the current locale, as it would with
        // std::tolower.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    replaceAll(s, " ", "-");
    std::erase(s, '.');
    replaceAll(s, "\u00D7", "double");
    replaceAll(s, "\u00F7", "halve");
    return s;
}

// Built from the title and not from the port, so REC gives "looper-transport-rec-" and the node's
// id, not "record". An index outside the row gives an empty string.
std::string looperTransportIdentifier(int index, const UUID& nodeID) {
    if (index < 0 || index > 4) return {};
    std::string middle = kTransportTitles[index];
    std::transform(middle.begin(), middle.end(), middle.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return "looper-transport-" + middle + "-" + nodeID.string();
}

std::string looperActionIdentifier(int index, const UUID& nodeID) {
    if (index < 0 || index > 5) return {};
    return "looper-action-" + looperActionIdentifierPart(kActionTitles[index]) + "-" + nodeID.string();
}

// Finds the option for a stored value. A value that isn't on offer falls back to the first option:
// with the grid values 0, 24, 12, 6 a stored 12 gives 2 and a stored 7 gives 0.
int looperPickerIndex(const std::vector<std::int64_t>& values, std::int64_t stored) {
    const auto it = std::find(values.begin(), values.end(), stored);
    return it == values.end() ? 0 : static_cast<int>(it - values.begin());
}

// The way back from option to value. The index is clamped, so 9 in the list 0, 1, 2, 4 gives 4;
// the empty list is handled first because it has no last entry to clamp to.
std::int64_t looperPickerValue(const std::vector<std::int64_t>& values, int index) {
    if (values.empty()) return 0;
    const int last = static_cast<int>(values.size()) - 1;
    return values[static_cast<std::size_t>(std::clamp(index, 0, last))];
}

// Option 0 is "System Default", so the device at position i of the list is option i + 1. A stored
// device that is no longer listed shows as 0, the same as none stored.
int looperOutputIndex(const std::vector<std::string>& uids, const std::optional<std::string>& stored) {
    if (!stored) return 0;
    const auto it = std::find(uids.begin(), uids.end(), *stored);
    return it == uids.end() ? 0 : 1 + static_cast<int>(it - uids.begin());
}

// The inverse of looperOutputIndex: option 0 and indices beyond the list give no UID, which stands
// for the system default.
std::optional<std::string> looperOutputUID(const std::vector<std::string>& uids, int index) {
    if (index < 1 || index > static_cast<int>(uids.size())) return std::nullopt;
    return uids[static_cast<std::size_t>(index - 1)];
}

std::optional<double> looperVolumeAt(double x, ui::Rect track) {
    // Written as a negated comparison so that a NaN width is turned away along with zero and
    // negative ones; the division below needs a positive width.
    if (!(track.size.width > 0) || std::isnan(x)) return std::nullopt;
    // A point beyond either end counts as that end, so a drag may leave the track. With the track
    // at 60 and 126 wide, x = 123 gives 63 / 126 = 0.5.
    return std::clamp((x - track.minX()) / track.size.width, 0.0, 1.0);
}

std::string looperVolumeText(double volume) {
    // NaN is handled apart because std::clamp would let it through. A volume of 0.5 reads "50%"
    // and one of 1.5 reads "100%".
    const double v = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    return std::to_string(safe::roundToInt(v * 100).value_or(0)) + "%";
}

// --- the builder --------------------------------------------------------------------

std::vector<std::shared_ptr<NodeControl>> makeLooperControls(const std::shared_ptr<ToolProcessor>& processor,
                                                             const UUID& nodeID,
                                                             const std::shared_ptr<EngineThread>& engine) {
    // A processor of another kind gives an empty list, not an error.
    auto looper = std::dynamic_pointer_cast<LooperProcessor>(processor);
    if (!looper) return {};
    return {LooperControl::make(std::move(looper), nodeID, engine)};
}

// --- the control --------------------------------------------------------------------

namespace {

// One row per knob. The same row drives the initial value, the edit callback, the refresh and the
// MIDI learn descriptor, so a knob's details are changed in one place.
struct KnobSpec {
    const char* label;
    MIDILearnRange range;
    double origin;
    // A function and not a colour, so the theme is asked when a control is built and not during
    // static initialisation.
    ui::Color (*accent)();
    // A pointer to member lets the loops below read and write a different configuration field for
    // each row with the same code.
    std::int64_t Config::*field;
    const char* port;
};
// The order fixes the position in knobs_ and in the layout's knob origins.
const KnobSpec kKnobs[4] = {
    {"Swing", {0, 100}, 50, ui::Theme::systemCyan, &Config::swing, "swing"},
    {"Prob", {0, 100}, 0, ui::Theme::systemYellow, &Config::probability, "probability"},
    {"Fdbk", {0, 100}, 0, ui::Theme::systemOrange, &Config::feedback, "feedback"},
    {"Trans", {-24, 24}, 0, ui::Theme::systemGreen, &Config::transpose, "transpose"},
};

// One row per picker, in the order from top to bottom. Where values is filled it runs in step with
// titles, option by option.
struct PickerSpec {
    const char* label;
    std::vector<std::string> titles;
    std::vector<std::int64_t> values;  // empty: the option index is the value
    std::int64_t Config::*field;
    const char* port;
};
const std::vector<PickerSpec>& pickerSpecs() {
    // Built on the first call and kept, so the references handed out stay valid.
    static const std::vector<PickerSpec> specs = {
        {"Rec Len", {"Free", "1", "2", "4", "8"}, {0, 1, 2, 4, 8}, &Config::recordLengthBars, "recordLengthBars"},
        {"Launch Q", {"Off", "Beat", "Bar", "4B"}, {0, 1, 2, 4}, &Config::launchQuantize, "launchQuantize"},
        {"Quantize", {"Off", "1/4", "1/8", "1/16"}, {0, 24, 12, 6}, &Config::quantizeGrid, "quantizeGrid"},
        {"After Rec", {"Play", "Overdub"}, {}, &Config::postRecordAction, "postRecordAction"},
        {"Count-in", {"None", "1 Bar", "2 Bars", "4 Bars"}, {0, 1, 2, 4}, &Config::preCountBars, "preCountBars"},
        {"Monitor", {"Always", "Never", "Rec/OVR", "Rec/OVR/Stop"}, {}, &Config::inputMonitor, "inputMonitor"},
    };
    return specs;
}

int shownIndex(const PickerSpec& spec, std::int64_t stored) {
    // An index picker shows a stored index outside its options as a dash.
    if (spec.values.empty()) return static_cast<int>(std::clamp<std::int64_t>(stored, INT32_MIN, INT32_MAX));
    return looperPickerIndex(spec.values, stored);
}

// Puts "System Default" ahead of the devices, which is where the offset of one between these
// titles and outputUIDs comes from. Both lists must be built from the same device list.
std::vector<std::string> outputTitles(const std::vector<AudioOutputDevice>& devices) {
    std::vector<std::string> titles{"System Default"};
    for (const auto& d : devices) titles.push_back(d.name);
    return titles;
}

std::vector<std::string> outputUIDs(const std::vector<AudioOutputDevice>& devices) {
    std::vector<std::string> uids;
    for (const auto& d : devices) uids.push_back(d.uid);
    return uids;
}

// A child's layout takes a top and a width but no x, so the horizontal place is set on its layer
// afterwards.
void moveX(ui::Layer& layer, double x) {
    ui::Rect f = layer.frame();
    f.origin.x = x;
    layer.setFrame(f);
}

// Converts a point from this control's coordinates to a child's. offsetBy goes the other way for
// the frames that children report.
ui::Point localTo(ui::Point p, ui::Rect frame) {
    return {p.x - frame.minX(), p.y - frame.minY()};
}

ui::Rect offsetBy(ui::Rect r, ui::Rect by) {
    return {{r.minX() + by.minX(), r.minY() + by.minY()}, r.size};
}

}  // namespace

// The states are tested in order of precedence: disabled, pressed, active, then plain. The method
// is const because it changes the layers the chrome points to and not the chrome itself.
void LooperControl::ButtonChrome::applyAppearance(bool active, bool disabled) const {
    ui::Color background, border, text;
    if (disabled) {
        background = ui::Color::white(0.08);
        border = ui::Color::white(0.18);
        text = ui::Color::white(0.44);
    } else if (isPressed) {
        background = accent.withAlpha(0.42);
        border = accent.withAlpha(0.78);
        text = ui::Color::white();
    } else if (active) {
        background = border = accent;
        text = ui::Color::white();
    } else {
        background = accent.withAlpha(0.22);
        border = accent.withAlpha(0.38);
        text = accent;
    }
    backgroundLayer->setBackgroundColor(background);
    backgroundLayer->setBorderColor(border);
    textLayer->setForegroundColor(text);
    // The title is written back on each call, so a caller that wants another text has to set it
    // after this, as refreshRuntime does for the volume.
    textLayer->setString(title);
}

std::shared_ptr<LooperControl> LooperControl::make(std::shared_ptr<LooperProcessor> processor, const UUID& nodeID,
                                                   const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<LooperControl>(std::move(processor), nodeID, engine);
}

LooperControl::LooperControl(std::shared_ptr<LooperProcessor> processor, const UUID& nodeID,
                             const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("LooperControl")),
      processor_(std::move(processor)),
      nodeID_(nodeID),
      engine_(engine),
      countLayer_(ui::TextLayer::make()),
      statusDotLayer_(controls::makeLayer("statusDot")),
      statusLayer_(ui::TextLayer::make()),
      dividers_{controls::makeLayer("divider1"), controls::makeLayer("divider2"), controls::makeLayer("divider3")},
      metronomeTitleLayer_(ui::TextLayer::make()),
      volumeLabelLayer_(ui::TextLayer::make()),
      volumeTrackLayer_(controls::makeLayer("volumeTrack")),
      volumeFillLayer_(controls::makeLayer("volumeFill")) {
    const Config config = processor_->configuration();
    // The knob and picker callbacks get copies of the processor, the node id and a weak engine
    // pointer. They don't touch this control and don't keep the engine alive.
    const std::shared_ptr<LooperProcessor> looper = processor_;
    const std::weak_ptr<EngineThread> weakEngine = engine_;
    const UUID node = nodeID_;

    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        const KnobSpec& spec = kKnobs[i];
        const auto field = spec.field;
        auto knob = ArcKnobControl::make(spec.label, spec.range, static_cast<double>(config.*field), 1, spec.origin, 72,
                                         spec.accent(), [looper, weakEngine, node, field](double value) {
                                             postConfigEdit(
                                                 looper, weakEngine.lock(), node,
                                                 [field, value](Config& c) {
                                                     // A knob delivers a double and the field is an
                                                     // integer. A value that can't be converted leaves
                                                     // the field as it was, and the edit answers false.
                                                     const auto v = edit::truncated<std::int64_t>(value);
                                                     if (!v) return false;
                                                     c.*field = *v;
                                                     return true;
                                                 },
                                                 false);
                                         });
        knob->setShowsValueOnHover(true);
        knobs_[i] = std::move(knob);
    }
    const auto& specs = pickerSpecs();
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        const PickerSpec& spec = specs[i];
        const auto field = spec.field;
        // Copied into the callback, which then doesn't depend on the table.
        const auto values = spec.values;
        pickers_[i] = PickerControl::make(
            spec.label, spec.titles, shownIndex(spec, config.*field),
            [looper, weakEngine, node, field, values](int index) {
                // "After Rec" and "Monitor" list no values, so the index itself is stored. For
                // "Quantize" option 2, titled 1/8, stores 12.
                const std::int64_t value = values.empty() ? index : looperPickerValue(values, index);
                postConfigEdit(
                    looper, weakEngine.lock(), node, [field, value](Config& c) { c.*field = value; }, false);
            });
    }
    // The two metronome rows call back into this control, which owns them:
    // they are only ever driven through it.
    metronomeToggle_ = ToggleControl::make("Metronome", config.metronome, [this](bool on) { onMetronomeToggled(on); });
    // The titles and the selected index come from the same list, so the index fits the titles.
    const auto& devices = ClickAudioEngine::shared().availableDevices();
    outputPicker_ = PickerControl::make("Output", outputTitles(devices),
                                        looperOutputIndex(outputUIDs(devices), config.metronomeDeviceUID),
                                        [this](int index) { onOutputPicked(index); });

    // This order is also the order in which presses are offered and layers are stacked. The list
    // must be filled before configureLayers, which adds the children's layers.
    for (const auto& knob : knobs_) children_.push_back(knob);
    for (const auto& picker : pickers_) children_.push_back(picker);
    children_.push_back(metronomeToggle_);
    children_.push_back(outputPicker_);

    configureLayers();
    for (int i = 0; i < 5; ++i) {
        using ColorOf = ui::Color (*)();
        const ColorOf accents[5] = {ui::Theme::systemRed, ui::Theme::systemOrange, ui::Theme::systemGreen,
                                    ui::Theme::systemBlue, ui::Theme::secondaryLabel};
        // Each call adds layers on top of what is there, so the buttons have to follow
        // configureLayers, and the decorators have to follow the buttons to lie above them.
        transportButtons_.push_back(makeButtonChrome(kTransportTitles[i], accents[i]()));
    }
    for (const char* title : kActionTitles) actionButtons_.push_back(makeButtonChrome(title, ui::Theme::systemBlue()));
    // Of these three only the middle one is ever shown: its text serves as the volume readout, and
    // its title is overwritten with the percentage.
    for (const char* title : {"Off", "Unavailable", "System Default"})
        metronomePills_.push_back(makeButtonChrome(title, ui::Theme::tertiaryLabel()));
    configureChildMIDILearn();
    installButtonDecorators();
    // Comes last because it reads the toggle built above. A node loaded with the metronome on
    // takes its hold on the click output here.
    syncClickConsumer();
}

LooperControl::~LooperControl() {
    // Covers a control destroyed without teardown. After teardown the flag is already false, so
    // the consumer isn't removed twice.
    if (holdsClickConsumer_) ClickAudioEngine::shared().removeConsumer();
}

// Sets what stays fixed for the life of the control; frames come from layout, and texts and state
// colours from the refresh methods. The order of the addSublayer calls decides what lies on top.
void LooperControl::configureLayers() {
    const auto& palette = NodeControlPalette::shared();
    auto styleText = [](ui::TextLayer& text, const char* name, ui::Font font, ui::Color color,
                        ui::TextAlignment alignment) {
        text.setName(name);
        text.setFont(font);
        text.setForegroundColor(color);
        text.setAlignment(alignment);
        text.setTruncation(ui::Truncation::tail);
    };
    styleText(*countLayer_, "count", ui::Font::monospacedDigit(28, ui::FontWeight::bold), palette.primaryText,
              ui::TextAlignment::center);
    styleText(*statusLayer_, "status", ui::Font::system(11, ui::FontWeight::medium), palette.secondaryText,
              ui::TextAlignment::left);
    styleText(*metronomeTitleLayer_, "metronomeTitle", ui::Font::system(12, ui::FontWeight::semibold),
              palette.primaryText, ui::TextAlignment::left);
    styleText(*volumeLabelLayer_, "volumeLabel", ui::Font::system(11, ui::FontWeight::regular), palette.secondaryText,
              ui::TextAlignment::left);
    statusDotLayer_->setCornerRadius(4);
    statusDotLayer_->setBackgroundColor(ui::Theme::systemGray());
    volumeTrackLayer_->setCornerRadius(4);
    volumeTrackLayer_->setBackgroundColor(ui::Color::white(0.08));
    volumeFillLayer_->setCornerRadius(4);
    volumeFillLayer_->setBackgroundColor(ui::Theme::systemBlue().withAlpha(0.75));
    // The fill is a child of the track, so its frame is in the track's coordinates and starts at
    // 0, 0.
    volumeTrackLayer_->addSublayer(volumeFillLayer_);
    for (const auto& divider : dividers_) {
        divider->setBackgroundColor(ui::Theme::separator().withAlpha(0.6));
        layer_->addSublayer(divider);
    }
    layer_->addSublayer(countLayer_);
    layer_->addSublayer(statusDotLayer_);
    layer_->addSublayer(statusLayer_);
    layer_->addSublayer(metronomeTitleLayer_);
    layer_->addSublayer(volumeLabelLayer_);
    layer_->addSublayer(volumeTrackLayer_);
    for (const auto& child : children_) layer_->addSublayer(child->layer());
}

LooperControl::ButtonChrome LooperControl::makeButtonChrome(std::string title, ui::Color accent) {
    ButtonChrome chrome;
    chrome.title = std::move(title);
    chrome.accent = accent;
    chrome.backgroundLayer = controls::makeLayer("button");
    chrome.backgroundLayer->setCornerRadius(4);
    chrome.backgroundLayer->setBorderWidth(0.5);
    chrome.textLayer = controls::makeTextLayer("buttonTitle", 11, ui::FontWeight::semibold, accent);
    chrome.textLayer->setAlignment(ui::TextAlignment::center);
    // The background goes in before the title, otherwise it would cover the text. The frame stays
    // unset until layout places the button.
    layer_->addSublayer(chrome.backgroundLayer);
    layer_->addSublayer(chrome.textLayer);
    return chrome;
}

void LooperControl::configureChildMIDILearn() {
    const std::weak_ptr<EngineThread> weakEngine = engine_;
    const UUID node = nodeID_;
    // Captures by reference, which is sound because it is called only within this method. The
    // callback stored in the descriptor lives longer and so takes copies.
    auto descriptor = [&](const std::string& port, const std::string& name, MIDILearnRange range,
                          MIDILearnDotPlacement placement) {
        MIDILearnDescriptor d;
        d.nodeID = node;
        d.portID = port;
        d.displayName = name;
        d.range = range;
        d.defaultTriggerMode = MIDILearnTriggerMode::continuous;
        d.placement = placement;
        // Holds the engine weakly: once the engine is gone, clearing a live value does nothing.
        d.clearLiveValue = [weakEngine, node, port] {
            if (auto engine = weakEngine.lock())
                postEngineCommand(EngineCommand(EngineCommand::ClearMIDILearnLiveValue{node, port}), engine);
        };
        return d;
    };
    for (std::size_t i = 0; i < knobs_.size(); ++i)
        knobs_[i]->configureMIDILearn(
            descriptor(kKnobs[i].port, kKnobs[i].label, kKnobs[i].range, MIDILearnDotPlacement::knob));
    const auto& specs = pickerSpecs();
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        // The learned range counts options and not stored values. "Rec Len" has five titles, so
        // its range is 0 to 4 although its values go up to 8.
        const double last = static_cast<double>(specs[i].titles.size()) - 1;
        pickers_[i]->configureMIDILearn(
            descriptor(specs[i].port, specs[i].label, {0, last}, MIDILearnDotPlacement::picker));
    }
}

// The buttons are plain layers and not child controls, so their MIDI learn decorators are kept
// here, keyed by port. layout, hover and buttonDecorator find them again by the same port names.
void LooperControl::installButtonDecorators() {
    auto install = [this](const char* port, const std::string& title) {
        MIDILearnDescriptor d;
        d.nodeID = nodeID_;
        d.portID = port;
        d.displayName = title;
        d.range = {0, 1};
        d.defaultTriggerMode = MIDILearnTriggerMode::momentary;
        d.placement = MIDILearnDotPlacement::button;
        auto decorator = MIDILearnDecorator::make(std::move(d));
        layer_->addSublayer(decorator->containerLayer());
        decorators_[port] = std::move(decorator);
    };
    for (int i = 0; i < 5; ++i) install(kTransportPorts[i], kTransportTitles[i]);
    for (int i = 0; i < 4; ++i) install(kActionPorts[i], kActionTitles[i]);
}

// Asks the processor's configuration and not the toggle. height and layout both go through here,
// so the reported height and the rows shown follow the same source.
bool LooperControl::metronomeOn() const {
    return processor_->configSnapshot()->metronome;
}

double LooperControl::height() const {
    return metronomeOn() ? kLooperHeightMetronomeOn : kLooperHeightMetronomeOff;
}

void LooperControl::layout(double y, double w) {
    // After teardown the children and decorators are gone, and the code below would use null
    // pointers.
    if (tornDown_) return;
    // Kept so that relayout can repeat this call after a press.
    lastY_ = y;
    lastWidth_ = w;
    // Read once, so that the frames and the hidden flags of this pass agree even if the
    // configuration changes meanwhile.
    const bool on = metronomeOn();
    const LooperLayout l = looperLayout(w, on);
    layer_->setFrame(rect(0, y, w, l.height));
    refreshRuntime();

    countLayer_->setFrame(l.count);
    statusDotLayer_->setFrame(l.statusDot);
    statusLayer_->setFrame(l.status);
    auto place = [](ButtonChrome& chrome, ui::Rect frame) {
        chrome.frame = frame;
        chrome.backgroundLayer->setFrame(frame);
        chrome.textLayer->setFrame(looperButtonTextFrame(frame));
    };
    for (std::size_t i = 0; i < transportButtons_.size(); ++i) {
        place(transportButtons_[i], l.transport[i]);
        // at throws for an unknown port. installButtonDecorators has entered each of the ports
        // used here, and teardown, which empties the map, is ruled out by the check at the top.
        decorators_.at(kTransportPorts[i])->layout(l.transport[i]);
    }
    for (std::size_t i = 0; i < actionButtons_.size(); ++i) {
        place(actionButtons_[i], l.actions[i]);
        if (i < 4) decorators_.at(kActionPorts[i])->layout(l.actions[i]);
    }
    dividers_[0]->setFrame(l.divider1);
    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        knobs_[i]->layout(l.knobOrigins[i].y, l.knobWidth);
        // Must follow the child's own layout, which is given no x.
        moveX(*knobs_[i]->layer(), l.knobOrigins[i].x);
    }
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        pickers_[i]->layout(l.pickerY[i], l.pickerWidth);
        moveX(*pickers_[i]->layer(), l.pickerX);
    }
    dividers_[1]->setFrame(l.divider2);
    metronomeToggle_->layout(l.toggleY, l.toggleWidth);
    moveX(*metronomeToggle_->layer(), 0);
    dividers_[2]->setFrame(l.divider3);
    dividers_[2]->setHidden(!l.divider3Shown);

    metronomeTitleLayer_->setHidden(true);
    volumeLabelLayer_->setHidden(!on);
    volumeTrackLayer_->setHidden(!on);
    outputPicker_->layer()->setHidden(!on);
    for (std::size_t i = 0; i < metronomePills_.size(); ++i) {
        metronomePills_[i].backgroundLayer->setHidden(true);
        // Shows the text of the middle pill alone, and that only with the metronome on; the pills'
        // backgrounds stay hidden throughout.
        metronomePills_[i].textLayer->setHidden(i != 1 || !on);
    }
    volumeLabelLayer_->setString("Volume");
    volumeLabelLayer_->setFrame(l.volumeLabel);
    outputPicker_->layout(l.outputPickerY, l.outputPickerWidth);
    moveX(*outputPicker_->layer(), 0);
    volumeTrackLayer_->setFrame(l.volumeTrack);
    // Read as float and brought into 0 to 1, since a stored NaN or an excess would give the fill a
    // broken width. A volume of 0.5 fills 63 of the 126.
    const float stored = processor_->configSnapshot()->metronomeVolume;
    const double v = std::isnan(stored) ? 0.0 : std::clamp(static_cast<double>(stored), 0.0, 1.0);
    volumeFillLayer_->setFrame(rect(0, 0, v * l.volumeTrack.size.width, l.volumeTrack.size.height));
    place(metronomePills_[1], l.volumePill);
}

void LooperControl::relayout() {
    layout(lastY_, lastWidth_);
}

// --- refresh --------------------------------------------------------------------------

void LooperControl::refreshRuntime() {
    if (tornDown_) return;
    refreshConfigurationChildren();
    refreshTransportDisplay();
    const Config config = processor_->configuration();
    // Has to precede the two lines below, because applyAppearance puts back each pill's title and
    // colour.
    for (const auto& pill : metronomePills_) pill.applyAppearance(false, false);
    metronomePills_[1].textLayer->setString(looperVolumeText(config.metronomeVolume));
    metronomePills_[1].textLayer->setForegroundColor(ui::Theme::secondaryLabel());
}

void LooperControl::refreshConfigurationChildren() {
    const Config config = processor_->configuration();
    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        knobs_[i]->setValue(static_cast<double>(config.*kKnobs[i].field));
        // The configured value goes in first and the live MIDI value, if there is one, is applied
        // after it. The port name is the key to the live value.
        knobs_[i]->applyMIDILearnLiveValue(processor_->liveValue(kKnobs[i].port));
    }
    const auto& specs = pickerSpecs();
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        pickers_[i]->setOptions(specs[i].titles, shownIndex(specs[i], config.*specs[i].field));
        pickers_[i]->applyMIDILearnLiveValue(processor_->liveValue(specs[i].port));
    }
    metronomeToggle_->setOn(config.metronome);
    // After setOn, because it decides by the toggle. This catches a metronome switched in the
    // configuration by something other than a click here.
    syncClickConsumer();
    // The device list is fetched anew on each refresh, so devices that come or go show up; the
    // selection is looked up again in the same list.
    const auto& devices = ClickAudioEngine::shared().availableDevices();
    outputPicker_->setOptions(outputTitles(devices), looperOutputIndex(outputUIDs(devices), config.metronomeDeviceUID));
}

void LooperControl::refreshTransportDisplay() {
    // Read once, so that the dot and all the buttons are drawn for one and the same state.
    const LooperTransport transport = processor_->transport();
    countLayer_->setString(processor_->positionText());
    statusLayer_->setString(processor_->statusText());
    statusDotLayer_->setBackgroundColor(looperStatusColor(transport));
    for (std::size_t i = 0; i < transportButtons_.size(); ++i) {
        const auto state = looperTransportButtonState(transport, static_cast<int>(i));
        transportButtons_[i].applyAppearance(state.lit, state.disabled);
    }
    const bool hasUndo = processor_->hasUndoSnapshot();
    const bool hasRedo = processor_->hasRedoSnapshot();
    for (std::size_t i = 0; i < actionButtons_.size(); ++i)
        actionButtons_[i].applyAppearance(false,
                                          looperActionDisabled(static_cast<int>(i), transport, hasUndo, hasRedo));
}

// --- the metronome rows -------------------------------------------------------------

void LooperControl::onMetronomeToggled(bool on) {
    postConfigEdit(
        processor_, engine_.lock(), nodeID_, [on](Config& c) { c.metronome = on; }, true);
    // Decides by the toggle's own state, so it doesn't have to wait for the edit posted above to
    // reach the configuration.
    syncClickConsumer();
}

// Turns the toggle's state into a hold on the shared click engine. The flag remembers whether this
// control has one, so repeated calls add or remove at most once and the adds and removes stay
// balanced. After teardown the answer is always to let go.
void LooperControl::syncClickConsumer() {
    const bool shown = !tornDown_ && metronomeToggle_ && metronomeToggle_->isOn();
    if (shown == holdsClickConsumer_) return;
    holdsClickConsumer_ = shown;
    if (shown)
        ClickAudioEngine::shared().addConsumer();
    else
        ClickAudioEngine::shared().removeConsumer();
}

void LooperControl::onOutputPicked(int index) {
    auto& click = ClickAudioEngine::shared();
    // The first entry yields no UID, which the configuration stores as the system default.
    const auto uid = looperOutputUID(outputUIDs(click.availableDevices()), index);
    postConfigEdit(
        processor_, engine_.lock(), nodeID_, [uid](Config& c) { c.metronomeDeviceUID = uid; }, false);
    click.setSelectedDeviceUID(uid);
    // A running click engine is told of a named device directly; applyOutputDevice needs a UID, so
    // the default entry doesn't go this way.
    if (click.isRunning() && uid) click.applyOutputDevice(*uid);
}

// Only x counts; the height of the point is ignored. For x = 91.5 on a track starting at 60 the
// volume is 31.5 / 126 = 0.25, the fill becomes 31.5 wide and the text "25%".
void LooperControl::setMetronomeVolume(ui::Point at) {
    const ui::Rect track = volumeTrackLayer_->frame();
    const auto volume = looperVolumeAt(at.x, track);
    if (!volume) return;
    const float v = static_cast<float>(*volume);
    postConfigEdit(
        processor_, engine_.lock(), nodeID_, [v](Config& c) { c.metronomeVolume = v; }, false);
    ClickAudioEngine::shared().setVolume(v);
    // The fill and the text are updated here directly, so a drag shows at once without a whole
    // layout pass.
    ui::Rect fill = volumeFillLayer_->frame();
    fill.size.width = track.size.width * *volume;
    volumeFillLayer_->setFrame(fill);
    metronomePills_[1].textLayer->setString(looperVolumeText(*volume));
}

// --- presses ---------------------------------------------------------------------------

bool LooperControl::performTransport(int index) {
    if (index < 0 || index > 4) return false;
    // A disabled button still answers true: the press is used up and doesn't fall through to
    // something else. False means that there is no such button.
    if (looperTransportButtonState(processor_->transport(), index).disabled) return true;
    // Without an engine nothing is sent, but the press counts as handled all the same.
    if (auto engine = engine_.lock())
        postEngineCommand(EngineCommand(EngineCommand::LooperRequestTransition{nodeID_, kTransportActions[index]}),
                          engine);
    relayout();
    return true;
}

bool LooperControl::performAction(int index) {
    if (index < 0 || index > 5) return false;
    const LooperTransport transport = processor_->transport();
    // The same rule as in the drawing, asked again at the press, because the state may have
    // changed since the last refresh.
    if (looperActionDisabled(index, transport, processor_->hasUndoSnapshot(), processor_->hasRedoSnapshot()))
        return true;
    const auto engine = engine_.lock();
    switch (index) {
        case 0:
            postNodeCommand<EngineCommand::LooperUndo>(engine, nodeID_);
            break;
        case 1:
            postNodeCommand<EngineCommand::LooperRedo>(engine, nodeID_);
            break;
        case 2:
            postNodeCommand<EngineCommand::LooperDoubleLoopLength>(engine, nodeID_);
            break;
        case 3:
            postNodeCommand<EngineCommand::LooperHalveLoopLength>(engine, nodeID_);
            break;
        case 4:
            exportMIDIFile();
            break;
        default:
            importMIDIFile();
            break;
    }
    // Repeats the last layout, which also refreshes the buttons. If the action led to a teardown,
    // layout returns straight away.
    relayout();
    return true;
}

void LooperControl::setPressedButton(std::optional<PressedButton> button) {
    // Nothing to redraw when the button stays the same, such as a release without a press.
    if (pressedButton_ == button) return;
    // Finds the chrome for a button in the list of its kind; an index outside the list gives null
    // and is passed over.
    auto chrome = [this](const PressedButton& b) -> ButtonChrome* {
        auto& list = b.kind == PressedButton::Kind::transport ? transportButtons_ : actionButtons_;
        if (b.index < 0 || b.index >= static_cast<int>(list.size())) return nullptr;
        return &list[static_cast<std::size_t>(b.index)];
    };
    if (pressedButton_)
        if (auto* old = chrome(*pressedButton_)) old->isPressed = false;
    pressedButton_ = button;
    if (button)
        if (auto* now = chrome(*button)) now->isPressed = true;
    refreshRuntime();
}

// Only a release is acted on. A press can't be, as the call doesn't say which button is meant;
// mouseDown sets that.
void LooperControl::setPressed(bool pressed) {
    if (!pressed) setPressedButton(std::nullopt);
}

// --- pointer --------------------------------------------------------------------------

bool LooperControl::mouseDown(ui::Point p, ui::Rect) {
    for (std::size_t i = 0; i < transportButtons_.size(); ++i) {
        if (!transportButtons_[i].frame.contains(p)) continue;
        if (!performTransport(static_cast<int>(i))) return false;
        setPressedButton(PressedButton{PressedButton::Kind::transport, static_cast<int>(i)});
        return true;
    }
    for (std::size_t i = 0; i < actionButtons_.size(); ++i) {
        if (!actionButtons_[i].frame.contains(p)) continue;
        if (!performAction(static_cast<int>(i))) return false;
        setPressedButton(PressedButton{PressedButton::Kind::action, static_cast<int>(i)});
        return true;
    }
    // The track's frame remains when the rows are hidden, so without this check an invisible
    // slider would catch presses.
    if (metronomeOn()) {
        const ui::Rect track = volumeTrackLayer_->frame();
        // The thin track is made easier to hit by widening it above and below, not at the sides.
        const ui::Rect grab{{track.minX(), track.minY() - kLooperVolumeGrab},
                            {track.size.width, track.size.height + 2 * kLooperVolumeGrab}};
        if (grab.contains(p)) {
            setMetronomeVolume(p);
            isDraggingMetronomeVolume_ = true;
            return true;
        }
    }
    for (const auto& child : children_) {
        const auto& childLayer = *child->layer();
        const ui::Rect frame = childLayer.frame();
        // Hidden children are passed over; that concerns the output picker while the metronome is
        // off.
        if (childLayer.isHidden() || !frame.contains(p)) continue;
        // The child may be torn down by what its press does; keep it alive.
        const auto keep = child;
        if (keep->mouseDown(localTo(p, frame), frame)) {
            // Drags and the release go to this child from now on. The reference is weak, so it
            // doesn't keep the child alive. A child that declines the press leaves it to the next
            // one.
            activeChild_ = keep;
            return true;
        }
    }
    return false;
}

// Follows what the press took hold of, wherever the pointer is now. If neither the slider nor a
// child was taken, the drag has no effect.
void LooperControl::mouseDragged(ui::Point p, ui::Rect) {
    if (isDraggingMetronomeVolume_) {
        setMetronomeVolume(p);
        return;
    }
    if (auto child = activeChild_.lock()) {
        const ui::Rect frame = child->layer()->frame();
        child->mouseDragged(localTo(p, frame), frame);
    }
}

void LooperControl::mouseUp(ui::Point p, ui::Rect) {
    setPressedButton(std::nullopt);
    if (isDraggingMetronomeVolume_) {
        // The release point counts too, so the final volume is the one where the pointer was let
        // go.
        setMetronomeVolume(p);
        isDraggingMetronomeVolume_ = false;
        return;
    }
    if (auto child = activeChild_.lock()) {
        // Forgotten before the child is called, so the gesture is over whatever the release sets
        // off. The local pointer keeps the child alive for the call.
        activeChild_.reset();
        const ui::Rect frame = child->layer()->frame();
        child->mouseUp(localTo(p, frame), frame);
    }
}

void LooperControl::hover(ui::Point p, ui::Rect) {
    // Each child is told, also those the pointer isn't over, so that the one just left can drop
    // its hover state.
    for (const auto& child : children_) {
        const ui::Rect frame = child->layer()->frame();
        child->hover(localTo(p, frame), frame);
    }
    for (std::size_t i = 0; i < transportButtons_.size(); ++i)
        if (const auto it = decorators_.find(kTransportPorts[i]); it != decorators_.end())
            it->second->setHovered(transportButtons_[i].frame.contains(p));
    for (std::size_t i = 0; i < 4 && i < actionButtons_.size(); ++i)
        if (const auto it = decorators_.find(kActionPorts[i]); it != decorators_.end())
            it->second->setHovered(actionButtons_[i].frame.contains(p));
}

// Gives null for Export and Import, for an index out of range and after teardown; buttonMenu then
// has no menu to offer.
std::shared_ptr<MIDILearnDecorator> LooperControl::buttonDecorator(PressedButton button) const {
    const char* port = nullptr;
    if (button.kind == PressedButton::Kind::transport && button.index >= 0 && button.index < 5)
        port = kTransportPorts[button.index];
    else if (button.kind == PressedButton::Kind::action && button.index >= 0 && button.index < 4)
        port = kActionPorts[button.index];
    if (!port) return nullptr;
    const auto it = decorators_.find(port);
    return it == decorators_.end() ? nullptr : it->second;
}

std::shared_ptr<ui::Menu> LooperControl::buttonMenu(PressedButton button) const {
    const auto decorator = buttonDecorator(button);
    return decorator ? decorator->makeMenu() : nullptr;
}

std::shared_ptr<ui::Menu> LooperControl::contextMenu(ui::Point p, ui::Rect) {
    // Runs backwards, so that a child added later, whose layer lies above, is asked first. One
    // without a menu at this point lets the search go on, finally to the buttons.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        const auto& childLayer = *(*it)->layer();
        const ui::Rect frame = childLayer.frame();
        if (childLayer.isHidden() || !frame.contains(p)) continue;
        if (auto menu = (*it)->contextMenu(localTo(p, frame), frame)) return menu;
    }
    for (std::size_t i = 0; i < transportButtons_.size(); ++i)
        if (transportButtons_[i].frame.contains(p))
            return buttonMenu({PressedButton::Kind::transport, static_cast<int>(i)});
    for (std::size_t i = 0; i < actionButtons_.size(); ++i)
        if (actionButtons_[i].frame.contains(p)) return buttonMenu({PressedButton::Kind::action, static_cast<int>(i)});
    return nullptr;
}

// --- MIDI learn -------------------------------------------------------------------------

void LooperControl::refreshMIDILearnState() {
    // Clears the hover on the buttons' decorators; the next hover call sets it again where it
    // applies. Children take part if they implement the refresh interface.
    for (const auto& [port, decorator] : decorators_) decorator->setHovered(false);
    for (const auto& child : children_)
        if (auto* refreshing = dynamic_cast<MIDILearnStateRefreshing*>(child.get()))
            refreshing->refreshMIDILearnState();
}

// Marks the children that belong to the given port and unmarks the rest. With no port given, or
// for a child without one, the comparison is false, so passing nothing clears every highlight.
void LooperControl::hoveredValuePortDidChange(const std::optional<std::string>& portID) {
    hoveredValuePortID_ = portID;
    for (const auto& child : children_) {
        auto* highlightable = dynamic_cast<ValuePortHighlightable*>(child.get());
        if (!highlightable) continue;
        const auto* learnable = dynamic_cast<MIDILearnControllable*>(child.get());
        const auto childPort = learnable ? learnable->midiLearnPortID() : std::nullopt;
        highlightable->setValuePortHighlighted(portID && childPort && *portID == *childPort);
    }
}

// --- accessibility ----------------------------------------------------------------------

std::vector<NodeControlAccessibilityTextItem> LooperControl::accessibilityTextItems() const {
    // The layers and the processor still exist after teardown, but the control no longer offers
    // any text.
    if (tornDown_) return {};
    std::vector<NodeControlAccessibilityTextItem> items{
        {"looper-counter-" + nodeID_.string(), countLayer_->frame(), processor_->positionText()},
        {"looper-status-" + nodeID_.string(), statusLayer_->frame(), processor_->statusText()}};
    for (const auto& child : children_) {
        const ui::Rect frame = child->layer()->frame();
        for (auto item : child->accessibilityTextItems()) {
            // Children report frames relative to themselves; adding the child's origin brings them
            // into this control's coordinates.
            item.frame = offsetBy(item.frame, frame);
            items.push_back(std::move(item));
        }
    }
    return items;
}

// The buttons are listed whether or not they are disabled; performAccessibilityAction checks that
// when one is used.
std::vector<NodeControlAccessibilityActionItem> LooperControl::accessibilityActionItems() const {
    std::vector<NodeControlAccessibilityActionItem> items;
    for (std::size_t i = 0; i < transportButtons_.size(); ++i)
        items.push_back({looperTransportIdentifier(static_cast<int>(i), nodeID_), transportButtons_[i].frame,
                         transportButtons_[i].title});
    for (std::size_t i = 0; i < actionButtons_.size(); ++i)
        items.push_back(
            {looperActionIdentifier(static_cast<int>(i), nodeID_), actionButtons_[i].frame, actionButtons_[i].title});
    for (const auto& child : children_) {
        const ui::Rect frame = child->layer()->frame();
        for (auto item : child->accessibilityActionItems()) {
            item.frame = offsetBy(item.frame, frame);
            items.push_back(std::move(item));
        }
    }
    return items;
}

// The identifiers are built again and compared, so they must come from the same functions as in
// accessibilityActionItems. A disabled button is answered with true though it does nothing; an
// identifier that isn't a button's is passed to the children.
bool LooperControl::performAccessibilityAction(const std::string& identifier) {
    for (int i = 0; i < static_cast<int>(transportButtons_.size()); ++i)
        if (identifier == looperTransportIdentifier(i, nodeID_)) return performTransport(i);
    for (int i = 0; i < static_cast<int>(actionButtons_.size()); ++i)
        if (identifier == looperActionIdentifier(i, nodeID_)) return performAction(i);
    for (const auto& child : children_)
        if (child->performAccessibilityAction(identifier)) return true;
    return false;
}

// Resolves identifiers as performAccessibilityAction does. A match on Export or Import ends the
// search with no menu.
std::shared_ptr<ui::Menu> LooperControl::accessibilityMenu(const std::string& identifier) {
    for (int i = 0; i < static_cast<int>(transportButtons_.size()); ++i)
        if (identifier == looperTransportIdentifier(i, nodeID_)) return buttonMenu({PressedButton::Kind::transport, i});
    for (int i = 0; i < static_cast<int>(actionButtons_.size()); ++i)
        if (identifier == looperActionIdentifier(i, nodeID_)) return buttonMenu({PressedButton::Kind::action, i});
    for (const auto& child : children_)
        if (auto menu = child->accessibilityMenu(identifier)) return menu;
    return nullptr;
}

// --- teardown ---------------------------------------------------------------------------

void LooperControl::teardown() {
    activeChild_.reset();
    isDraggingMetronomeVolume_ = false;
    // Must be set before syncClickConsumer, which only then treats the metronome as off and gives
    // up its hold. It also stops any later layout or refresh from reaching the pointers cleared
    // below.
    tornDown_ = true;
    syncClickConsumer();  // lets go of the click output
    for (const auto& child : children_) {
        // The children are torn down while the list still owns them.
        child->teardown();
        child->layer()->removeFromSuperlayer();
    }
    children_.clear();
    decorators_.clear();
    // The list and these members share ownership of the same children, so all of them have to be
    // cleared for the children to be freed. For the metronome rows that matters most, as their
    // callbacks point to this control.
    knobs_ = {};
    pickers_ = {};
    metronomeToggle_.reset();
    outputPicker_.reset();
    // Our layers animate nothing on their own; removing them is all there is.
    while (!layer_->sublayers().empty()) layer_->sublayers().back()->removeFromSuperlayer();
}

}  // namespace qv
