/*
 * Paints a sidebar entry by hand and describes it to accessibility clients. A click runs through
 * QAbstractButton's clicked signal to the stored callback and leaves the selection alone; the
 * owner then calls setSelected(), which repaints and announces the change. The accessible object
 * reads its name and selected state from the item on request, so it holds no copy that could go
 * stale.
 */
#include "Quorvane/widgets/SidebarItem.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

constexpr int kSidebarTile = 30;
constexpr int kSidebarPadX = 8;
constexpr int kSidebarPadY = 6;
constexpr int kSidebarGap = 10;

// Moves each channel the given share of the way to white: 0.2 with an amount of 0.15 becomes 0.2 +
// 0.8 * 0.15 = 0.32. Channels within 0 to 1 stay there.
QColor sidebarTintLighter(const ui::Color& c, double amount) {
    return ui::toQColor(
        ui::Color::rgb(c.red + (1 - c.red) * amount, c.green + (1 - c.green) * amount, c.blue + (1 - c.blue) * amount));
}

class SidebarItemAccessible : public QAccessibleWidget {
public:
    explicit SidebarItemAccessible(SidebarItem* item) : QAccessibleWidget(item, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return item()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->isSelected();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through click(), so a press by a screen reader takes the same path as one by the mouse.
    void doAction(const QString& name) override {
        if (name == pressAction()) item()->click();
    }

private:
    SidebarItem* item() const { return static_cast<SidebarItem*>(widget()); }
};

// Qt offers objects of other classes to this factory too; null tells it to go on looking
// elsewhere. The class name is checked before the cast because the cast itself checks nothing.
QAccessibleInterface* sidebarItemAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(SidebarItem::staticMetaObject.className()) && object && object->isWidgetType())
        return new SidebarItemAccessible(static_cast<SidebarItem*>(object));
    return nullptr;
}

}  // namespace

SidebarItem::SidebarItem(PrefSection section, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), section_(section) {
    const QString name = QString::fromUtf8(title(section).data(), static_cast<int>(title(section).size()));
    // The static makes the installation happen once per process, at the first item; otherwise each
    // new item would add the same factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sidebarItemAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setText(name);
    // Set directly rather than through setSelected(), so building an item sends no accessibility
    // event.
    selected_ = isSelected;
    ui::makeKeyboardStop(this);
    setObjectName("prefs.sidebar." + name);
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onSelect_) onSelect_(section_);
    });
}

void SidebarItem::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
    // The event's state names the flags that changed, not their new values, so `selected` is true
    // here for a deselection too. Clients read the new value from state(), which is why selected_
    // is set first.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QSize SidebarItem::sizeHint() const {
    return {165, kSidebarTile + 2 * kSidebarPadY};
}

void SidebarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isSelected()) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(bg, ui::toQColor(ui::Theme::accent().withAlpha(0.15)));
    }
    const ui::Color t = tint(section_);
    // Centred vertically: at the hinted height of 30 + 2 * 6 = 42 the tile starts at y = 6.
    const QRectF tile(kSidebarPadX, (height() - kSidebarTile) / 2.0, kSidebarTile, kSidebarTile);
    // A soft shadow of the tint, one point down.
    for (int i = 3; i >= 1; --i) {
        // Three stacked layers, each at a third of the 0.4 opacity, reach 1.5, 1 and 0.5 beyond
        // the tile. The outer rim gets one layer and the inner one all three, which makes the edge
        // fade.
        QPainterPath shadow;
        shadow.addRoundedRect(tile.adjusted(-i * 0.5, 1 - i * 0.5, i * 0.5, 1 + i * 0.5), 7 + i * 0.5, 7 + i * 0.5);
        p.fillPath(shadow, ui::toQColor(t.withAlpha(0.4 / 3)));
    }
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 7, 7);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, sidebarTintLighter(t, 0.15));
    gradient.setColorAt(1, ui::toQColor(t));
    p.fillPath(tilePath, gradient);
    // The glyph at the size of a 14-point semibold symbol.
    const double glyph = 16;
    const QRectF glyphRect(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph);
    ui::QtPainter::paintSymbol(p, std::string(symbolName(section_)), glyphRect, Qt::white);

    p.setFont(
        ui::Fonts::qfont(ui::Font::system(13, isSelected() ? ui::FontWeight::semibold : ui::FontWeight::regular)));
    p.setPen(ui::toQColor(ui::Theme::label()));
    // The text starts at 8 + 30 + 10 = 48, which leaves 165 - 48 - 8 = 109 for it at the hinted
    // width.
    const int x = kSidebarPadX + kSidebarTile + kSidebarGap;
    p.drawText(QRect(x, 0, width() - x - kSidebarPadX, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace qv::widgets
