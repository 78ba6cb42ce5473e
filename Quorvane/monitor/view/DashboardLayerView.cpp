/*
 * Draws the live dashboard of one endpoint channel as a row of layers: twelve note chips, a chord
 * and a key chip, five controllers and eight CC slots. The manager calls renderPass, which first
 * lets syncRow choose the channel and build its row, then reads the state and hands it to
 * updateChips and updateControls, each of which needs that row to exist. Charts go into bitmaps
 * kept with the row and are redrawn when a hash of their content changes. Hidden widgets laid over
 * the chips give assistive tools their texts, and syncReadouts keeps these in step. teardown ends
 * the view's link to the manager and may run more than once.
 */
#include "Quorvane/monitor/view/DashboardLayerView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Quorvane/monitor/view/DashboardChart.h"
#include "QuorvaneCore/AppPalette.h"
#include "QuorvaneCore/ChordData.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "platform/clock/HostClock.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/ImageLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Transaction.h"
#include "platform/ui/core/Contrast.h"

namespace qv::monitor {

using ui::Color;
using ui::Layer;
using ui::Rect;
using ui::TextLayer;

namespace {

Rect box(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

Color toColor(AppColor c) {
    const RGBColor v = rgb(c);
    return Color::rgb(v.red, v.green, v.blue, v.alpha);
}

// s seconds in host ticks, in integer arithmetic through the clock's time base.
clock::HostTime ticks(double seconds) {
    // Multiplying before dividing keeps the fraction of the time base. With a base of 125/3, two
    // seconds are 2,000,000,000 * 3 / 125 = 48,000,000 ticks.
    static const clock::Timebase base = clock::timebase();
    return static_cast<clock::HostTime>(base.denom) * static_cast<clock::HostTime>(seconds * 1'000'000'000.0) /
           static_cast<clock::HostTime>(base.numer);
}

// The way back from ticks, in floating point because callers want fractions of a second for their
// fades. With a base of 125/3, 48,000,000 ticks give 2.0.
double tickSeconds(clock::HostTime t) {
    static const clock::Timebase base = clock::timebase();
    return static_cast<double>(t) * base.numer / base.denom / 1e9;
}

// The result refers to a static font, so it stays valid after the call. The choice is coarse: mono
// gives the 13 point bold face whatever size and weight are passed, and a size other than 8 gives
// a 13 point one. A new size needs its own static here.
const ui::Font& dashFont(double size, ui::FontWeight weight, bool mono) {
    // Only a handful of fonts: made once each.
    static const ui::Font kMono13 = ui::Font::monospaced(13, ui::FontWeight::bold);
    static const ui::Font kSys13Bold = ui::Font::system(13, ui::FontWeight::bold);
    static const ui::Font kSys13Semi = ui::Font::system(13, ui::FontWeight::semibold);
    static const ui::Font kSys8Semi = ui::Font::system(8, ui::FontWeight::semibold);
    if (mono) return kMono13;
    if (size == 8) return kSys8Semi;
    return weight == ui::FontWeight::bold ? kSys13Bold : kSys13Semi;
}

std::shared_ptr<TextLayer> makeText(Rect frame, const ui::Font& f, Color color, std::string text,
                                    Color background = Color::clear()) {
    auto t = TextLayer::make();
    t->setFrame(frame);
    t->setFont(f);
    t->setFontSize(f.size);
    t->setForegroundColor(color);
    t->setAlignment(ui::TextAlignment::center);
    t->setBackgroundColor(background);
    t->setString(std::move(text));
    return t;
}

std::shared_ptr<Layer> makeLayer(Rect frame, Color background = Color::clear()) {
    auto l = Layer::make();
    l->setFrame(frame);
    l->setBackgroundColor(background);
    return l;
}

// The held octaves are kept as note / 12; they are shown in the numbering of
// every note name (note 60 in octave 4), so a chip and the table agree.
std::string joined(const auto& octaves) {
    std::string text;
    for (int o : octaves) {
        if (!text.empty()) text += ',';
        // An octave kept as 5 becomes note 60 and is shown as 4, so held octaves 5 and 6 read
        // "4,5".
        text += std::to_string(ChordData::noteOctave(o * 12));
    }
    return text;
}

// A release time of 0 means no release to show. The order test comes before the subtraction, so
// the difference is taken with now as the larger time. The glow lasts under two seconds, the same
// span over which updateChips fades it.
bool releasing(const EndpointChannelState::PitchClassState& pc, clock::HostTime now) {
    return pc.releaseTime != 0 && now > pc.releaseTime && now - pc.releaseTime < ticks(2.0);
}

// A last sample stamped later than now counts as recent, and testing that first keeps the
// subtraction from running backwards.
bool recent(const EndpointChannelState::History& h, clock::HostTime now) {
    return !h.empty() && (now < h.back().time || now - h.back().time < ticks(5.0));
}

struct ControllerValue {
    double v;
    std::string text;
    const EndpointChannelState::History* history;
};

// Each value is scaled to 0 to 1 for the bar, beside its text and its history. The order must
// match kControllerLabels and Palette::controllerColors, since the rows are joined by index alone.
// The history pointers lead into s, so the result must not outlive it.
std::array<ControllerValue, 5> controllerValues(const EndpointChannelState& s) {
    const int bend = s.pitchBend;
    // The 14-bit bend runs from -8192 to 8191: -8192 gives 0, 8191 gives 1, and 0 gives 8192 /
    // 16383, a hair above one half. Sustain has no history, so its null pointer leaves its chart
    // empty.
    return {{
        {(bend + 8192) / 16383.0, (bend >= 0 ? "+" : "") + std::to_string(bend), &s.pitchBendHistory},
        {s.modWheel / 127.0, std::to_string(s.modWheel), &s.modWheelHistory},
        {s.sustainOn ? 1.0 : 0.0, s.sustainOn ? "ON" : "OFF", nullptr},
        {s.channelPressure / 127.0, std::to_string(s.channelPressure), &s.channelPressureHistory},
        {s.polyAftertouch / 127.0, std::to_string(s.polyAftertouch), &s.polyAftertouchHistory},
    }};
}

constexpr std::array<const char*, 5> kControllerLabels{"Pitch Bend", "Mod Wheel", "Sustain", "Pressure", "Poly AT"};

// A hash of everything a chart's pixels depend on, a word at a time (a
// byte-wise hash of twelve full histories cost more than drawing a chart);
// never 0, which means "none drawn".
std::uint64_t chartContentKey(const EndpointChannelState::History& history, Color color, bool bipolar) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint64_t v) {
        h = (h ^ v) * 0x100000001b3ULL;
        // The multiplication carries bits upward, so this shift feeds the high ones back into the
        // low ones. Doubles such as 0.5 and 0.25 differ in their high bits alone and would
        // otherwise mix poorly.
        h ^= h >> 29;
    };
    auto bits = [](double d) {
        std::uint64_t u = 0;
        // Copies the bit pattern, so two values count as equal when their bits are. 0.0 and -0.0
        // get different keys, which costs no more than a redraw.
        std::memcpy(&u, &d, sizeof u);
        return u;
    };
    mix(history.size());
    for (const auto& sample : history) {
        mix(sample.time);
        mix(bits(sample.value));
    }
    for (double c : {color.red, color.green, color.blue, color.alpha}) mix(bits(c));
    mix(bipolar ? 1 : 2);
    return h == 0 ? 1 : h;
}

// Draws or clears one row's chart.
void updateChart(ControlRowLayers& row, const EndpointChannelState::History* history, Color color,
                 bool generationChanged) {
    // Three cases end here: a controller without a history, a history with no samples yet, and a
    // row whose bitmap could not be made. The last picture stays until the chart generation
    // changes; resetting the key with it makes the next samples draw even if they hash as before.
    if (!history || history->empty() || !row.chartCtx) {
        if (generationChanged) {
            row.chartLayer->setContents(nullptr);
            row.chartKey = 0;
        }
        return;
    }
    const std::uint64_t key = chartContentKey(*history, color, row.isBipolar);
    // A chart's x axis runs from its first to its last sample and not to the present time, so with
    // no new sample and no new colour the pixels would come out the same.
    if (key == row.chartKey) return;
    row.chartKey = key;
    DashboardChart::draw(*row.chartCtx, *history, color, row.isBipolar);
    // The layer shares this bitmap's pixels; the next redraw goes into the
    // twin, whose pixels the layer let go of with this pass.
    row.chartLayer->setContents(std::make_shared<const QImage>(*row.chartCtx));
    // Without a twin the same bitmap is drawn into again. The layer's copy still shares its pixels
    // then, so QImage copies them before the first write: the shown picture stays intact, at the
    // price of that copy.
    if (row.chartSpare) std::swap(row.chartCtx, row.chartSpare);
}

}  // namespace

const Palette& Palette::shared() {
    // Built once, at the first call, and shared from then on. The theme's surface colour and the
    // screen's scale are therefore the ones of that moment.
    static const Palette palette = [] {
        Palette p;
        for (std::size_t i = 0; i < 12; ++i) {
            const Color c = toColor(AppPalette::colorForIndex(static_cast<long long>(i)));
            p.noteColors[i] = c;
            // The alphas fill the set in the order its members are declared, so moving a member
            // there changes which colour it gets without an error here.
            p.noteSets[i] = {c.withAlpha(0.72), c.withAlpha(0.92), c.withAlpha(0.15), c.withAlpha(0.3),
                             c.withAlpha(0.5),  c.withAlpha(0.6),  c.withAlpha(0.95)};
        }
        const std::array<AppColor, 8> slotColors{AppColor::periwinkle, AppColor::cerulean, AppColor::seafoam,
                                                 AppColor::sky,        AppColor::violet,   AppColor::magenta,
                                                 AppColor::rose,       AppColor::olive};
        for (std::size_t i = 0; i < 8; ++i) p.ccSlotColors[i] = toColor(slotColors[i]);
        p.controllerColors = {toColor(appColor(ActivityAccentRole::pitchBend)), toColor(AppColor::cerulean),
                              toColor(AppColor::sunflower), toColor(appColor(ActivityAccentRole::aftertouch)),
                              toColor(AppColor::mauve)};
        const Color surface = ui::Theme::controlBackground();
        // Captions are drawn at 70 percent of their colour, so the tint is adjusted against the
        // surface behind them until it reaches the contrast for drawn text.
        const auto caption = [&](Color c) {
            return ui::readableTint(c.withAlpha(0.7), surface, ui::kDrawnTextContrast);
        };
        for (std::size_t i = 0; i < 8; ++i) p.ccSlotLabels[i] = caption(p.ccSlotColors[i]);
        for (std::size_t r = 0; r < 5; ++r) p.controllerLabels[r] = caption(p.controllerColors[r]);
        // A held note's text lies on a translucent fill, so its contrast is measured against that
        // fill blended over the surface, the colour the eye really sees.
        for (std::size_t i = 0; i < 12; ++i)
            p.heldNoteTexts[i] = ui::readableTint(Color::white(), ui::composited(p.noteSets[i].activeBg, surface),
                                                  ui::kDrawnTextContrast);
        p.noteNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        const QScreen* screen = QGuiApplication::primaryScreen();
        p.contentsScale = screen ? screen->devicePixelRatio() : 2.0;
        return p;
    }();
    return palette;
}

namespace {

// An invisible text over a drawn chip; the chip's caption and text are its name.
QWidget* makeReadout(QWidget* parent, std::string_view id) {
    auto* readout = new QWidget(parent);  // owned by its parent
    // The readout lies over the chip and takes neither clicks nor focus, so the pointer reaches
    // what is below it.
    readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    readout->setAttribute(Qt::WA_NoSystemBackground);
    readout->setFocusPolicy(Qt::NoFocus);
    ui::setAccessibilityIdentifier(readout, id);
    ui::setAccessibilityRole(readout, ui::AccessibilityRole::staticText);
    // Stays hidden until syncReadouts has a chip and a text for it; before that it has no name and
    // no place.
    readout->hide();
    return readout;
}

}  // namespace

DashboardLayerView::DashboardLayerView(std::shared_ptr<EndpointDashboardManager> manager,
                                       std::optional<DashboardKey> forceKey, QWidget* parent)
    : LayerHost(parent),
      manager_(std::move(manager)),
      forceKey_(std::move(forceKey)),
      chordReadout_(makeReadout(this, "dashboard-chord")),
      keyReadout_(makeReadout(this, "dashboard-key")) {
    setFlippedRoot(true);
    rootLayer().setBackgroundColor(Color::clear());
    setAttribute(Qt::WA_TranslucentBackground);
    QPointer<DashboardLayerView> weak(this);
    // The view itself is the key under which teardown removes the observer. The callback holds a
    // QPointer rather than this, so a call that comes after the view is gone does nothing.
    manager_->addRenderObserver(this, [weak] {
        if (weak) weak->renderPass();
    });
    for (std::size_t p = 0; p < noteReadouts_.size(); ++p)
        noteReadouts_[p] = makeReadout(this, "dashboard-note-" + std::to_string(p));
    ui::setAccessibilityLabel(this, "Live MIDI Dashboard");
    ui::setAccessibilityRole(this, ui::AccessibilityRole::group);
}

DashboardLayerView::~DashboardLayerView() {
    teardown();
}

void DashboardLayerView::teardown() {
    // Several paths lead here: the loss of the parent, the bridge's destructor and the view's own.
    // The flag makes the first one do the work and also stops renderPass at its first line.
    if (isInvalidated_) return;
    isInvalidated_ = true;
    manager_->removeRenderObserver(this);
    if (activeRow_) activeRow_->container->removeFromSuperlayer();
    activeRow_.reset();
    chordReadout_->hide();
    keyReadout_->hide();
    // The readouts are children of the view, and Qt deletes children in the base destructor, so
    // they still exist when the view's own destructor gets here.
    for (QWidget* readout : noteReadouts_) readout->hide();
}

bool DashboardLayerView::event(QEvent* e) {
    // Leaving the window: taken out of every widget tree. A hidden tab keeps it.
    if (e->type() == QEvent::ParentChange && !parentWidget()) teardown();
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == QEvent::PaletteChange)
        takeSurface();
    return LayerHost::event(e);
}

void DashboardLayerView::takeSurface() {
    // What Qt paints beneath the view: the fill of the nearest ancestor that
    // fills its background (the window's at the top). A plain opaque colour
    // the view paints beneath its pixels itself: on each of its frames Qt
    // then paints nothing beneath it. Anything else Qt paints, as before.
    std::optional<Color> beneath;
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // An ancestor that neither fills its background nor is a window shows what lies behind it,
        // so the search goes on upwards. The first one that does paint ends it, whether or not its
        // brush turns out to be usable.
        if (!w->autoFillBackground() && !w->isWindow()) continue;
        const QBrush brush = w->palette().brush(w->backgroundRole());
        // A pattern, a translucent colour or a style sheet cannot be stood in for by one flat
        // colour, so beneath stays empty and the view remains translucent.
        if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 && w->styleSheet().isEmpty())
            beneath = ui::fromQColor(brush.color());
        break;
    }
    setAttribute(Qt::WA_TranslucentBackground, !beneath);
    setPaintedSurface(beneath);
}

void DashboardLayerView::resizeEvent(QResizeEvent* e) {
    LayerHost::resizeEvent(e);
    placeRow();
}

void DashboardLayerView::placeRow() {
    if (!activeRow_) return;
    ui::Transaction transaction;
    ui::Transaction::setDisableActions(true);
    // Centres the row, and pins it to the left edge when the view is narrower, so the right end is
    // cut off rather than both. A view 200 points wider than the row starts it at 100.
    const double x = std::max(0.0, (width() - rowWidth) / 2);
    activeRow_->container->setFrame(box(x, 0, rowWidth, height()));
    // The readouts are placed in widget coordinates, so they have to follow each move of the row.
    syncReadouts();
}

void DashboardLayerView::syncReadouts() {
    const auto sync = [this](QWidget* readout, std::string& shownName, const char* caption,
                             const std::shared_ptr<Layer>& chip, const std::shared_ptr<TextLayer>& text) {
        if (!activeRow_ || !chip || !text) {
            readout->hide();
            return;
        }
        // Row points, y up from the bottom edge, to widget points.
        const Rect row = activeRow_->container->frame();
        const Rect f = chip->frame();
        const auto at = [](double v) { return static_cast<int>(std::lround(v)); };
        // Asked on every frame: a readout that stays put and keeps its name is left alone.
        const QRect geometry(at(row.minX() + f.minX()), at(height() - (row.minY() + f.maxY())), at(f.size.width),
                             at(f.size.height));
        if (readout->geometry() != geometry) readout->setGeometry(geometry);
        // Compared with the name it was given last, without a conversion per frame.
        const std::string& chipText = text->string();
        const std::size_t captionLength = std::strlen(caption);
        // The name is the caption, two characters for ": " and the chip's text. The length is
        // compared first, then the two outer parts; the separator needs no test because it is
        // written the same way each time.
        if (shownName.size() != captionLength + 2 + chipText.size() ||
            shownName.compare(0, captionLength, caption) != 0 ||
            shownName.compare(captionLength + 2, std::string::npos, chipText) != 0) {
            shownName = std::string(caption) + ": " + chipText;
            ui::setAccessibilityLabel(readout, shownName);
        }
        if (readout->isHidden()) readout->show();
    };
    sync(chordReadout_, readoutNames_[0], "Chord", activeRow_ ? activeRow_->chordChip : nullptr,
         activeRow_ ? activeRow_->chordText : nullptr);
    sync(keyReadout_, readoutNames_[1], "Key", activeRow_ ? activeRow_->scaleChip : nullptr,
         activeRow_ ? activeRow_->scaleText : nullptr);
    for (std::size_t p = 0; p < noteReadouts_.size(); ++p) {
        const ChipLayers* chip = activeRow_ ? &activeRow_->chips[p] : nullptr;
        // A bare name has no space: only a chip naming octaves is read out.
        const bool named = chip && chip->text && chip->text->string().find(' ') != std::string::npos;
        sync(noteReadouts_[p], readoutNames_[2 + p], "Note", named ? chip->container : nullptr,
             named ? chip->text : nullptr);
    }
}

void DashboardLayerView::syncRow() {
    // A forced key wins, then the manager's active one, then the first one available, so a row
    // appears before a channel has become active.
    std::optional<DashboardKey> key = forceKey_;
    if (!key) key = manager_->activeKey();
    if (!key && !manager_->availableKeys().empty()) key = manager_->availableKeys().front();
    // The row is rebuilt when the key changes and not on each pass. Two empty keys also compare
    // equal, so an empty dashboard returns here as well.
    if (key == lastActiveKey_) return;
    lastActiveKey_ = key;
    if (activeRow_) activeRow_->container->removeFromSuperlayer();
    activeRow_.reset();
    if (!key) {
        // With the row gone this hides the readouts, which would otherwise keep announcing chips
        // that are no longer shown.
        syncReadouts();
        return;
    }
    ui::Transaction transaction;
    activeRow_ = buildRow(height());
    rootLayer().addSublayer(activeRow_->container);
    placeRow();
}

// Lays the row out downwards from its top edge H and leaves attaching it to the caller. The chips
// fill H - 38 to H - 6, the rule lies at H - 44.5, and the controls below end at H - 48.
RowLayers DashboardLayerView::buildRow(double H) const {
    const Palette& pal = Palette::shared();
    const double scale = pal.contentsScale;
    RowLayers row;
    row.container = makeLayer(box(0, 0, rowWidth, H));
    row.container->setName("row");

    for (std::size_t i = 0; i < 12; ++i) {
        ChipLayers& chip = row.chips[i];
        // A step of 72 leaves 4 points between chips 68 wide; the twelfth ends at 860, before the
        // chord chip at 872.
        chip.container = makeLayer(box(72.0 * i, H - 38, 68, 32));
        chip.container->setCornerRadius(4);
        // Clipping keeps the square-cornered bars and glow inside the chip's rounded outline.
        chip.container->setMasksToBounds(true);
        chip.background = makeLayer(box(0, 0, 68, 32), Color::white(0.04));
        chip.border = makeLayer(box(0, 0, 68, 32));
        chip.border->setBorderWidth(0.5);
        chip.border->setCornerRadius(4);
        chip.border->setBorderColor(pal.noteSets[i].idleBorder);
        chip.releaseGlow = makeLayer(box(0, 0, 3, 32));
        chip.text = makeText(box(0, 10, 68, 15), dashFont(13, ui::FontWeight::bold, true), pal.noteSets[i].idleText,
                             pal.noteNames[i]);
        chip.velTrack = makeLayer(box(0, 0, 68, 3), Color::white(0.08));
        chip.velBar = makeLayer(box(0, 0, 0, 3));
        for (const auto& l : {chip.background, chip.border, chip.releaseGlow,
                              std::static_pointer_cast<Layer>(chip.text), chip.velTrack, chip.velBar})
            chip.container->addSublayer(l);
        row.container->addSublayer(chip.container);
    }

    auto makeInfoChip = [&](double x, double w, const char* caption, Rect textFrame, std::shared_ptr<TextLayer>& text) {
        auto chip = makeLayer(box(x, H - 38, w, 32), Color::white(0.04));
        chip->setCornerRadius(4);
        chip->setMasksToBounds(true);
        chip->setBorderWidth(0.5);
        chip->setBorderColor(Color::white(0.15));
        chip->addSublayer(makeText(box(0, 24, w, 8), dashFont(8, ui::FontWeight::semibold, false), Color::white(0.7),
                                   caption, Color::white(0.08)));
        text = makeText(textFrame, dashFont(13, ui::FontWeight::bold, false), Color::white(), "\u2014");
        chip->addSublayer(text);
        row.container->addSublayer(chip);
        return chip;
    };
    row.chordChip = makeInfoChip(872, 90, "Chord", box(0, 4, 90, 16), row.chordText);
    row.scaleChip = makeInfoChip(966, 110, "Key", box(0, 5, 110, 14), row.scaleText);

    row.container->addSublayer(makeLayer(box(0, H - 44.5, 2000, 1), Color::white(0.03)));

    // Leaves room above the chart for the label, the value and the bar, whose lower edge is at H -
    // 90. The floor of 10 keeps a usable chart in a very low view.
    const double chartHeight = std::max(10.0, H - 94);
    auto makeControl = [&](double x, Color color, const std::string& label, bool bipolar) {
        ControlRowLayers c;
        c.color = color;
        c.isBipolar = bipolar;
        c.container = makeLayer(box(x, 2, 80, H - 50));
        c.label = makeText(box(0, H - 66, 80, 16), dashFont(13, ui::FontWeight::semibold, false), color.withAlpha(0.7),
                           label);
        c.valueText =
            makeText(box(0, H - 84, 80, 16), dashFont(13, ui::FontWeight::bold, true), Color::white(), "\u2014");
        c.barTrack = makeLayer(box(0, H - 90, 80, 4), color.withAlpha(0.12));
        c.barTrack->setCornerRadius(2);
        c.barFill = makeLayer(box(0, H - 90, 0, 4), color.withAlpha(0.7));
        c.barFill->setCornerRadius(2);
        c.chartLayer = ui::ImageLayer::make();
        c.chartLayer->setFrame(box(0, 0, 80, chartHeight));
        c.chartLayer->setBackgroundColor(Color::white(0.03));
        c.chartLayer->setCornerRadius(3);
        c.chartLayer->setContentsScale(scale);
        // The bitmap is in device pixels: with H = 160 and a scale of 2 the chart is 80 by 66
        // points and the bitmap 160 by 132. At least one pixel each way keeps a small scale from
        // giving a null image.
        const int pw = std::max(1, static_cast<int>(std::floor(80 * scale)));
        const int ph = std::max(1, static_cast<int>(std::floor(chartHeight * scale)));
        auto image = std::make_shared<QImage>(pw, ph, QImage::Format_ARGB32_Premultiplied);
        // A bitmap that could not be allocated leaves chartCtx empty, and updateChart then skips
        // the chart while the rest of the control works. The twin is optional.
        if (!image->isNull()) c.chartCtx = std::move(image);
        auto spare = std::make_shared<QImage>(pw, ph, QImage::Format_ARGB32_Premultiplied);
        if (c.chartCtx && !spare->isNull()) c.chartSpare = std::move(spare);
        for (const auto& l : {std::static_pointer_cast<Layer>(c.label), std::static_pointer_cast<Layer>(c.valueText),
                              c.barTrack, c.barFill, std::static_pointer_cast<Layer>(c.chartLayer)})
            c.container->addSublayer(l);
        row.container->addSublayer(c.container);
        return c;
    };
    // The first row, the pitch bend, is the bipolar one. The label colour set by makeControl is
    // then replaced by the palette's, which is adjusted for contrast.
    for (std::size_t r = 0; r < 5; ++r) {
        row.controls[r] = makeControl(6 + 84.0 * r, pal.controllerColors[r], kControllerLabels[r], r == 0);
        row.controls[r].label->setForegroundColor(pal.controllerLabels[r]);
    }
    row.controlDivider = makeLayer(box(426, 2, 1, H - 50), Color::white(0.1));
    row.container->addSublayer(row.controlDivider);
    for (std::size_t s = 0; s < 8; ++s) {
        // White and the empty label are placeholders: a slot stays invisible until a CC is
        // assigned, and updateControls then sets its label and colours.
        row.ccSlots[s] = makeControl(434 + 84.0 * s, Color::white(), {}, false);
        row.ccSlots[s].container->setOpacity(0);
    }
    return row;
}

void DashboardLayerView::renderPass() {
    if (isInvalidated_) return;
    // Runs before the idle test, so a change of channel swaps the row even when the new channel is
    // silent.
    syncRow();
    std::shared_ptr<EndpointChannelState> state = forceKey_ ? manager_->state(*forceKey_) : manager_->activeState();
    if (!state) {
        ++idleFrames_;
        return;
    }
    if (state->hasActivity()) {
        // Passes without activity are counted, and once the count reaches the limit nothing more
        // is drawn until activity sets it back to zero.
        idleFrames_ = 0;
    } else if (++idleFrames_ >= idleFrameLimit) {
        return;
    }
    // updateChips and updateControls use the row without a test of their own, so this check must
    // stay ahead of them.
    if (!activeRow_) return;
    ++drawnPasses_;
    // Read once, so the chips, the controls and the test for a further pass judge the same moment.
    const clock::HostTime now = clock::hostTimeNow();
    updateChips(*state, now);
    updateControls(*state, now);
    // Asks for the next pass while something still fades. The pass after the time has run out is
    // the one that draws the settled look.
    if (animationPending(*state, now)) manager_->setNeedsRender(true);
}

void DashboardLayerView::updateChips(EndpointChannelState& state, clock::HostTime now) {
    const Palette& pal = Palette::shared();
    ui::Transaction transaction;
    ui::Transaction::setDisableActions(true);
    // This can change the held notes, so it comes before the loop that reads them, and it is why
    // state is not const.
    state.releaseStuckNotes();
    for (std::size_t p = 0; p < 12; ++p) {
        // The layers keep their values from pass to pass, so each branch below also sets back what
        // another one may have left, such as the transform, the glow or the bar's frame.
        const auto& pc = state.pitchClasses[p];
        ChipLayers& chip = activeRow_->chips[p];
        const auto& set = pal.noteSets[p];
        const Color note = pal.noteColors[p];
        const std::string name = pal.noteNames[p];
        if (!pc.heldOctaves.empty()) {
            chip.text->setString(name + " " + joined(pc.heldOctaves));
            chip.border->setBorderColor(set.activeBorder);
            chip.text->setForegroundColor(pal.heldNoteTexts[p]);
            chip.releaseGlow->setBackgroundColor(Color::clear());
            if (state.isMPE && !pc.noteExpression.empty()) {
                const double P = pc.maxPressure() / 127.0, S = pc.maxSlide() / 127.0;
                // A full bend moves the chip by 10 points to either side: an average of 4096 gives
                // 0.5 and a shift of 5.
                const double b = pc.avgBend() / 8192.0;
                chip.container->setTransform(ui::AffineTransform::translation(b * 10, 0));
                // Pressure drives the fill's alpha from 0.15 at none to 0.70 at 127, so a held
                // note stays visible without pressure. Slide raises the bar from nothing to the
                // chip's full height of 32.
                chip.background->setBackgroundColor(note.withAlpha(P * 0.55 + 0.15));
                chip.velBar->setFrame(box(0, 0, 68, S * 32));
                chip.velBar->setBackgroundColor(S > 0 ? note.withAlpha(S * 0.4 + 0.3) : Color::clear());
            } else {
                chip.container->setTransform({});
                chip.background->setBackgroundColor(set.activeBg);
                // The bar's length is the velocity's share of the 68 points: 127 fills the chip,
                // 64 reaches about 34.
                chip.velBar->setFrame(box(0, 0, pc.maxVelocity * 68.0 / 127.0, 3));
                chip.velBar->setBackgroundColor(set.activeVelocityBar);
            }
        } else if (releasing(pc, now)) {
            // Falls in a straight line from 1 at the release to 0 two seconds later. After half a
            // second it is 0.75, which gives the bar an alpha of 0.225 and the glow 0.6.
            const double F = std::max(0.0, 1.0 - tickSeconds(now - pc.releaseTime) / 2.0);
            std::string text = name;
            if (!pc.releaseOctaves.empty()) text += " " + joined(pc.releaseOctaves);
            chip.text->setString(std::move(text));
            chip.container->setTransform({});
            chip.background->setBackgroundColor(Color::white(0.04));
            chip.border->setBorderColor(set.idleBorder);
            chip.text->setForegroundColor(set.releaseText);
            chip.velBar->setFrame(box(0, 0, pc.releaseVelocity * 68.0 / 127.0, 3));
            chip.velBar->setBackgroundColor(note.withAlpha(F * 0.3));
            chip.releaseGlow->setFrame(box(0, 0, 3, 32));
            chip.releaseGlow->setBackgroundColor(note.withAlpha(F * 0.8));
        } else {
            chip.text->setString(name);
            chip.container->setTransform({});
            chip.background->setBackgroundColor(Color::white(0.04));
            chip.border->setBorderColor(set.idleBorder);
            chip.text->setForegroundColor(set.idleText);
            chip.velBar->setFrame(box(0, 0, 0, 3));
            chip.velBar->setBackgroundColor(Color::clear());
            chip.releaseGlow->setFrame(box(0, 0, 3, 32));
            chip.releaseGlow->setBackgroundColor(Color::clear());
        }
    }
    activeRow_->chordText->setString(state.detectedChord.empty() ? "\u2014" : state.detectedChord);
    activeRow_->scaleText->setString(state.detectedScale.empty() ? "\u2014" : state.detectedScale);
    // Comes last because the readouts take their names from the chip texts set above.
    syncReadouts();
}

void DashboardLayerView::updateControls(EndpointChannelState& state, clock::HostTime now) {
    const Palette& pal = Palette::shared();
    const auto values = controllerValues(state);
    {
        // The values and bars move over one frame of the default render rate.
        ui::Transaction transaction;
        ui::Transaction::setDisableActions(false);
        ui::Transaction::setAnimationDuration(1.0 / 30.0);
        for (std::size_t r = 0; r < 5; ++r) {
            ControlRowLayers& c = activeRow_->controls[r];
            // The bar is held to its 80 points even if a value lies out of range, while the text
            // shows the value as it came.
            const double v = std::clamp(values[r].v, 0.0, 1.0);
            c.valueText->setString(values[r].text);
            // Taken from the track, so the bar's height in the row is decided in buildRow alone.
            const double y = c.barTrack->frame().origin.y;
            if (c.isBipolar) {
                // Grows from the middle at 40: 0.75 gives d = 20 and a bar from 40 to 60, 0.25
                // gives -20 and one from 20 to 40. A frame cannot have a negative width, hence the
                // two forms.
                const double d = (v - 0.5) * 80;
                c.barFill->setFrame(d >= 0 ? box(40, y, d, 4) : box(40 - std::abs(d), y, std::abs(d), 4));
            } else {
                c.barFill->setFrame(box(0, y, v * 80, 4));
            }
        }
    }
    // Decided once for the controllers and the CC slots together, since the stored generation is
    // updated right away. It clears charts whose history is empty; one with samples is redrawn by
    // its key.
    const bool generationChanged = state.chartGeneration != lastChartGeneration_;
    if (generationChanged) lastChartGeneration_ = state.chartGeneration;

    ui::Transaction transaction;
    ui::Transaction::setDisableActions(true);
    for (std::size_t r = 0; r < 5; ++r) {
        ControlRowLayers& c = activeRow_->controls[r];
        updateChart(c, values[r].history, c.color, generationChanged);
    }
    for (std::size_t i = 0; i < activeRow_->ccSlots.size() && i < state.ccSlots.size(); ++i) {
        ControlRowLayers& c = activeRow_->ccSlots[i];
        const auto& slot = state.ccSlots[i];
        // A negative number marks a slot with no controller assigned.
        if (slot.ccNumber < 0) {
            c.container->setOpacity(0);
            continue;
        }
        // Activity stamped later than now counts as just happened rather than giving a reversed
        // difference.
        const double e = now > slot.lastActivity ? tickSeconds(now - slot.lastActivity) : 0.0;
        const double o = e < 2 ? 1.0 : e < 5 ? 1.0 - (e - 2) / 3 : 0.15;
        // C++ keeps the sign in a remainder, so 8 is added before the second one: -1 becomes 7 and
        // 9 becomes 1, both inside the eight colours.
        const auto colorIndex = static_cast<std::size_t>(((slot.colorIndex % 8) + 8) % 8);
        const Color color = pal.ccSlotColors[colorIndex];
        c.container->setOpacity(o);
        c.label->setString("CC " + std::to_string(slot.ccNumber));
        const Color label = pal.ccSlotLabels[colorIndex];
        c.label->setForegroundColor(label.withAlpha(label.alpha * o));
        c.valueText->setString(std::to_string(slot.value));
        c.barTrack->setBackgroundColor(color.withAlpha(o * 0.12));
        c.barFill->setBackgroundColor(color.withAlpha(o * 0.6));
        c.barFill->setFrame(box(0, c.barTrack->frame().origin.y, slot.value / 127.0 * 80, 4));
        // The slot's own colour is passed because c.color still holds the white from buildRow. As
        // it is part of the chart's key, a new colour redraws the chart.
        updateChart(c, &state.ccSlotHistory[i], color, generationChanged);
    }
}

// True while a released note still fades, or while a controller or an assigned CC slot has changed
// within the last five seconds. It should cover each effect above that depends on time; one left
// out would freeze halfway once nothing else asks for a pass.
bool DashboardLayerView::animationPending(const EndpointChannelState& state, clock::HostTime now) const {
    for (const auto& pc : state.pitchClasses) {
        if (releasing(pc, now)) return true;
    }
    for (const auto* h : {&state.pitchBendHistory, &state.modWheelHistory, &state.channelPressureHistory,
                          &state.polyAftertouchHistory}) {
        if (recent(*h, now)) return true;
    }
    for (const auto& slot : state.ccSlots) {
        if (slot.ccNumber >= 0 && (now < slot.lastActivity || now - slot.lastActivity < ticks(5.0))) return true;
    }
    return false;
}

DashboardLayerBridge::DashboardLayerBridge(std::shared_ptr<EndpointDashboardManager> manager,
                                           std::optional<DashboardKey> forceKey, QWidget* parent)
    : QWidget(parent), view_(new DashboardLayerView(std::move(manager), std::move(forceKey), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

DashboardLayerBridge::~DashboardLayerBridge() {
    // Qt deletes the child view after this destructor body, so the view still exists here and lets
    // go of the manager before the bridge comes apart.
    view_->teardown();
}

void DashboardLayerBridge::setForceKey(std::optional<DashboardKey> key) {
    view_->setForceKey(std::move(key));
}

}  // namespace qv::monitor
