// The processor header comes first: it names a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/messages/KeyboardProcessor.h"

#include "Quorvane/controls/messages/KeyboardControl.h"

#include <algorithm>
#include <string>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/ui/Theme.h"

namespace qv {

using controls::rect;

namespace {

// Per semitone of an octave: the black key's centre in white-key widths.
constexpr double kNoCentre = -1;
// White semitones hold kNoCentre, so the table also tells which keys are black. With the width of
// 0.62 that layout() gives a black key, the one centred at 0.68 spans 0.37 to 0.99 and lies wholly
// over the white key to its left.
constexpr double kOctaveCentres[12] = {kNoCentre, 0.68,      kNoCentre, 1.68,      kNoCentre, kNoCentre,
                                       3.68,      kNoCentre, 4.68,      kNoCentre, 5.68,      kNoCentre};

}  // namespace

// Walks the notes upwards and counts the white keys passed so far, which gives a white key its
// column and a black key the number of whites to its left.
std::vector<KeyboardControl::KeyDef> KeyboardControl::keyDefs() {
    std::vector<KeyDef> defs;
    defs.reserve(kKeyCount);
    int whiteCount = 0;
    for (int octave = 0; octave < 2; ++octave) {
        for (int offset = 0; offset < 12; ++offset) {
            KeyDef def;
            def.note = static_cast<std::uint8_t>(kLowestNote + 12 * octave + offset);
            // The exact comparison of doubles holds because the white entries are the same
            // constant, not a computed value.
            def.isBlack = kOctaveCentres[offset] != kNoCentre;
            // Taken before the count goes up, so a white key does not count itself. Note 73 gets
            // 8: seven whites from the first octave and note 72.
            def.whiteIndex = whiteCount;
            if (def.isBlack) {
                // An octave is seven white keys wide, so note 73 is centred at 0.68 + 7 = 7.68.
                def.blackOffset = kOctaveCentres[offset] + 7 * octave;
            } else {
                ++whiteCount;
            }
            defs.push_back(def);
        }
    }
    return defs;
}

std::shared_ptr<KeyboardControl> KeyboardControl::make(std::shared_ptr<KeyboardProcessor> processor, const UUID& nodeID,
                                                       const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<KeyboardControl>(std::move(processor), nodeID, engine);
}

KeyboardControl::KeyboardControl(std::shared_ptr<KeyboardProcessor> processor, const UUID& nodeID,
                                 const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("KeyboardControl")),
      nodeID_(nodeID),
      engine_(engine),
      processor_(std::move(processor)),
      keyboardLayer_(controls::makeLayer("keys")),
      topRuleLayer_(controls::makeLayer("topRule")) {
    const auto& palette = NodeControlPalette::shared();
    auto rule = ui::Theme::separator();
    rule.alpha *= 0.5;
    topRuleLayer_->setBackgroundColor(rule);
    layer_->addSublayer(topRuleLayer_);
    titleLayer_ = controls::makeTextLayer("title", 10, ui::FontWeight::semibold, palette.secondaryText);
    titleLayer_->setString("Keyboard");
    layer_->addSublayer(titleLayer_);
    subtitleLayer_ = controls::makeTextLayer("subtitle", 10, ui::FontWeight::medium, palette.secondaryText);
    subtitleLayer_->setFont(ui::Font::monospaced(10, ui::FontWeight::medium));
    subtitleLayer_->setAlignment(ui::TextAlignment::right);
    layer_->addSublayer(subtitleLayer_);
    layer_->addSublayer(keyboardLayer_);
    // Black keys never reach into the next white key, so note order is also
    // a correct stacking order.
    for (const auto& def : keyDefs()) {
        auto key = controls::makeLayer(def.isBlack ? "blackKey" : "whiteKey");
        key->setCornerRadius(def.isBlack ? 4 : 0);
        key->setBorderWidth(def.isBlack ? 0 : 0.5);
        keyboardLayer_->addSublayer(key);
        // The layer is already in the tree here, as the move leaves `key` empty.
        keys_.push_back({def, std::move(key)});
    }
    updateSubtitle();
    applyKeyColors();
}

KeyboardControl::~KeyboardControl() = default;

// Leaves a margin of 8 on both sides and divides the rest into 14 white columns. For w = 240, k is
// 224, u is 16 and b is 9.92, so the first black key spans 5.92 to 15.84. At w = 16 or less k is
// 0: the keys have no width and no press hits them.
void KeyboardControl::layout(double y, double w) {
    currentWidth_ = w;
    layer_->setFrame(rect(0, y, w, kHeight));
    topRuleLayer_->setFrame(rect(8, 0, std::max(w - 16, 0.0), 0.5));
    titleLayer_->setFrame(rect(8, 6, 70, 12));
    subtitleLayer_->setFrame(rect(w - 98, 6, 90, 12));
    updateSubtitle();
    const double k = std::max(w - 16, 0.0);
    keyboardLayer_->setFrame(rect(8, 24, k, kKeyHeight));
    const double u = k / kWhiteKeyCount;
    const double b = 0.62 * u;
    for (const auto& key : keys_) {
        if (key.def.isBlack) {
            key.layer->setFrame(rect(*key.def.blackOffset * u - b / 2, 0, b, kBlackKeyHeight));
        } else {
            key.layer->setFrame(rect(key.def.whiteIndex * u, 0, u, kKeyHeight));
        }
    }
    applyKeyColors();
}

// The stored channel counts from 0 and is shown from 1, so 9 reads "Ch 10". Without a processor
// the text stays as it is.
void KeyboardControl::updateSubtitle() {
    if (!processor_) return;
    const auto config = processor_->configuration();
    subtitleLayer_->setString("Ch " + std::to_string(config.outputChannel + 1) + "  Vel " +
                              std::to_string(config.velocity));
}

// Two passes are needed because the white frames run the full height beneath the black ones. In a
// row 240 wide, the point (10, 20) gives note 61, while (10, 50) lies below the black key and
// gives 60.
std::optional<std::uint8_t> KeyboardControl::noteAt(ui::Point p) const {
    for (const bool black : {true, false}) {
        for (const auto& key : keys_) {
            if (key.def.isBlack == black && key.layer->frame().contains(p)) return key.def.note;
        }
    }
    return std::nullopt;
}

bool KeyboardControl::mouseDown(ui::Point at, ui::Rect) {
    // Comes before the hit test, so a press on the header also refreshes the channel and velocity,
    // although it returns false.
    updateSubtitle();
    const ui::Rect area = keyboardLayer_->frame();
    if (!area.contains(at)) return false;
    // Key frames are relative to the keyboard layer, so its origin is taken off first.
    const auto note = noteAt({at.x - area.minX(), at.y - area.minY()});
    if (!note) return false;
    setActiveNote(note);
    // True even when the pressed key was already held and nothing was posted: the press still
    // belongs to the keyboard.
    return true;
}

void KeyboardControl::mouseDragged(ui::Point to, ui::Rect) {
    const ui::Rect area = keyboardLayer_->frame();
    // Leaving the keyboard counts as no key and ends the note; coming back in the same drag starts
    // one again.
    setActiveNote(area.contains(to) ? noteAt({to.x - area.minX(), to.y - area.minY()}) : std::nullopt);
}

void KeyboardControl::mouseUp(ui::Point, ui::Rect) {
    setActiveNote(std::nullopt);
}

void KeyboardControl::teardown() {
    // With no note held this posts nothing, so teardown may be called more than once.
    setActiveNote(std::nullopt);
}

// Presses, drags, releases and teardown all change the note through here, which keeps each note-on
// paired with a note-off. Going from 60 to 61 posts 60 off, then 61 on; going to no note posts
// only the off.
bool KeyboardControl::setActiveNote(std::optional<std::uint8_t> note) {
    // A drag that stays within one key stops here, so the note is not struck again for every mouse
    // move.
    if (activeNote_ == note) return false;
    if (activeNote_) post(*activeNote_, false);
    activeNote_ = note;
    if (note) post(*note, true);
    applyKeyColors();
    return true;
}

void KeyboardControl::post(std::uint8_t note, bool on) {
    // Without an engine the held note still shows; nothing reaches the processor.
    if (auto engine = engine_.lock())
        postEngineCommand(EngineCommand(EngineCommand::SetKeyboardNote{nodeID_, note, on}), engine);
}

// Repaints all the keys from activeNote_ instead of tracking which two changed. The held blue is
// made fainter on white keys.
void KeyboardControl::applyKeyColors() {
    auto heldWhite = ui::Theme::systemBlue();
    heldWhite.alpha *= 0.55;
    for (const auto& key : keys_) {
        const bool held = activeNote_ && *activeNote_ == key.def.note;
        if (key.def.isBlack) {
            key.layer->setBackgroundColor(held ? ui::Theme::systemBlue() : ui::Color::rgb(0.12, 0.12, 0.12));
            key.layer->setBorderColor(ui::Color::clear());
        } else {
            key.layer->setBackgroundColor(held ? heldWhite : ui::Color::rgb(0.94, 0.94, 0.94));
            key.layer->setBorderColor(ui::Color::black(0.16));
        }
    }
}

}  // namespace qv
