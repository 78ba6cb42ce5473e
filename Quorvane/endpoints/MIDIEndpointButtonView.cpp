/*
 * Draws the pill and connects it to a popover that holds the endpoint picker. A click flips
 * showingPicker_ and asks the popover to sync; the popover reads and writes that flag through a
 * binding, so the flag is the one shared record of open or closed. The popover gets its content
 * from makePicker, which fills a new picker from config_. Size hints and painting share the same
 * spacing constants and must change together.
 */
#include "Quorvane/endpoints/MIDIEndpointButtonView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

#include "Quorvane/endpoints/EndpointViewParts.h"
#include "Quorvane/endpoints/EndpointViewSymbols.h"
#include "Quorvane/widgets/NonDetachablePopover.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

constexpr ui::Font kPillFont = ui::Font::system(11, ui::FontWeight::medium);
constexpr double kPadX = 8, kPadY = 5, kGap = 6, kDot = 7, kChevron = 8;

}  // namespace

MIDIEndpointButtonView::MIDIEndpointButtonView(Config config, QWidget* parent)
    : QAbstractButton(parent), config_(std::move(config)) {
    ensureEndpointViewSymbols();
    ui::makeKeyboardStop(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(QString::fromStdString(config_.label));
    ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
    ui::setAccessibilityLabel(this, MIDIEndpointPickerLists::buttonAccessibilityLabel(config_.mode, config_.label));
    ui::setAccessibilityValue(this, MIDIEndpointPickerLists::buttonAccessibilityValue(config_.isOnline));
    ui::setAccessibilityHelp(this, MIDIEndpointPickerLists::kButtonHint);
    // The binding works both ways: the popover reads the flag to learn whether to show, and can
    // write it back when it closes by other means, so the next click opens it again.
    popover_ = widgets::nonDetachablePopover(
        this, ui::Binding<bool>([this] { return showingPicker_; }, [this](bool shown) { showingPicker_ = shown; }),
        ui::Edge::trailing, [this]() -> std::unique_ptr<QWidget> { return makePicker(); });
    connect(this, &QAbstractButton::clicked, this, [this] { setShowingPicker(!showingPicker_); });
}

MIDIEndpointButtonView::~MIDIEndpointButtonView() = default;

void MIDIEndpointButtonView::setShowingPicker(bool shown) {
    // The flag must be set before sync, because the popover reads it through the binding.
    showingPicker_ = shown;
    popover_->sync();
}

MIDIEndpointPickerView* MIDIEndpointButtonView::picker() const {
    // Null when the popover has no content, since dynamic_cast of a null pointer gives null.
    return popover_ ? dynamic_cast<MIDIEndpointPickerView*>(popover_->content()) : nullptr;
}

std::unique_ptr<MIDIEndpointPickerView> MIDIEndpointButtonView::makePicker() {
    MIDIEndpointPickerView::Config c;
    c.mode = config_.mode;
    c.midiManager = config_.midiManager;
    c.virtualPortManager = config_.virtualPortManager;
    c.selection = config_.selection;
    const auto& owner = config_.closures;
    // The popover closes after a choice, also when the owner passed no closure for it.
    QPointer<MIDIEndpointButtonView> self(this);
    // The owner's call runs first and may delete this button, so the closing step holds a guarded
    // pointer and does nothing once the button is gone.
    const auto close = [self] {
        if (self) self->setShowingPicker(false);
    };
    const auto wrap = [close](const MIDIEndpointPickerView::Select& f) {
        // Both closures are captured by value, so they stay valid inside the picker after this
        // method has returned.
        return MIDIEndpointPickerView::Select([f, close](std::int32_t uniqueID) {
            if (f) f(uniqueID);
            close();
        });
    };
    c.closures.onSelectSource = wrap(owner.onSelectSource);
    c.closures.onSelectVirtualInput = wrap(owner.onSelectVirtualInput);
    c.closures.onSelectDestination = wrap(owner.onSelectDestination);
    c.closures.onSelectVirtualOutput = wrap(owner.onSelectVirtualOutput);
    c.closures.onSelectNone = [f = owner.onSelectNone, close] {
        if (f) f();
        close();
    };
    c.closures.onRemoveVirtualInput = owner.onRemoveVirtualInput;
    c.closures.onRemoveVirtualOutput = owner.onRemoveVirtualOutput;
    c.closures.onRenameVirtualInput = owner.onRenameVirtualInput;
    c.closures.onRenameVirtualOutput = owner.onRenameVirtualOutput;
    return std::make_unique<MIDIEndpointPickerView>(std::move(c));
}

QSize MIDIEndpointButtonView::sizeHint() const {
    // The fixed parts add up to 16 + 7 + 6 + 6 + 9.6 = 44.6. A label 50 wide gives 94.6, rounded
    // up to 95; painting then leaves 50.4 for the text, so the label is not cut.
    const double w = kPadX * 2 + kDot + kGap + ui::Fonts::textWidth(config_.label, kPillFont) + kGap + kChevron * 1.2;
    const double h = kPadY * 2 + std::max(ui::Fonts::lineHeight(kPillFont), kChevron * 1.2);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

QSize MIDIEndpointButtonView::minimumSizeHint() const {
    // The same sum without the label: 44.6, cut to 44. Longer labels shrink towards nothing while
    // the dot and chevron keep their place.
    return {static_cast<int>(kPadX * 2 + kDot + kGap * 2 + kChevron * 1.2), sizeHint().height()};
}

void MIDIEndpointButtonView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the 0.5 outline, which keeps the whole stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath pill;
    pill.addRoundedRect(box, 6, 6);
    p.fillPath(pill, ui::toQColor(endpoints::primaryAt(0.04)));
    p.setPen(QPen(ui::toQColor(endpoints::primaryAt(0.1)), 0.5));
    p.drawPath(pill);

    const double midY = height() / 2.0;
    double x = kPadX;
    // Drops the outline's pen, which would otherwise also be drawn around the status dot.
    p.setPen(Qt::NoPen);
    p.setBrush(ui::toQColor(config_.isOnline ? ui::Theme::systemGreen() : ui::Theme::systemRed().withAlpha(0.6)));
    p.drawEllipse(QRectF(x, midY - kDot / 2, kDot, kDot));
    x += kDot + kGap;

    const double chevron = kChevron * 1.2;
    // At the minimum width of 44 this would be 44 - 21 - 6 - 9.6 - 8 = -0.6, so it is held at
    // zero.
    const double textRoom = std::max(0.0, width() - x - kGap - chevron - kPadX);
    p.setFont(ui::Fonts::qfont(kPillFont));
    p.setPen(ui::toQColor(ui::Theme::label()));
    const auto shown = ui::Fonts::truncated(config_.label, kPillFont, textRoom, ui::Truncation::tail);
    p.drawText(QRectF(x, 0, textRoom, height()), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(shown));
    ui::QtPainter::paintSymbol(p, "chevron.up.chevron.down",
                               QRectF(width() - kPadX - chevron, midY - chevron / 2, chevron, chevron),
                               ui::toQColor(ui::Theme::tertiaryLabel()));
}

}  // namespace qv
