/*
 * Paints the new-tab menu and runs one of three callbacks when a row is clicked. The constructor
 * builds one button from each entry of rows(). The hovered key lives in the menu and not in the
 * rows: enter and leave events write it through setHoveredItem, which repaints the buttons, and
 * each row compares the key with its own while painting.
 */
#include "Quorvane/window/NewTabMenu.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

// Any key other than the first two, here "import", falls through to orange.
ui::Color rowColor(const std::string& key) {
    if (key == "modular") return ui::Theme::systemPurple();
    if (key == "activity") return ui::Theme::systemBlue();
    return ui::Theme::systemOrange();
}

// Scales the colour's own alpha instead of replacing it: a colour at 0.5 with a factor of 0.1 ends
// at 0.05.
QColor withAlpha(ui::Color c, double alpha) {
    c.alpha *= alpha;
    return ui::toQColor(c);
}

// One row: the symbol on a tinted tile, the title over the subtitle.
class NewTabMenuRow final : public QAbstractButton {
public:
    // The menu is also the Qt parent, so it owns the row and the row may keep a plain pointer to
    // it.
    NewTabMenuRow(const NewTabMenu::Row& row, NewTabMenu* menu) : QAbstractButton(menu), row_(row), menu_(menu) {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        ui::makeKeyboardStop(this);
        ui::setAccessibilityIdentifier(this, row.identifier);
        ui::setAccessibilityLabel(this, std::string("New ") + row.title + " Tab");
        ui::setAccessibilityHelp(this, row.subtitle);
        ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
    }
    // 200 - 12 = 188, the width left between the menu layout's side margins of 6.
    QSize sizeHint() const override { return {NewTabMenu::kWidth - 12, 40}; }

protected:
    void enterEvent(QEnterEvent*) override { menu_->setHoveredItem(row_.key); }
    void leaveEvent(QEvent*) override {
        // Clears the highlight only while it is still this row's. If the next row's enter came
        // first, a late leave here must not wipe the new key.
        if (menu_->hoveredItem() == std::optional<std::string>(row_.key)) menu_->setHoveredItem(std::nullopt);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::Color colour = rowColor(row_.key);
        if (menu_->hoveredItem() == std::optional<std::string>(row_.key)) {
            QPainterPath highlight;
            highlight.addRoundedRect(QRectF(rect()), 7, 7);
            p.fillPath(highlight, withAlpha(ui::Theme::label(), 0.06));
        }
        // Centred vertically: in a row 40 high the 28 tile starts at y = 6.
        const QRectF tile(8, (height() - 28) / 2.0, 28, 28);
        QPainterPath tilePath;
        tilePath.addRoundedRect(tile, 6, 6);
        p.fillPath(tilePath, withAlpha(colour, 0.1));
        const QPixmap symbol = ui::QtPainter::symbolPixmap(row_.symbol, 14, colour);
        p.drawPixmap(QPointF(tile.center().x() - symbol.width() / 2.0, tile.center().y() - symbol.height() / 2.0),
                     symbol);

        const double textX = tile.right() + 10;
        const QFont titleFont = ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::medium));
        const QFont subtitleFont = ui::Fonts::qfont(ui::Font::system(10));
        const QFontMetricsF tm(titleFont), sm(subtitleFont);
        // Title, a gap of 1 and subtitle are centred as one block. drawText takes the baseline,
        // which is why each line adds its own ascent to its top.
        const double block = tm.height() + 1 + sm.height();
        const double top = (height() - block) / 2.0;
        p.setFont(titleFont);
        p.setPen(ui::toQColor(ui::Theme::label()));
        p.drawText(QPointF(textX, top + tm.ascent()), QString::fromUtf8(row_.title));
        p.setFont(subtitleFont);
        p.setPen(ui::toQColor(ui::Theme::secondaryLabel()));
        p.drawText(QPointF(textX, top + tm.height() + 1 + sm.ascent()), QString::fromUtf8(row_.subtitle));
    }

private:
    NewTabMenu::Row row_;
    NewTabMenu* menu_;
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(6, height() / 2.0, width() - 12, 1), ui::toQColor(ui::Theme::separator()));
    }
};

}  // namespace

const std::vector<NewTabMenu::Row>& NewTabMenu::rows() {
    // The keys are compared as text in rowColor, for the divider and in the click handler. A new
    // or renamed key that is not handled there is coloured orange and runs the import callback.
    static const std::vector<Row> all = {
        {"modular", "point.3.connected.trianglepath.dotted", "Studio", "Build a processing chain", "newtab-modular"},
        {"activity", "waveform", "Activity", "Inspect MIDI messages", "newtab-activity"},
        {"import", "square.and.arrow.down", "Import Studio", "Open a saved patch file", "newtab-import"},
    };
    return all;
}

NewTabMenu::NewTabMenu(std::function<void()> onActivity, std::function<void()> onModular,
                       std::function<void()> onImportPatch, QWidget* parent)
    : QWidget(parent),
      onActivity_(std::move(onActivity)),
      onModular_(std::move(onModular)),
      onImportPatch_(std::move(onImportPatch)) {
    ui::setAccessibilityIdentifier(this, "newtab-menu");
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    // Room for the shadow around the rounded panel.
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    for (const auto& row : rows()) {
        // The divider goes in just before the import row, so it follows that row if the order of
        // rows() changes.
        if (std::string(row.key) == "import") layout->addWidget(new Divider(this));
        auto* button = new NewTabMenuRow(row, this);
        const std::string key = row.key;
        connect(button, &QAbstractButton::clicked, this, [this, key] {
            // Picked at the time of the click; an empty callback makes the click do nothing.
            const auto& action = key == "modular" ? onModular_ : key == "activity" ? onActivity_ : onImportPatch_;
            if (action) action();
        });
        layout->addWidget(button);
    }
}

// Repaints every button and not just the new row, because the row that loses the highlight has to
// redraw too. An unchanged key returns early and costs no repaint.
void NewTabMenu::setHoveredItem(std::optional<std::string> key) {
    if (hoveredItem_ == key) return;
    hoveredItem_ = std::move(key);
    for (auto* child : findChildren<QAbstractButton*>()) child->update();
}

void NewTabMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The panel stops 1 short of the top and sides and 3 short of the bottom, leaving space for
    // the shadow, which is shifted down.
    const QRectF panel = QRectF(rect()).adjusted(1, 1, -1, -3);
    // A soft shadow: black at 0.15 spread in a few rings, 4 down.
    for (int ring = 4; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(panel.translated(0, 2).adjusted(-ring * 0.5, -ring * 0.5, ring * 0.5, ring * 0.5),
                              10 + ring * 0.5, 10 + ring * 0.5);
        // Each ring has alpha 9 (255 * 0.15 / 4 = 9.56, cut to an integer). The rings overlap, so
        // the shadow is darkest close to the panel and fades outwards.
        p.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(255 * 0.15 / 4)));
    }
    QPainterPath shape;
    shape.addRoundedRect(panel, 10, 10);
    QColor fill = ui::toQColor(ui::Theme::material(ui::Material::ultraThin));
    fill.setAlphaF(std::max(fill.alphaF(), 0.92f));  // no blur behind us: keep the rows readable
    p.fillPath(shape, fill);
    p.setPen(QPen(withAlpha(ui::Theme::label(), 0.08), 0.5));
    p.drawPath(shape);
}

}  // namespace qv
