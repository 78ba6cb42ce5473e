/*
 * A framed swatch and the preference row around it, which reads, shows and stores one activity
 * colour. reload copies the stored colour into the well, and a click on the well goes through
 * openPicker to pick, which updates the well, the store and the usage events. The well holds the
 * colour on show, so color() and the picker's starting colour come from there.
 */
#include "Quorvane/widgets/ColorRow.h"

#include <QColorDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

ui::Color colorRowUiColor(const monitor::Color& c) {
    return ui::Color::rgb(c.red, c.green, c.blue, c.alpha);
}

QString colorRowLabel(monitor::ActivityColorKey key) {
    // The length is passed along, so the text needs no terminating zero.
    const auto text = monitor::label(key);
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

ColorWell::ColorWell(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

void ColorWell::setColor(ui::Color color) {
    color_ = color;
    update();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Half a unit of inset puts the 1 wide outline on pixel centres and keeps it within the
    // widget.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(frame, ui::toQColor(ui::Theme::controlBackground()));
    p.setPen(QPen(ui::toQColor(ui::Theme::separator()), 1));
    p.drawPath(frame);
    QPainterPath swatch;
    swatch.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 3, 3);
    p.fillPath(swatch, ui::toQColor(color_.withAlpha(1)));
}

ColorRow::ColorRow(monitor::ActivityColorKey key, const PrefsServices& services, QWidget* parent)
    : PrefRow(colorRowLabel(key), new ColorWell, parent), key_(key), services_(services.resolved()) {
    // The cast holds because the content handed to PrefRow above is a ColorWell. It has to be set
    // before reload, which writes through well_.
    well_ = static_cast<ColorWell*>(content());
    const auto raw = monitor::rawValue(key);
    setObjectName(QString::fromUtf8(raw.data(), static_cast<int>(raw.size())));
    well_->setAccessibleName(colorRowLabel(key));
    reload();
    connect(well_, &QAbstractButton::clicked, this, [this] { openPicker(); });
}

void ColorRow::reload() {
    well_->setColor(colorRowUiColor(monitor::storedColor(key_, *services_.standard)));
}

void ColorRow::pick(ui::Color color) {
    // The well offers no opacity.
    const ui::Color opaque = color.withAlpha(1);
    well_->setColor(opaque);
    monitor::storeColor({opaque.red, opaque.green, opaque.blue, opaque.alpha}, key_, *services_.standard);
    trackUsageEvent("color_customized", {{"message_type", std::string(monitor::label(key_))}});
}

void ColorRow::openPicker() {
    // The picker may answer after this row is gone; the guard then reads null and the choice is
    // dropped.
    QPointer<ColorRow> guard = this;
    if (services_.pickColor) {
        services_.pickColor(color(), [guard](ui::Color c) {
            if (guard) guard->pick(c);
        });
        return;
    }
    // The platform's picker stays open beside the window; each colour chosen
    // in it counts, as the well follows the panel.
    auto* dialog = new QColorDialog(ui::toQColor(color()), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setWindowTitle(colorRowLabel(key_));
    // With the row as context, Qt drops this connection when the row is destroyed, even if the
    // dialog, a child of the window, is still open.
    connect(dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { pick(ui::fromQColor(c)); });
    dialog->show();
}

}  // namespace qv::widgets
