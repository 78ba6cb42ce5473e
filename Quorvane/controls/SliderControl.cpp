/*
 * Turns pointer positions on a horizontal track into values and shows them as a fill and a
 * formatted text. Presses, drags and accessibility actions all end in setValueFromX(), which
 * snaps, clamps, stores, redraws and then calls the change handler. Two values are kept: the
 * configured one, and the shown one that a live MIDI value may replace for a while. Pointer
 * positions are measured against the track layer's frame, so layout() has to run before any input.
 */
#include "Quorvane/controls/SliderControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/TextLayer.h"

namespace qv {

using controls::rect;

std::shared_ptr<SliderControl> SliderControl::make(std::string label, MIDILearnRange range, double value, double step,
                                                   std::string formatString, std::function<void(double)> onChange) {
    return std::make_shared<SliderControl>(std::move(label), range, value, step, std::move(formatString),
                                           std::move(onChange));
}

SliderControl::SliderControl(std::string label, MIDILearnRange range, double value, double step,
                             std::string formatString, std::function<void(double)> onChange)
    : layer_(controls::makeLayer("SliderControl")),
      highlightLayer_(controls::makeLayer("highlight")),
      trackLayer_(controls::makeLayer("track")),
      fillLayer_(controls::makeLayer("fill")),
      label_(std::move(label)),
      range_(range),
      step_(step),
      formatString_(std::move(formatString)),
      currentValue_(value),
      configValue_(value),
      onChange_(std::move(onChange)) {
    const auto& palette = NodeControlPalette::shared();
    highlightLayer_->setCornerRadius(4);
    highlightLayer_->setBorderWidth(1);
    // The border has a width but no colour yet, so no outline shows on a new row.
    highlightLayer_->setBorderColor(ui::Color::clear());
    layer_->addSublayer(highlightLayer_);
    labelLayer_ = controls::makeTextLayer("label", 10, ui::FontWeight::medium, palette.secondaryText);
    layer_->addSublayer(labelLayer_);
    valueLayer_ = ui::TextLayer::make();
    valueLayer_->setName("value");
    valueLayer_->setFont(ui::Font::monospacedDigit(10, ui::FontWeight::regular));
    valueLayer_->setForegroundColor(palette.primaryText);
    valueLayer_->setAlignment(ui::TextAlignment::right);
    layer_->addSublayer(valueLayer_);
    trackLayer_->setBackgroundColor(palette.track);
    trackLayer_->setCornerRadius(3);
    layer_->addSublayer(trackLayer_);
    fillLayer_->setBackgroundColor(palette.accent);
    fillLayer_->setCornerRadius(3);
    // The fill is a child of the track, so updateFill() places it at 0, 0 in the track's own
    // coordinates.
    trackLayer_->addSublayer(fillLayer_);
    // Needs valueLayer_ and formatString_ in place. The fill waits for layout(), as it depends on
    // the track's width.
    updateValueText();
}

SliderControl::~SliderControl() = default;

// Walks the format once and calls snprintf only with a pattern of its own, so a format asking for
// other arguments cannot read any. Several "%f" in one format all show the same value.
std::string SliderControl::formatValue(const std::string& format, double value) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%f" or "%.Nf"; anything else stays literal text.
        std::size_t j = i + 1;
        // The precision printf uses when none is written; "%.f" means 0 instead.
        int decimals = 6;
        if (j < format.size() && format[j] == '.') {
            decimals = 0;
            ++j;
            // The bound keeps the number from overflowing. "%.1234f" stops after 123, finds a 4
            // where the f should be and is copied as literal text.
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && decimals < 100) {
                decimals = decimals * 10 + (format[j] - '0');
                ++j;
            }
        }
        if (j < format.size() && format[j] == 'f') {
            decimals = std::min(decimals, 20);
            // The first call only measures. The buffer has one extra char for the terminating
            // null, which the resize below drops again.
            const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
            if (length > 0) {
                std::string number(static_cast<std::size_t>(length) + 1, '\0');
                std::snprintf(number.data(), number.size(), "%.*f", decimals, value);
                number.resize(static_cast<std::size_t>(length));
                out += number;
            }
            i = j;
        } else {
            // Only the percent sign is consumed here; the loop copies what follows, so "%d" comes
            // out as "%d".
            out += '%';
        }
    }
    return out;
}

void SliderControl::updateValueText() {
    // Half a step of tolerance: with step 1 and a word at 0, a live 0.4 still shows the word and
    // 0.5 shows the number. The floor of 1e-9 keeps an exact match working when the step is 0.
    if (valueWord_ && std::abs(currentValue_ - valueWord_->first) < 0.5 * std::max(step_, 1e-9))
        valueLayer_->setString(valueWord_->second);
    else
        valueLayer_->setString(formatValue(formatString_, currentValue_));
}

void SliderControl::setValueWord(double value, std::string word) {
    // One word is held at a time; a second call replaces the first.
    valueWord_.emplace(value, std::move(word));
    updateValueText();
}

void SliderControl::updateFill() {
    const double span = range_.upper - range_.lower;
    // Written as a negation so that a NaN span returns here as well.
    if (!(span > 0)) return;  // an empty range keeps the fill as it was
    const double fraction = safe::clamp((currentValue_ - range_.lower) / span, 0, 1);
    fillLayer_->setFrame(rect(0, 0, trackLayer_->bounds().size.width * fraction, kTrackHeight));
}

void SliderControl::layout(double y, double w) {
    layer_->setFrame(rect(0, y, w, kHeight));
    highlightLayer_->setFrame(rect(4, 1, std::max(w - 8, 0.0), 26));
    labelLayer_->setFrame(rect(8, 2, w / 2 - 8, 14));
    labelLayer_->setString(label_);
    valueLayer_->setFrame(rect(w / 2, 2, w / 2 - 8, 14));
    // Must be set before updateFill() and the decorator, which both read the track's geometry. A
    // row of 224 gives a track at x 12, 200 wide.
    trackLayer_->setFrame(rect(8 + kTrackInsetX, 16, w - 16 - 2 * kTrackInsetX, kTrackHeight));
    updateFill();
    if (decorator_) decorator_->layout(trackLayer_->frame());
}

// Grows the track only up and down: y 16 to 22 becomes 10 to 28, while the left and right ends
// stay exact.
ui::Rect SliderControl::hitRect() const {
    const ui::Rect track = trackLayer_->frame();
    return rect(track.minX(), track.minY() - kHitSlopY, track.size.width, track.size.height + 2 * kHitSlopY);
}

void SliderControl::setValueFromX(double x) {
    const ui::Rect track = trackLayer_->frame();
    // A row narrower than the insets has no track to divide by: t = 0.
    const double t = track.size.width > 0 ? safe::clamp((x - track.minX()) / track.size.width, 0, 1) : 0;
    const double span = range_.upper - range_.lower;
    double v = range_.lower + t * span;
    if (step_ > 0) {
        // The grid starts at 0 and not at the lower bound, so snapping can leave the range: in 1
        // to 16 with step 5, a value of 1 snaps to 0. The clamp therefore has to come after it.
        const double snapped = std::round(v / step_) * step_;
        // A very small step can make the division overflow to infinity; the unsnapped value is
        // kept then.
        if (std::isfinite(snapped)) v = snapped;
    }
    v = std::min(std::max(v, range_.lower), range_.upper);
    // Writing both values means an edit also replaces a live value that is showing.
    currentValue_ = configValue_ = v;
    updateValueText();
    updateFill();
    if (onChange_) {
        // The local copy keeps the callable alive if the handler destroys this row. No member may
        // be used after the call.
        auto onChange = onChange_;  // the edit may rebuild the row
        onChange(v);
    }
}

bool SliderControl::mouseDown(ui::Point at, ui::Rect) {
    if (!hitRect().contains(at)) return false;
    setValueFromX(at.x);
    return true;
}

// There is no hit test, so the caller decides when a drag belongs to this row. An x beyond either
// end gives that end's value.
void SliderControl::mouseDragged(ui::Point to, ui::Rect) {
    setValueFromX(to.x);
}

void SliderControl::mouseUp(ui::Point at, ui::Rect) {
    // A drag may end outside the row, so the hover state is worked out again from the release
    // point.
    if (decorator_) decorator_->setHovered(controls::boundsContain(*layer_, at));
}

void SliderControl::hover(ui::Point at, ui::Rect) {
    if (decorator_) decorator_->setHovered(controls::boundsContain(*layer_, at));
}

std::shared_ptr<ui::Menu> SliderControl::contextMenu(ui::Point at, ui::Rect) {
    if (!decorator_ || !controls::boundsContain(*layer_, at)) return nullptr;
    return decorator_->makeMenu();
}

std::string SliderControl::slug() const {
    // Identifiers follow the port once one is configured and go back to the label after
    // teardown().
    return identifierSlug(portID_ ? *portID_ : label_);
}

std::vector<NodeControlAccessibilityTextItem> SliderControl::accessibilityTextItems() const {
    return {{"display-" + slug(), valueLayer_->frame(), valueLayer_->string()}};
}

std::vector<NodeControlAccessibilityActionItem> SliderControl::accessibilityActionItems() const {
    return {{"slider-" + slug(), trackLayer_->frame(), label_}};
}

bool SliderControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != "slider-" + slug()) return false;
    const ui::Rect track = trackLayer_->frame();
    // The action carries no position, so it aims at three quarters of the track: a range of 0 to
    // 100 with step 1 gives 75.
    return performAccessibilityActionAt(identifier, {track.minX() + 0.75 * track.size.width, track.midY()});
}

bool SliderControl::performAccessibilityActionAt(const std::string& identifier, ui::Point at) {
    if (identifier != "slider-" + slug() || !hitRect().contains(at)) return false;
    setValueFromX(at.x);
    return true;
}

std::shared_ptr<ui::Menu> SliderControl::accessibilityMenu(const std::string& identifier) {
    if (!decorator_ || identifier != "slider-" + slug()) return nullptr;
    return decorator_->makeMenu();
}

void SliderControl::teardown() {
    decorator_.reset();
    portID_.reset();
}

void SliderControl::configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    // Takes the track's current frame; later calls of layout() hand the decorator the new one.
    MIDILearnDecorator::install(decorator_, portID_, std::move(descriptor), *layer_, trackLayer_->frame());
}

void SliderControl::applyMIDILearnLiveValue(std::optional<double> value) {
    // NaN is no value: the configured value shows again.
    currentValue_ = value && !std::isnan(*value) ? *value : configValue_;
    updateValueText();
    updateFill();
}

void SliderControl::refreshMIDILearnState() {
    if (decorator_) decorator_->setHovered(false);
}

void SliderControl::setValuePortHighlighted(bool highlighted) {
    controls::applyValuePortHighlight(*highlightLayer_, highlighted);
}

}  // namespace qv
