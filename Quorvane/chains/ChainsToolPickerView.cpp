/*
 * Builds the add-tool popover: a fixed search row above a scrolling column of sections, each a
 * coloured title over a three-column grid of tiles. A change of the search text throws the tile
 * tree away and builds a new one from the visible sections, so tiles hold no state worth keeping.
 * Hover lives in the picker: a tile's tracker reports to it, and the tile asks it back while
 * painting. Because tiles call into the picker, they must be deleted while its members still exist
 * and with the teardown flag set.
 */
#include "Quorvane/chains/ChainsToolPickerView.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Quorvane/chains/ChainsToolPickerSections.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/text/Graphemes.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/HoverTracker.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/SearchField.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

using ui::Font;
using ui::FontWeight;
using ui::Theme;

QColor categoryColor(std::string_view category) {
    const RGBColor c = rgb(AppPalette::colorForCategory(category));
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

// The theme's label colour at a given opacity. Plates, outlines, names and the search band share
// it, so they change together with the theme.
QColor primary(double opacity) {
    return ui::toQColor(Theme::label().withAlpha(opacity));
}

constexpr Font kNameFont = Font::system(11, FontWeight::medium);
constexpr Font kIconFont = Font::system(15, FontWeight::medium);
constexpr Font kCategoryFont = Font::system(11, FontWeight::semibold);
constexpr Font kSearchFont = Font::system(13);

// One tool: its symbol over its name, on a faint rounded plate that brightens
// under the pointer.
class ToolTile : public QAbstractButton {
public:
    // The hovered callback is asked at every paint and must be non-empty. The tile keeps no hover
    // flag of its own, so a change of hover shows only once something repaints it.
    ToolTile(ToolType type, std::function<bool()> hovered, QWidget* parent)
        : QAbstractButton(parent), type_(type), hovered_(std::move(hovered)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Lets the grid squeeze a column below the hinted width of 60. Normally columns are wider:
        // 300 less margins of 24 and gaps of 12 leaves 264, or 88 a tile before a scroll bar takes
        // its share.
        setMinimumWidth(10);
        setCursor(Qt::PointingHandCursor);
        ui::makeKeyboardStop(this);
    }

    // The height adds up the same pieces paintEvent lays out: 10 above the icon, the icon, 5 below
    // it, two name lines, and 6 at the bottom. Change both together. Two lines are reserved even
    // for a short name, so tiles have equal heights across a row.
    QSize sizeHint() const override {
        // Room for a name on two lines ("Note / Sequencer").
        const double height = 10 + iconSide() + 5 + 2 * ui::Fonts::lineHeight(kNameFont) + 6;
        return {60, static_cast<int>(std::ceil(height))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 0.5 pen width, so the outline's outer edge stays inside the widget and is
        // not clipped.
        const QRectF plate = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(plate, 7, 7);
        p.fillPath(path, primary(hovered_() ? 0.08 : 0.04));
        p.setPen(QPen(primary(0.08), 0.5));
        p.drawPath(path);

        const QColor tint = categoryColor(category(type_));
        const double side = iconSide();
        const QRectF icon((width() - side) / 2, 10, side, side);
        ui::QtPainter::paintSymbol(p, std::string(iconName(type_)), icon, tint);

        // One line when it fits, else wrapped at its spaces onto a second;
        // a word wider than the tile shrinks to 0.85 of the size before it is cut short.
        const std::string utf8(displayName(type_));
        const QString name = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
        // Leaves 4 on either side of the text. The lower bound of 1 keeps the division and the
        // eliding below on a positive width when the tile is squeezed.
        const double available = std::max(1.0, width() - 8.0);
        double widestWord = 0;
        // Only single words decide the shrinking, because a long name can wrap at its spaces but a
        // long word cannot.
        for (const QString& word : name.split(' ', Qt::SkipEmptyParts))
            widestWord = std::max(widestWord, ui::Fonts::textWidth(word.toStdString(), kNameFont));
        // With 80 available and a widest word of 84, the scale is about 0.95; 11 times that is
        // 10.5, floored to 10. The lower limit is 11 * 0.85 = 9.35, rounded up to 10, so a name is
        // drawn at either 11 or 10.
        const double scale = widestWord > available ? std::max(0.85, available / widestWord) : 1.0;
        // Sizes are whole pixels: never below 0.85 of the size, rounded up.
        const double size = std::max(std::ceil(kNameFont.size * 0.85), std::floor(kNameFont.size * scale));
        const QFont font = ui::Fonts::qfont(kNameFont.sized(size));
        p.setFont(font);
        p.setPen(primary(0.85));
        const QFontMetricsF metrics(font);
        QStringList lines;
        // Measured with the size just chosen, so a name that was shrunk may now fit on one line.
        if (metrics.horizontalAdvance(name) <= available) {
            lines << name;
        } else {
            // The most words that fit on the first line; the rest go on the second.
            const QStringList words = name.split(' ', Qt::SkipEmptyParts);
            QString first;
            qsizetype used = 0;
            for (; used < words.size(); ++used) {
                const QString next = first.isEmpty() ? words[used] : first + ' ' + words[used];
                // The first word is taken even when it is too wide by itself. Otherwise the first
                // line would stay empty and the whole name would move to the second; eliding cuts
                // the word instead.
                if (!first.isEmpty() && metrics.horizontalAdvance(next) > available) break;
                first = next;
            }
            lines << metrics.elidedText(first, Qt::ElideRight, available)
                  << metrics.elidedText(words.mid(used).join(' '), Qt::ElideRight, available);
        }
        // Uses the unshrunk font, as sizeHint does, so the lines keep the same positions in tiles
        // whose names were made smaller.
        const double lineHeight = ui::Fonts::lineHeight(kNameFont);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The second line is empty when the name is a single word too wide for the tile: that
            // word went on the first line and nothing was left over.
            if (lines[i].isEmpty()) continue;
            const QRectF text(0, icon.bottom() + 5 + static_cast<double>(i) * lineHeight, width(), lineHeight);
            p.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter, lines[i]);
        }
    }

private:
    // 15 * 1.2 gives a square of 18. Shared by sizeHint and paintEvent so that the reserved and
    // the painted icon agree.
    static double iconSide() { return std::ceil(kIconFont.size * 1.2); }

    ToolType type_;
    std::function<bool()> hovered_;
};

// A one-point line in the separator colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::toQColor(Theme::separator())); }
};

// The search row's faint band.
class SearchRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), primary(0.04)); }
};

}  // namespace

// The signals are connected after the widgets they use exist, and the first build is called
// directly because an untouched field emits no change.
ChainsToolPickerView::ChainsToolPickerView(std::function<void(ToolType)> onSelect, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)) {
    ui::setAccessibilityIdentifier(this, "chains_tool_picker");
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::toQColor(Theme::windowBackground()));
    setPalette(pal);

    auto* row = new SearchRow;
    search_ = new ui::SearchField(QStringLiteral("Search effects…"));
    ui::setAccessibilityIdentifier(search_, "chains_tool_picker_search");
    search_->setFont(ui::Fonts::qfont(kSearchFont));
    // The row is the field's surface: the field itself draws no box.
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                               .arg(primary(0.85).name(QColor::HexArgb)));
    ui::HStack{ui::spacing(6), ui::margins(12, 10, 12, 10), search_}.attachTo(row);

    scroll_ = new QScrollArea;
    scroll_->setFocusPolicy(Qt::NoFocus);  // the tiles are the keyboard's stops
    scroll_->setFrameShape(QFrame::NoFrame);
    // The tile column follows the viewport's width, which together with the hidden horizontal bar
    // makes the tiles share the width instead of scrolling sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);

    ui::VStack{ui::spacing(0), ui::margins(0), row, new Divider, ui::stretched(scroll_, 1)}.attachTo(this);

    // Runs synchronously on typed and on programmatic changes alike, so the tiles already match
    // the text when setText returns.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildSections(); });
    // Return only reports; the tiles were filtered while typing. The event carries the length and
    // not the text, counted in graphemes without trimming, so "  arp " gives 6.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        const std::string text = searchText();
        trackUsageEvent("chains_tool_picker_searched", {{"queryLength", std::to_string(text::graphemeCount(text))}});
    });
    rebuildSections();
}

// Left to the base class, the tiles would be destroyed after this class's members, and a late
// hover report would reach a hovered type that is gone. The flag stays set, since nothing is built
// again.
ChainsToolPickerView::~ChainsToolPickerView() {
    // The tiles go first, while the state their handlers touch still exists.
    tearingDown_ = true;
    delete scroll_->takeWidget();
}

std::vector<PaletteSection> ChainsToolPickerView::visibleSections(std::string_view searchText) {
    return chainsToolPickerVisibleSections(searchText);
}

std::string ChainsToolPickerView::searchText() const {
    return search_->text().toStdString();
}

void ChainsToolPickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from the window system is no new showing.
    if (event->spontaneous()) return;
    trackUsageEvent("chains_tool_picker_opened");
    // Typing goes to the search at once: the popover's window takes the
    // keyboard from the one below it.
    if (QWidget* top = window(); top != this) top->activateWindow();
    // Comes after the window has been activated, because a focused widget receives keys only while
    // its window is the active one.
    search_->setFocus(Qt::PopupFocusReason);
}

// When the pointer crosses from one tile to the next, the leave of the old tile may arrive after
// the enter of the new one. A leave therefore clears the hover only if it names the type still
// recorded.
void ChainsToolPickerView::setHovered(ToolType type, bool hovered) {
    // Must come before anything else here: during a teardown content_ points at the widget being
    // deleted.
    if (tearingDown_) return;
    if (hovered) {
        hoveredType_ = type;
    } else if (hoveredType_ == type) {
        hoveredType_.reset();
    }
    // Repainting the container covers the tile that lost the hover as well as the one that gained
    // it.
    if (content_) content_->update();
}

// Deletes the tiles at once and not through the event loop, so it must not be reached from within
// a tile's own event handler.
void ChainsToolPickerView::rebuildSections() {
    shown_ = visibleSections(searchText());
    // The old tiles go with their hover; a tile made under a resting pointer
    // reports it again when the pointer moves.
    tearingDown_ = true;
    // On the first call there is no widget yet; takeWidget returns null and deleting that does
    // nothing.
    delete scroll_->takeWidget();
    tearingDown_ = false;
    // The deleted tiles could not clear the hover themselves, as their reports were ignored.
    // Without this a new tile of the same type would be drawn as hovered with no pointer over it.
    hoveredType_.reset();

    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(14);
    column->setContentsMargins(12, 12, 12, 12);
    for (const auto& section : shown_) {
        auto* title = new QLabel(QString::fromStdString(section.category));
        title->setFont(ui::Fonts::qfont(kCategoryFont));
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, categoryColor(section.category));
        title->setPalette(pal);
        title->setContentsMargins(2, 0, 2, 0);

        auto* tiles = new QWidget;
        auto* grid = new QGridLayout(tiles);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        // Equal stretch shares the width evenly among the columns, whatever their contents ask
        // for.
        for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
        int index = 0;
        for (ToolType t : section.kinds) {
            // The callbacks capture the type by value, since the loop variable is gone by the time
            // they run. An empty hoveredType_ equals no type, so without a hover each tile paints
            // its fainter plate.
            auto* tile = new ToolTile(
                t, [this, t] { return hoveredType_ == t; }, tiles);
            // The identifier is built from the raw value, the spoken label from the display name,
            // so a renamed tool keeps its identifier.
            ui::setAccessibilityIdentifier(tile, "chains_tool_picker_" + std::string(rawValue(t)));
            ui::setAccessibilityLabel(tile, "Add " + std::string(displayName(t)));
            new ui::HoverTracker(tile, [this, t](bool on) { setHovered(t, on); });  // owned by the tile
            connect(tile, &QAbstractButton::clicked, this, [this, t] {
                // An empty callback is allowed and makes a click do nothing.
                if (onSelect_) onSelect_(t);
            });
            grid->addWidget(tile, index / 3, index % 3);
            ++index;
        }
        // Empty cells of the last row keep the three columns equal.
        for (; index % 3 != 0; ++index) {
            // With 11 tiles the index stops at 11, and 11 % 3 = 2, so one filler goes into row 3,
            // column 2. It has the size policy and minimum width of a tile, so a short row divides
            // like a full one.
            auto* filler = new QWidget(tiles);
            filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            filler->setMinimumWidth(10);
            grid->addWidget(filler, index / 3, index % 3);
        }
        auto* entry = new QWidget;
        ui::VStack{
            ui::spacing(6), ui::margins(0), ui::align(ui::Alignment::leading), title, ui::align(ui::Alignment::fill),
            tiles}
            .attachTo(entry);
        column->addWidget(entry);
    }
    // Takes up the spare height when few sections match, so they stay at the top instead of
    // spreading out.
    column->addStretch(1);
    // Hands the finished tree to the scroll area, which owns it until the next takeWidget. The
    // layout is filled before this, so the area sees the real size from the start.
    scroll_->setWidget(content_);
}

}  // namespace qv
