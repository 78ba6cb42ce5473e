/*
 * Draws the knob from two numbers: configValue_, the value set by the owner or by a drag, and
 * currentValue_, the one shown, which a live MIDI value may replace for a while. Drags and
 * setValue() write both; a live value writes currentValue_ alone. layout() works out centre,
 * radius and stroke, and drawing, hit testing and accessibility frames rely on them, so it must
 * run before they mean anything. Changes of value go through updateValueArc() and
 * updateTextLayer(), which keep arc and caption in step.
 */
#include "Quorvane/controls/ArcKnobControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "platform/text/Graphemes.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"

namespace qv {

using controls::rect;

std::shared_ptr<ArcKnobControl> ArcKnobControl::make(std::string label, MIDILearnRange range, double value, double step,
                                                     double origin, double height, ui::Color accentColor,
                                                     std::function<void(double)> onChange) {
    return std::make_shared<ArcKnobControl>(std::move(label), range, value, step, origin, height, accentColor,
                                            std::move(onChange));
}

ArcKnobControl::ArcKnobControl(std::string label, MIDILearnRange range, double value, double step, double origin,
                               double height, ui::Color accentColor, std::function<void(double)> onChange)
    : layer_(controls::makeLayer("ArcKnobControl")),
      height_(height),
      highlightLayer_(controls::makeLayer("highlight")),
      trackLayer_(ui::ShapeLayer::make()),
      valueLayer_(ui::ShapeLayer::make()),
      textLayer_(ui::TextLayer::make()),
      label_(std::move(label)),
      range_(range),
      step_(step),
      origin_(origin),
      accentColor_(accentColor),
      currentValue_(value),
      configValue_(value),
      onChange_(std::move(onChange)) {
    const auto& palette = NodeControlPalette::shared();
    highlightLayer_->setCornerRadius(6);
    highlightLayer_->setBorderWidth(1);
    highlightLayer_->setBorderColor(ui::Color::clear());
    layer_->addSublayer(highlightLayer_);
    trackLayer_->setName("track");
    trackLayer_->setFillColor(ui::Color::clear());
    trackLayer_->setStrokeColor(palette.track);
    trackLayer_->setLineCap(ui::LineCap::round);
    layer_->addSublayer(trackLayer_);
    valueLayer_->setName("valueArc");
    valueLayer_->setFillColor(ui::Color::clear());
    valueLayer_->setStrokeColor(accentColor_);
    valueLayer_->setLineCap(ui::LineCap::round);
    layer_->addSublayer(valueLayer_);
    // Set together with the font below, because updateTextLayer() replaces the font just when the
    // size differs from baseFontSize_.
    baseFontSize_ = fontSize(false);
    textLayer_->setName("text");
    textLayer_->setFont(ui::Font::system(baseFontSize_, ui::FontWeight::semibold));
    textLayer_->setForegroundColor(palette.secondaryText);
    textLayer_->setAlignment(ui::TextAlignment::center);
    textLayer_->setTruncation(ui::Truncation::tail);
    textLayer_->setWrapped(false);
    layer_->addSublayer(textLayer_);
    updateTextLayer(false);
}

ArcKnobControl::~ArcKnobControl() = default;

// Scales with the height within limits, smaller for captions over four graphemes. At height 50 a
// value gets 11, a short caption 10 and a long one 8.5.
double ArcKnobControl::fontSize(bool showingValue) const {
    const double h = height_;
    if (showingValue) return std::max(std::min(0.22 * h, 12.0), 9.0);
    if (text::graphemeCount(label_) > 4) return std::max(std::min(0.17 * h, 10.0), 8.0);
    return std::max(std::min(0.2 * h, 11.0), 9.0);
}

void ArcKnobControl::updateTextLayer(bool showingValue) {
    const double size = fontSize(showingValue);
    // baseFontSize_ is the size now in the layer, for caption or value alike, so an unchanged size
    // skips making a new font.
    if (size != baseFontSize_) {
        textLayer_->setFont(ui::Font::system(size, ui::FontWeight::semibold));
        baseFontSize_ = size;
    }
    const auto& palette = NodeControlPalette::shared();
    if (showingValue) {
        textLayer_->setString(controls::wholeNumberText(currentValue_, configValue_));
        textLayer_->setForegroundColor(palette.primaryText);
    } else {
        textLayer_->setString(label_);
        textLayer_->setForegroundColor(palette.secondaryText);
    }
}

// Maps the range linearly onto the track: in 0 to 100, value 50 gives 3π/4 + 3π/4 = 3π/2, the top
// of the knob. It divides by the span, so callers must rule out an empty range first, and it does
// not clamp.
double ArcKnobControl::angle(double value) const {
    const double span = range_.upper - range_.lower;
    return kArcStart + (value - range_.lower) / span * kArcSweep;
}

void ArcKnobControl::updateValueArc() {
    const double span = range_.upper - range_.lower;
    double a = kArcStart, b = kArcStart;
    // An empty or reversed range leaves both angles equal, which counts as no arc below.
    if (span > 0) {
        // Ordering the two ends lets the arc grow either way from the origin. With range -50 to
        // 50, origin 0 and value -25, it runs from 9π/8 to 3π/2, left of the top.
        a = angle(std::min(currentValue_, origin_));
        b = angle(std::max(currentValue_, origin_));
    }
    // Not finite (an unbounded range or value) draws nothing either.
    if (!(std::abs(b - a) >= 0.001) || !std::isfinite(a) || !std::isfinite(b)) {
        // Also reached when the value sits on the origin. Angles and path are cleared together, so
        // no earlier arc stays visible or is reported.
        valueArc_.reset();
        valueLayer_->setPath(ui::Path());
        return;
    }
    valueArc_ = {a, b};
    // Increasing angle: clockwise on the y-down screen.
    valueLayer_->setPath(ui::Path().addArc(knobCenter_, knobRadius_, a, b, true));
    valueLayer_->setFrame(layer_->bounds());
}

void ArcKnobControl::layout(double y, double w) {
    const double h = height_;
    layer_->setFrame(rect(0, y, w, h));
    highlightLayer_->setFrame(rect(2, 2, std::max(w - 4, 0.0), std::max(h - 4, 0.0)));
    // The knob fits the smaller of height and width less margins. For w = 60 and h = 50 the margin
    // is 7.2 and d = 48, giving radius 19.2, stroke about 3.4 and a text box about 37 wide and 12
    // high.
    const double margin = 2 * std::clamp(0.06 * w, 2.0, 5.0);
    const double d = std::min(h - 2, w - margin);
    knobRadius_ = 0.4 * d;
    strokeWidth_ = std::max(d / 14, 2.5);
    knobCenter_ = {w / 2, h / 2};
    trackLayer_->setLineWidth(strokeWidth_);
    valueLayer_->setLineWidth(strokeWidth_);
    trackLayer_->setPath(ui::Path().addArc(knobCenter_, knobRadius_, kArcStart, kArcStart + kArcSweep, true));
    trackLayer_->setFrame(layer_->bounds());
    const double textW = 0.78 * d, textH = std::max(0.24 * h, 12.0);
    textLayer_->setFrame(rect(knobCenter_.x - textW / 2, knobCenter_.y - textH / 2, textW, textH));
    // Needs the new centre, radius and layer bounds, so it stays after them; the decorator's
    // square below needs the radius too.
    updateValueArc();
    if (decorator_) decorator_->layout(knobSquare());
}

ui::Rect ArcKnobControl::knobSquare() const {
    const double r = knobRadius_;
    return rect(knobCenter_.x - r, knobCenter_.y - r, 2 * r, 2 * r);
}

bool ArcKnobControl::mouseDown(ui::Point p, ui::Rect) {
    const double distance = std::hypot(p.x - knobCenter_.x, p.y - knobCenter_.y);
    // A round target around the centre: radius 19.2 and stroke 3.4 accept presses up to about 32.6
    // points away. Written as a negated comparison, so a NaN distance is a miss.
    if (!(distance < knobRadius_ + strokeWidth_ + kHitSlop)) return false;
    isDragging_ = true;
    // Drags are measured from this value and height, so the press itself changes nothing. The
    // start is the shown value, which may be a live one.
    dragStartValue_ = currentValue_;
    dragStartY_ = p.y;
    updateTextLayer(true);
    return true;
}

void ArcKnobControl::mouseDragged(ui::Point p, ui::Rect) {
    if (!isDragging_) return;
    const double span = range_.upper - range_.lower;
    // Up is positive, as y grows downwards. With height 50 and range 0 to 127, moving up 25 points
    // adds 25 / 100 * 127 = 31.75, so 64 becomes 95.75 and rounds to 96. A height of zero gives no
    // travel.
    const double travel = height_ > 0 ? (dragStartY_ - p.y) / (2 * height_) * span : 0;
    double v = std::round(dragStartValue_ + travel);
    // Clamped after rounding, so a fractional bound can be reached: with an upper bound of 10.5,
    // 10.7 rounds to 11 and ends at 10.5.
    v = std::min(std::max(v, range_.lower), range_.upper);
    currentValue_ = configValue_ = v;
    updateValueArc();
    updateTextLayer(true);
    if (onChange_) {
        // Value and drawing are already up to date when the callback runs, and the local copy
        // keeps the function alive if this knob is destroyed meanwhile. Touch no member after the
        // call.
        auto onChange = onChange_;  // the edit may rebuild the row
        onChange(v);
    }
}

void ArcKnobControl::mouseUp(ui::Point at, ui::Rect) {
    isDragging_ = false;
    // The pointer may have left the row during the drag, so hover is worked out anew here. No
    // value is reported; the last drag event already did that.
    isHovered_ = controls::boundsContain(*layer_, at);
    updateTextLayer(showsValueOnHover_ && isHovered_);
    if (decorator_) decorator_->setHovered(isHovered_);
}

void ArcKnobControl::hover(ui::Point at, ui::Rect) {
    const bool inside = controls::boundsContain(*layer_, at);
    // The caption is redone on entering or leaving, and a drag in progress keeps the value showing
    // even outside.
    if (inside != isHovered_) {
        isHovered_ = inside;
        updateTextLayer(isDragging_ || (inside && showsValueOnHover_));
    }
    if (decorator_) decorator_->setHovered(inside);
}

std::shared_ptr<ui::Menu> ArcKnobControl::contextMenu(ui::Point at, ui::Rect) {
    if (!decorator_ || !controls::boundsContain(*layer_, at)) return nullptr;
    return decorator_->makeMenu();
}

std::string ArcKnobControl::slug() const {
    // The port id takes precedence over the caption, so the accessibility identifiers can change
    // when MIDI learn is configured.
    return identifierSlug(portID_ ? *portID_ : label_);
}

std::vector<NodeControlAccessibilityTextItem> ArcKnobControl::accessibilityTextItems() const {
    const ui::Rect frame = textLayer_->frame();
    // Two items over one frame: the first carries the value even while the caption shows, the
    // second whatever text is drawn at the moment.
    return {{"display-" + slug(), frame, controls::wholeNumberText(currentValue_, configValue_)},
            {"visible-" + slug(), frame, textLayer_->string()}};
}

std::vector<NodeControlAccessibilityActionItem> ArcKnobControl::accessibilityActionItems() const {
    // Covers the drawn ring with its stroke, not the extra slop that mouseDown() accepts.
    const double half = knobRadius_ + strokeWidth_;
    return {{"knob-" + slug(), rect(knobCenter_.x - half, knobCenter_.y - half, 2 * half, 2 * half), label_}};
}

std::shared_ptr<ui::Menu> ArcKnobControl::accessibilityMenu(const std::string& identifier) {
    if (!decorator_ || identifier != "knob-" + slug()) return nullptr;
    return decorator_->makeMenu();
}

void ArcKnobControl::teardown() {
    decorator_.reset();
    trackLayer_->setPath(ui::Path());
    valueLayer_->setPath(ui::Path());
    valueArc_.reset();
    textLayer_->setString({});
}

void ArcKnobControl::configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    MIDILearnDecorator::install(decorator_, portID_, std::move(descriptor), *layer_, knobSquare());
}

// Shows a live value without changing the configured one: with 40 configured, a live 90 shows 90,
// and an empty value brings 40 back. onChange_ is not called.
void ArcKnobControl::applyMIDILearnLiveValue(std::optional<double> value) {
    // NaN is no value: the configured value shows again.
    currentValue_ = value && !std::isnan(*value) ? *value : configValue_;
    updateValueArc();
    updateTextLayer(isDragging_ || (showsValueOnHover_ && isHovered_));
}

void ArcKnobControl::refreshMIDILearnState() {
    isHovered_ = false;
    // A drag in progress goes on showing its value; otherwise the caption returns.
    updateTextLayer(isDragging_);
    if (decorator_) decorator_->setHovered(false);
}

void ArcKnobControl::setValuePortHighlighted(bool highlighted) {
    controls::applyValuePortHighlight(*highlightLayer_, highlighted);
}

// Does not call onChange_, so an owner can push a value in without hearing it back. The value is
// taken as given, without rounding or clamping.
void ArcKnobControl::setValue(double value) {
    currentValue_ = configValue_ = value;
    updateValueArc();
    updateTextLayer(isDragging_ || (showsValueOnHover_ && isHovered_));
}

void ArcKnobControl::setShowsValueOnHover(bool shows) {
    showsValueOnHover_ = shows;
    // Takes effect at once when the pointer is already over the knob.
    updateTextLayer(isDragging_ || (showsValueOnHover_ && isHovered_));
}

}  // namespace qv
