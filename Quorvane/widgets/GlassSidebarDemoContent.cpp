/*
 * Builds the favourites list and the drop-zone picture from self-painted rows, labels and stacks.
 * A click on a row reaches select(), which stores the item and then tells every row whether it is
 * the selected one. The rows are created once, in the order of the items, so an index into one
 * vector is valid in the other; row() and select() both rely on that. The main area has no state
 * and only paints its background under its labels.
 */
#include "Quorvane/widgets/GlassSidebarDemoContent.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "Quorvane/widgets/GlassSidebarLayout.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

QColor demoQColor(ui::Color c) {
    return ui::toQColor(c);
}

// The label is returned without a parent, for the caller to put into a stack. Its colour goes into
// the WindowText role, with which QLabel draws plain text, and is fixed at this moment.
QLabel* textLabel(const char* text, const ui::Font& font, ui::Color color) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setFont(ui::Fonts::qfont(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, demoQColor(color));
    label->setPalette(palette);
    return label;
}

// "Add" on a capsule of the quaternary style.
class CapsuleLabel : public QWidget {
public:
    explicit CapsuleLabel(QString text) : text_(std::move(text)) {
        font_ = ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::medium));
        const QFontMetricsF m(font_);
        // The text is centred, so the extra 16 and 4 leave 8 on the left and right and 2 above and
        // below. Rounding up keeps a fractional text width from being cut.
        setFixedSize(static_cast<int>(std::ceil(m.horizontalAdvance(text_))) + 16,
                     static_cast<int>(std::ceil(m.height())) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(demoQColor(ui::Theme::quaternaryLabel()));
        const QRectF r(rect());
        // A radius of half the height turns both ends into half circles.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setFont(font_);
        p.setPen(demoQColor(ui::Theme::secondaryLabel()));
        p.drawText(r, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QFont font_;
};

// One favourite: its symbol at 22 pt in cyan in a 32 x 32 frame, the text at
// 13 pt, the whole row clickable; the selected row lies on white at 8 %.
class SidebarItemRow : public QAbstractButton {
public:
    SidebarItemRow(const std::string& item, QWidget* parent)
        : QAbstractButton(parent), symbol_(GlassSidebarLayout::symbolName(item)) {
        setText(QString::fromStdString(item));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        // 6 + 32 + 6 = 44, so the icon frame fills the height between the insets.
        setFixedHeight(kInsetV * 2 + kIcon);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ui::setAccessibilityIdentifier(this, "glassSidebar.item." + item);
        ui::setAccessibilityLabel(this, item);
    }

    // select() calls this on every row, so the early return limits repainting to the rows whose
    // state really changes.
    void setSelected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        update();
    }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(demoQColor(ui::Color::white(0.08)));
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        const QRectF frame(kInsetH, kInsetV, kIcon, kIcon);
        const double glyph = 22;
        // Centres the glyph in its frame: the frame's centre is (26, 22), which puts the 22-point
        // square at (15, 11).
        const QRectF symbolRect(frame.center().x() - glyph / 2, frame.center().y() - glyph / 2, glyph, glyph);
        ui::QtPainter::paintSymbol(p, symbol_, symbolRect, demoQColor(ui::Theme::systemCyan()));
        p.setFont(ui::Fonts::qfont(ui::Font::system(13)));
        p.setPen(demoQColor(ui::Theme::label()));
        // QRectF's right() is x plus width, without the minus one of QRect, so the text starts at
        // 10 + 32 + 10 = 52.
        const double textX = frame.right() + 10;
        p.drawText(QRectF(textX, 0, width() - textX - kInsetH, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kInsetH = 10;
    static constexpr int kInsetV = 6;
    static constexpr int kIcon = 32;
    std::string symbol_;
    bool selected_ = false;
};

}  // namespace

GlassSidebarDemoContent::GlassSidebarDemoContent(std::string selectedItem, std::vector<std::string> items,
                                                 QWidget* parent)
    : QWidget(parent), selectedItem_(std::move(selectedItem)), items_(std::move(items)) {
    setObjectName("glassSidebar.content");
    // Leaves the background unpainted so that the glass underneath shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(6, 0, 6, 0);
    column->setSpacing(2);
    for (const std::string& item : items_) {
        auto* row = new SidebarItemRow(item, list);
        // If no item equals the initial selection, no row is highlighted.
        row->setSelected(item == selectedItem_);
        // The lambda holds its own copy of the item. Naming this object as the context ends the
        // connection when it is destroyed.
        connect(row, &QAbstractButton::clicked, this, [this, item] { select(item); });
        column->addWidget(row);
        rows_.push_back(row);
    }
    using namespace ui;
    // The 38 points keep the top of the sidebar empty above the heading. The last stretch takes up
    // the spare height, so the rows stay together at the top.
    VStack{margins(0),
           spacing(0),
           Space{38},
           HStack{margins(14, 0, 14, 12), spacing(0),
                  textLabel("Favorites", Font::system(11, FontWeight::semibold), Theme::secondaryLabel()), Stretch{},
                  new CapsuleLabel("Add")},
           list,
           Stretch{}}
        .attachTo(this);
}

// A linear search that returns the first match, so of two equal items only the earlier row can be
// reached here.
QAbstractButton* GlassSidebarDemoContent::row(const std::string& item) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == item) return rows_[i];
    return nullptr;
}

void GlassSidebarDemoContent::select(const std::string& item) {
    // Must come before the loop, which compares every item with the stored selection. Equal items
    // are highlighted together.
    selectedItem_ = item;
    // The cast holds because the constructor fills the vector with SidebarItemRow objects only;
    // the header knows them just as buttons, since their class is local to this file.
    for (std::size_t i = 0; i < items_.size(); ++i)
        static_cast<SidebarItemRow*>(rows_[i])->setSelected(items_[i] == selectedItem_);
}

GlassMainDemoContent::GlassMainDemoContent(QWidget* parent) : QWidget(parent) {
    setObjectName("glassSidebar.main");
    setAcceptDrops(false);
    auto* symbol = new QLabel;
    symbol->setPixmap(ui::QtPainter::symbolPixmap("photo.on.rectangle.angled", 48, ui::Theme::quaternaryLabel()));
    symbol->setAlignment(Qt::AlignCenter);
    auto* title =
        textLabel("Drop your media here", ui::Font::style(ui::TextStyle::title3), ui::Theme::secondaryLabel());
    auto* detail = textLabel("Drop Image/Video file, Folder or Zip-Archive to start",
                             ui::Font::style(ui::TextStyle::callout), ui::Theme::quaternaryLabel());
    title->setAlignment(Qt::AlignCenter);
    detail->setAlignment(Qt::AlignCenter);
    using namespace ui;
    // The stretches at both ends share the spare height, which centres the symbol and the two
    // texts vertically.
    VStack{margins(0), spacing(8), Stretch{}, symbol, title, detail, Stretch{}}.attachTo(this);
}

// Qt paints child widgets after their parent, so this opaque fill lies behind the labels.
void GlassMainDemoContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.11f, 0.11f, 0.12f));
}

}  // namespace qv::widgets
