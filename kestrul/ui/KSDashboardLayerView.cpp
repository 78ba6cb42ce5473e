/*
 * Turns one channel's state into property changes on layers that are built once per size. The
 * manager's callback enters renderFrame(), which picks the state, counts quiet calls and hands the
 * state to one updater per row. The updaters find their layers by position in the vectors, so the
 * push order in rebuildLayers() is a contract with them. A rebuild shows the idle look until the
 * next render that draws. The fades are worked out afresh from host time at each render, so no
 * animation runs between calls.
 */
#include "kestrul/ui/KSDashboardLayerView.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "QuorvaneCore/ChordData.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "kestrul/ui/KSColors.h"
#include "platform/clock/HostClock.h"
#include "platform/ui/Transaction.h"

namespace qv::kestrul {

using ui::Color;
using ui::Layer;
using ui::Rect;

namespace {

constexpr ui::Font kValueFont = ui::Font::monospaced(12, ui::FontWeight::bold);
constexpr ui::Font kCaptionFont = ui::Font::system(9, ui::FontWeight::semibold);
// Tracks and fills share this length, so a reading of 127 ends exactly at the track's end. The
// bend bar writes half of it as 27, so the two numbers must change together.
constexpr double kBarLength = 54;

const std::array<const char*, 12>& pitchClassNames() {
    static const std::array<const char*, 12> names{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return names;
}

// Seconds in host ticks, through the clock's timebase.
clock::HostTime ticks(std::uint64_t seconds) {
    static const clock::Timebase base = clock::timebase();
    // Multiplying before dividing keeps the integer division from losing precision early. With
    // numer 125 and denom 3, ticks(2) is 2,000,000,000 * 3 / 125 = 48,000,000.
    return seconds * 1'000'000'000ULL * base.denom / base.numer;
}

Rect box(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

// Keeps the origin and height, so a bar grows to the right from a fixed left edge. The bend fill
// moves its left edge too and therefore sets its whole frame.
void setWidth(Layer& layer, double width) {
    const Rect f = layer.frame();
    layer.setFrame({f.origin, {width, f.size.height}});
}

// Writes the pitch name once per octave, separated by spaces: class 4 with octaves 4 and 5 gives
// "E3 E4". An empty collection gives an empty string, so callers that want the bare name must
// choose it themselves.
std::string octavesText(std::size_t pitchClass, const auto& octaves) {
    std::string text;
    for (int octave : octaves) {
        if (!text.empty()) text += ' ';
        text += pitchClassNames()[pitchClass];
        text += std::to_string(ChordData::noteOctave(octave * 12));  // kept as note / 12
    }
    return text;
}

}  // namespace

// The first call settles the answer for the whole process: a screen that appears or changes later
// has no effect, and neither does moving the window.
double KSDashboardLayerView::backingScaleFactor() {
    static const double scale = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->devicePixelRatio() : 2.0;
    }();
    return scale;
}

KSDashboardLayerView::KSDashboardLayerView(std::shared_ptr<EndpointDashboardManager> manager,
                                           std::optional<DashboardKey> forceKey, QWidget* parent)
    : LayerHost(parent), manager_(std::move(manager)), forceKey_(std::move(forceKey)) {
    setFlippedRoot(true);
    setCursor(Qt::ArrowCursor);
    rootLayer().setBackgroundColor(Color::clear());
    // The view's own address serves as the observer key: it is unique while the view lives, and
    // the destructor hands the same key back.
    observerID_ = this;
    // The callback holds a guarded pointer rather than this, so a call that arrives after the
    // widget is destroyed does nothing.
    QPointer<KSDashboardLayerView> weak(this);
    manager_->addRenderObserver(observerID_, [weak] {
        if (weak) weak->renderFrame();
    });
    // Gives the accessors and the first render layers to work on even before a resize event
    // arrives.
    rebuildLayers();
}

KSDashboardLayerView::~KSDashboardLayerView() {
    if (observerID_) manager_->removeRenderObserver(observerID_);
}

// Rows hang from the top edge and the chip row is centred, so a new size moves frames. Rebuilding
// empties the vectors, so references taken from the accessors before a resize must not be used
// after it.
void KSDashboardLayerView::resizeEvent(QResizeEvent* event) {
    LayerHost::resizeEvent(event);
    rebuildLayers();
}

// Builds one cell, 58 wide and 28 high, from its bottom-left corner: bar at 1 to 5, value at 6 to
// 20, caption at 17 to 28. It adds the layers to the root itself, the fill after the track it
// covers; the caller only stores the returned handles. The fill starts with no width and gets its
// colour from the updaters.
KSDashboardLayerView::Control KSDashboardLayerView::makeControl(const std::string& caption, double x, double y) {
    Layer& root = rootLayer();
    const double scale = backingScaleFactor();
    Control c{KSScaledTextLayer::make(), KSScaledTextLayer::make(), Layer::make(), Layer::make()};
    c.label->setFrame(box(x, y + 17, 58, 11));
    c.label->setFont(kCaptionFont);
    c.label->setForegroundColor(grey(0.75));
    c.label->setString(caption);
    c.value->setFrame(box(x, y + 6, 58, 14));
    c.value->setFont(kValueFont);
    c.value->setForegroundColor(Color::white());
    c.barTrack->setFrame(box(x + 2, y + 1, kBarLength, 4));
    c.barTrack->setCornerRadius(2);
    c.barTrack->setBackgroundColor(grey(0.2));
    c.barFill->setFrame(box(x + 2, y + 1, 0, 4));
    c.barFill->setCornerRadius(2);
    for (auto* text : {c.label.get(), c.value.get()}) {
        text->setAlignment(ui::TextAlignment::center);
        text->setContentsScale(scale);
    }
    root.addSublayer(c.label);
    root.addSublayer(c.value);
    root.addSublayer(c.barTrack);
    root.addSublayer(c.barFill);
    return c;
}

void KSDashboardLayerView::rebuildLayers() {
    ui::Transaction transaction;
    Layer& root = rootLayer();
    root.removeAllSublayers();
    // The vectors must be emptied together with the root. Otherwise the new layers would be
    // appended behind the old ones, and the updaters' fixed indices would go on changing layers
    // that are no longer in the tree.
    noteChips_.clear();
    row2Controls_.clear();
    row3Controls_.clear();
    ccSlotLayers_.clear();
    chordChip_.reset();
    keyChip_.reset();

    const double scale = backingScaleFactor();
    auto text = [scale](Rect frame, ui::Font font, Color color, std::string s) {
        auto t = KSScaledTextLayer::make();
        t->setFrame(frame);
        t->setFont(font);
        t->setForegroundColor(color);
        t->setAlignment(ui::TextAlignment::center);
        t->setContentsScale(scale);
        t->setString(std::move(s));
        return t;
    };

    const double w = width(), h = height();
    // Rows are stacked downwards from the top with a margin of 8 and gaps of 4. A height of 110
    // puts them at 72, 40 and 8; below 102 the third row starts under the bottom edge.
    const double row1 = h - 8 - 30;
    const double row2 = row1 - 4 - 28;
    const double row3 = row2 - 4 - 28;

    // Twelve chips 37 wide at a step of 39 take 11 * 39 + 37 = 466 points. A width of 500 starts
    // them at 17; a width of 400 gives -33, which cuts the row equally at both ends.
    const double x0 = (w - 466) * 0.5;
    for (std::size_t i = 0; i < 12; ++i) {
        const double x = x0 + 39.0 * static_cast<double>(i);
        NoteChip chip{Layer::make(), text(box(x, row1 + 4, 37, 26), kValueFont, grey(0.6), pitchClassNames()[i]),
                      Layer::make()};
        chip.bg->setFrame(box(x, row1, 37, 30));
        chip.bg->setCornerRadius(5);
        chip.bg->setBackgroundColor(grey(0.15));
        chip.bg->setBorderWidth(1);
        chip.bg->setBorderColor(grey(0.28));
        chip.velBar->setFrame(box(x + 2, row1 + 2, 0, 3));
        chip.velBar->setCornerRadius(1.5);
        root.addSublayer(chip.bg);
        root.addSublayer(chip.text);
        root.addSublayer(chip.velBar);
        noteChips_.push_back(std::move(chip));
    }

    auto makeChip = [&](const char* caption, double x) {
        Chip chip{Layer::make(), text(box(x, row2 + 17, 80, 11), kCaptionFont, grey(0.75), caption),
                  text(box(x, row2 + 1, 80, 17), kValueFont, Color::white(), {})};
        chip.bg->setFrame(box(x, row2, 80, 28));
        chip.bg->setCornerRadius(5);
        chip.bg->setBackgroundColor(grey(0.12));
        chip.bg->setBorderWidth(0.5);
        chip.bg->setBorderColor(grey(0.25));
        root.addSublayer(chip.bg);
        root.addSublayer(chip.label);
        root.addSublayer(chip.value);
        return chip;
    };
    // The second chip starts at 8 + 80 + 3 = 91 and ends at 171. The controls after it step by 61,
    // their width of 58 plus a gap of 3.
    chordChip_ = makeChip("CHORD", 8);
    keyChip_ = makeChip("KEY", 91);

    // updateRow2() reads these as 0 bend, 1 modulation, 2 sustain, and updateRow3() reads its pair
    // as 0 channel pressure, 1 poly aftertouch. Reordering the pushes would show readings under
    // the wrong captions.
    row2Controls_.push_back(makeControl("BEND", 180, row2));
    row2Controls_.push_back(makeControl("MOD", 241, row2));
    row2Controls_.push_back(makeControl("SUSTAIN", 302, row2));
    row3Controls_.push_back(makeControl("CH PRES", 8, row3));
    row3Controls_.push_back(makeControl("POLY AT", 69, row3));
    // These have no fixed caption, since the label carries the controller number at render time.
    // The last one starts at 136 + 61 * 4 = 380.
    for (int k = 0; k < 5; ++k) ccSlotLayers_.push_back(makeControl({}, 136.0 + 61.0 * k, row3));
}

// Repeats the greys that rebuildLayers() gives a new chip, so a cleared chip and a fresh one look
// the same; change both together. The index must be valid for noteChips_ and below 12. The
// velocity bar keeps its colour, as zero width hides it.
void KSDashboardLayerView::idleChip(std::size_t i) {
    NoteChip& chip = noteChips_[i];
    chip.bg->setBackgroundColor(grey(0.15));
    chip.bg->setBorderColor(grey(0.28));
    chip.text->setForegroundColor(grey(0.6));
    chip.text->setString(pitchClassNames()[i]);
    setWidth(*chip.velBar, 0);
}

// Clears texts and fill widths but leaves fill colours and opacities, which the updaters set again
// when they draw. Captions of rows 2 and 3 are fixed and stay; a controller slot's label is live
// data and goes.
void KSDashboardLayerView::resetToIdle() {
    ui::Transaction transaction;
    ++touchCount_;
    for (std::size_t i = 0; i < noteChips_.size() && i < 12; ++i) idleChip(i);
    if (chordChip_) chordChip_->value->setString({});
    if (keyChip_) keyChip_->value->setString({});
    for (auto* list : {&row2Controls_, &row3Controls_}) {
        for (Control& c : *list) {
            c.value->setString({});
            setWidth(*c.barFill, 0);
        }
    }
    for (Control& c : ccSlotLayers_) {
        c.label->setString({});
        c.value->setString({});
        setWidth(*c.barFill, 0);
    }
}

void KSDashboardLayerView::renderFrame() {
    // A forced key pins the view to one channel; without it the view follows whichever state the
    // manager calls active, so the channel shown can change from one render to the next.
    const std::shared_ptr<EndpointChannelState> state =
        forceKey_ ? manager_->state(*forceKey_) : manager_->activeState();
    if (!state) {
        ++idleFrames_;
        // The idle look is applied on the first 30 calls without a state; later calls only count.
        // This counter is shared with the quiet case below, and only a state with activity sets it
        // back to zero.
        if (idleFrames_ <= 30) resetToIdle();
        return;
    }
    // A state without activity is still drawn while the count is 1 to 30, and the 31st quiet call
    // in a row returns before touching a layer.
    if (state->hasActivity()) {
        idleFrames_ = 0;
    } else if (++idleFrames_ >= 31) {
        return;  // nothing live for a while: the layers keep their last look
    }
    // One frame never shows half an update.
    ui::Transaction transaction;
    ++touchCount_;
    updateNoteChips(*state);
    updateRow2(*state);
    updateRow3(*state);
}

// Gives each chip one of three looks, tested in this order: held, released less than two seconds
// ago, idle. Held comes first, so a pitch class still sounding in one octave ignores the release
// time of another.
void KSDashboardLayerView::updateNoteChips(const EndpointChannelState& state) {
    ui::Transaction transaction;
    const clock::HostTime now = clock::hostTimeNow();
    const clock::HostTime window = ticks(2);
    for (std::size_t i = 0; i < noteChips_.size() && i < 12; ++i) {
        const auto& p = state.pitchClasses[i];
        const Color c = pitchClassColor(static_cast<int>(i));
        NoteChip& chip = noteChips_[i];
        // The subtraction is unsigned, so a release time later than now would wrap to a huge age;
        // such a time counts as age zero instead.
        const clock::HostTime elapsed = now > p.releaseTime ? now - p.releaseTime : 0;
        if (!p.heldOctaves.empty()) {
            chip.bg->setBackgroundColor(c.withAlpha(0.35));
            chip.bg->setBorderColor(c);
            chip.text->setForegroundColor(Color::white());
            chip.text->setString(octavesText(i, p.heldOctaves));  // a set: ascending
            // The full width of 33 is the chip's 37 less 2 on each side; velocity 64 gives about
            // 16.6.
            setWidth(*chip.velBar, p.maxVelocity / 127.0 * 33);
            chip.velBar->setBackgroundColor(c);
        } else if (p.releaseTime != 0 && elapsed < window) {
            // Falls in a straight line from 1 to 0 over the window. One second after release f is
            // 0.5: background alpha 0.1, border 0.3, text 0.5. At 1.6 seconds f is 0.2 and the
            // text stays at its floor of 0.3, so the name remains readable until the chip turns
            // idle.
            const float f = 1.0f - static_cast<float>(elapsed) / static_cast<float>(window);
            chip.bg->setBackgroundColor(c.withAlpha(0.2 * f));
            chip.bg->setBorderColor(c.withAlpha(0.6 * f));
            chip.text->setForegroundColor(c.withAlpha(std::max(f, 0.3f)));
            chip.text->setString(p.releaseOctaves.empty() ? std::string(pitchClassNames()[i])
                                                          : octavesText(i, p.releaseOctaves));
            setWidth(*chip.velBar, 0);
        } else {
            idleChip(i);
        }
    }
    if (chordChip_) chordChip_->value->setString(state.detectedChord);
    if (keyChip_) keyChip_->value->setString(state.detectedScale);
}

void KSDashboardLayerView::updateRow2(const EndpointChannelState& state) {
    // The fixed indices below need all three controls.
    if (row2Controls_.size() < 3) return;
    ui::Transaction transaction;
    Control& bend = row2Controls_[0];
    bend.value->setString(std::to_string(state.pitchBend));
    // Maps -8192 to -0.5 and 8191 to 0.5. The range has an even number of steps and no exact
    // middle, so a bend of 0 gives about 0.00003 and a fill 0.0033 points wide.
    const double n = (state.pitchBend + 8192) / 16383.0 - 0.5;
    // Twice |n| x 54: a full-range bend runs 27 points past the track's end.
    const double w = 2 * std::abs(n) * kBarLength;
    // The centre is taken from the track, because the fill's own left edge moves with the bend.
    const double left = bend.barTrack->frame().minX();
    const Rect fill = bend.barFill->frame();
    // Positive bends grow right from the centre, negative ones left. With the track at 182, a bend
    // of -8192 has w = 54 and starts at 182 + 27 - 54 = 155.
    bend.barFill->setFrame(box(n >= 0 ? left + 27 : left + 27 - w, fill.minY(), w, 4));
    bend.barFill->setBackgroundColor(toColor(AppColor::violet));

    Control& mod = row2Controls_[1];
    mod.value->setString(std::to_string(state.modWheel));
    setWidth(*mod.barFill, state.modWheel / 127.0 * kBarLength);
    mod.barFill->setBackgroundColor(toColor(AppColor::periwinkle));

    Control& sustain = row2Controls_[2];
    const Color mint = toColor(AppColor::mint);
    sustain.value->setString(state.sustainOn ? "ON" : "OFF");
    // Colour, text and width are set for both positions of the pedal, so nothing of the ON look
    // survives a release.
    sustain.value->setForegroundColor(state.sustainOn ? mint : Color::white());
    setWidth(*sustain.barFill, state.sustainOn ? kBarLength : 0);
    sustain.barFill->setBackgroundColor(state.sustainOn ? mint : grey(0.3));
}

void KSDashboardLayerView::updateRow3(const EndpointChannelState& state) {
    if (row3Controls_.size() < 2) return;
    ui::Transaction transaction;
    Control& pressure = row3Controls_[0];
    pressure.value->setString(std::to_string(state.channelPressure));
    setWidth(*pressure.barFill, state.channelPressure / 127.0 * kBarLength);
    pressure.barFill->setBackgroundColor(toColor(AppColor::rose));
    Control& poly = row3Controls_[1];
    poly.value->setString(std::to_string(state.polyAftertouch));
    setWidth(*poly.barFill, state.polyAftertouch / 127.0 * kBarLength);
    poly.barFill->setBackgroundColor(toColor(AppColor::sky));

    static const AppColor ccColors[7] = {AppColor::cerulean, AppColor::apricot, AppColor::mint, AppColor::rose,
                                         AppColor::ochre,    AppColor::magenta, AppColor::lime};
    const clock::HostTime now = clock::hostTimeNow();
    const clock::HostTime window = ticks(3);
    const std::size_t count = std::min<std::size_t>(ccSlotLayers_.size(), 5);
    for (std::size_t i = 0; i < count; ++i) {
        Control& c = ccSlotLayers_[i];
        // A state with fewer slots than the view yields a default slot, which takes the empty
        // branch below.
        const EndpointChannelState::CCSlot slot =
            i < state.ccSlots.size() ? state.ccSlots[i] : EndpointChannelState::CCSlot{};
        // A negative controller number marks an empty slot. Its texts and fill become transparent
        // while the track stays visible, so the row keeps its shape.
        if (slot.ccNumber < 0) {
            c.label->setString({});
            c.value->setString({});
            setWidth(*c.barFill, 0);
            // The casts give the list a single element type, as the texts and the fill are held by
            // different pointer types.
            for (Layer* l : {static_cast<Layer*>(c.label.get()), static_cast<Layer*>(c.value.get()), c.barFill.get()}) {
                l->setOpacity(0);
            }
            continue;
        }
        float a = 1;
        // A time later than now counts as fresh.
        if (now > slot.lastActivity && now - slot.lastActivity >= window) {
            const float elapsed = static_cast<float>(now - slot.lastActivity);
            // Full opacity lasts three seconds, then falls over the next three and stops at 0.25.
            // An age of 4.5 seconds gives 1 - 1.5 / 3 = 0.5; from 5.25 seconds on the floor holds,
            // so an old controller stays dimly visible.
            a = std::max(1.0f - (elapsed - static_cast<float>(window)) / static_cast<float>(window), 0.25f);
        }
        c.label->setString("CC " + std::to_string(slot.ccNumber));
        c.value->setString(std::to_string(slot.value));
        setWidth(*c.barFill, slot.value * kBarLength / 127.0);
        // The absolute value comes before the unsigned cast so that a small negative index stays
        // small; index 8 wraps to 1, apricot.
        c.barFill->setBackgroundColor(toColor(ccColors[static_cast<std::size_t>(std::abs(slot.colorIndex)) % 7]));
        for (Layer* l : {static_cast<Layer*>(c.label.get()), static_cast<Layer*>(c.value.get()), c.barFill.get()}) {
            // Set on each pass, fresh slots included, because the same layers may have been made
            // transparent while the slot was empty.
            l->setOpacity(a);
        }
    }
}

// A parent widget owns the new view through Qt; with a null parent the caller must delete it.
KSDashboardLayerView* KSDashboardLayerBridge::makeView(QWidget* parent) const {
    return new KSDashboardLayerView(manager, forceKey, parent);
}

}  // namespace qv::kestrul
