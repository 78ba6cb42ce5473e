/*
 * Builds the help card of one tool kind as a tree of Qt widgets. The constructor looks up or
 * receives an entry and hands it to build(), which drives a CardBuilder: each of its calls adds a
 * block below the previous one, so the order of calls is the order on screen. The finished column
 * goes into a scroll area that fills the card. The entry is needed only during construction, since
 * the labels hold their own copies of the text. Wrapping texts get fixed sizes computed from the
 * column width, so the spacing numbers and the width sums have to change together.
 */
#include "Quorvane/nodeviews/ToolHelpPopoverController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <string>

#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

using ui::Color;
using ui::Font;
using ui::FontWeight;

// Compared exactly with the first learn item's label in build(). Renaming the entry in the table
// without this constant would show it as a target row and put the standard note above it.
constexpr std::string_view kMidiLearnGeneralLabel = "MIDI Learn";
constexpr const char* kHeaderMenuSymbol = "line.3.horizontal";
constexpr const char* kMidiLearnSymbol = "antenna.radiowaves.left.and.right";

// Goes from the kind to its category and on to the palette, so tools of one category share an
// accent. The channels are copied one by one because the palette and the UI kit have separate
// colour types.
Color categoryColor(ToolType type) {
    const RGBColor c = rgb(AppPalette::colorForCategory(category(type)));
    return Color::rgb(c.red, c.green, c.blue, c.alpha);
}

// Passes the length explicitly, as a string_view need not end in a null byte. Decoding as UTF-8
// keeps characters such as × and ÷ intact.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A symbol of the kit drawn in one colour, fitted into the widget.
class SymbolImage final : public QWidget {
public:
    SymbolImage(std::string name, int side, Color tint) : name_(std::move(name)), tint_(tint) {
        setFixedSize(side, side);
        // Lets mouse events pass to the widget underneath, so the picture does not get in the way
        // of the card.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        ui::setAccessibilityRole(this, ui::AccessibilityRole::image);
    }
    const std::string& symbolName() const { return name_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ui::QtPainter p(painter);
        p.drawSymbol(name_, {{0, 0}, {double(width()), double(height())}}, tint_);
    }

private:
    std::string name_;
    Color tint_;
};

// The round dot in front of a row: 5 x 5, corner radius 2.5.
class Dot final : public QWidget {
public:
    explicit Dot(Color color) : color_(color) { setFixedSize(5, 5); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Without smoothing, a circle only 5 pixels wide would look like a rough square.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::toQColor(color_));
        painter.drawEllipse(QRectF(0, 0, 5, 5));
    }

private:
    Color color_;
};

// A flat line in one colour: the section divider.
class Divider final : public QWidget {
public:
    explicit Divider(Color color) : color_(color) {
        // Fixed to one pixel in height while the width grows with the column, so the line needs no
        // width of its own.
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::toQColor(color_)); }

private:
    Color color_;
};

// The column's inner width: the content column less its insets.
constexpr int kInnerWidth = ToolHelpPopoverController::columnWidth - 2 * 14;

// Returns a label without a parent; adding it to a layout of the column gives it one. Plain text
// format keeps Qt from treating a help text that contains angle brackets as rich text.
QLabel* makeLabel(std::string_view text, const Font& font, Color color) {
    auto* label = new QLabel(qs(text));
    label->setFont(ui::Fonts::qfont(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(color));
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label that wraps within `width`. The column has a fixed width, so each
// text's width is known up front and its height follows from it; nested
// layouts would otherwise guess the height of a wrapping label.
QLabel* makeWrappingLabel(std::string_view text, const Font& font, Color color, int width) {
    auto* label = makeLabel(text, font, color);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    // Font and word wrap must be set before this call, because both go into the measurement. Since
    // the height is then fixed, changing the text or font later would cut it off or leave a gap
    // unless it is measured again.
    label->setFixedHeight(label->heightForWidth(width));
    return label;
}

QHBoxLayout* rowLayout(int spacing, Qt::Alignment alignment) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->setAlignment(alignment);
    return row;
}

struct Colors {
    Color accent, primary, secondary;
};

// Adds blocks to a column it does not own. Rows are filled before they join the column; their
// widgets get the column as parent when addLayout() hooks the row in.
class CardBuilder {
public:
    CardBuilder(QVBoxLayout* column, Colors colors) : column_(column), colors_(colors) {}

    void header(ToolType type) {
        auto* row = rowLayout(6, Qt::AlignLeft | Qt::AlignVCenter);
        auto* image = new SymbolImage(std::string(iconName(type)), 18, colors_.accent);
        image->setObjectName("tool-help-header-image");
        // The symbol carries no text of its own, so the tool's name is supplied for assistive
        // technology.
        image->setAccessibleDescription(qs(displayName(type)));
        image->setAccessibleName(qs(displayName(type)));
        row->addWidget(image, 0, Qt::AlignVCenter);
        auto* name = makeLabel(displayName(type), Font::system(14, FontWeight::bold), colors_.primary);
        name->setObjectName("tool-help-title");
        row->addWidget(name, 1, Qt::AlignVCenter);
        column_->addLayout(row);
    }

    void summary(std::string_view text) {
        // The inner width is 320 - 2 * 14 = 292 pixels. The 14 has to match the side margins that
        // build() sets on the layout.
        auto* label = makeWrappingLabel(text, Font::system(12), colors_.primary, kInnerWidth);
        label->setObjectName("tool-help-summary");
        column_->addWidget(label);
    }

    void divider() {
        auto* line = new Divider(ui::Theme::separator().withAlpha(0.45));
        line->setObjectName("tool-help-divider");
        column_->addWidget(line);
    }

    void heading(std::string_view source, Color color, const char* symbol = nullptr) {
        auto* label = makeLabel("", Font::system(10, FontWeight::bold), color);
        // Upper-cased after conversion to QString, which handles non-ASCII letters too: "Controls"
        // is shown as "CONTROLS". The symbol's accessible description keeps the original spelling.
        label->setText(qs(source).toUpper());
        label->setObjectName("tool-help-heading");
        if (!symbol) {
            column_->addWidget(label);
            return;
        }
        auto* row = rowLayout(5, Qt::AlignLeft | Qt::AlignVCenter);
        auto* image = new SymbolImage(symbol, 11, color);
        image->setAccessibleDescription(qs(source));
        row->addWidget(image, 0, Qt::AlignVCenter);
        row->addWidget(label, 1, Qt::AlignVCenter);
        column_->addLayout(row);
    }

    // A dot row; an icon row when `symbol` names a glyph the kit has.
    void row(const ToolHelpItem& item, Color marker, Color labelColor, const char* symbol = nullptr) {
        auto* row = rowLayout(8, Qt::AlignLeft | Qt::AlignTop);
        QWidget* lead = nullptr;
        // The null test comes first because a symbol is optional. If the kit lacks the glyph, the
        // row falls back to a dot and does not lose its marker.
        if (symbol && ui::Symbols::isAvailable(symbol)) {
            lead = new SymbolImage(symbol, 10, marker);
            lead->setObjectName("tool-help-row-symbol");
        } else {
            lead = new Dot(marker);
            lead->setObjectName("tool-help-row-dot");
        }
        row->addWidget(lead, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setContentsMargins(0, 0, 0, 0);
        text->setSpacing(2);
        // Both leads set a fixed size in their constructors, so width() is right before any layout
        // has run. A symbol row leaves 292 - 10 - 8 = 274 pixels for text, a dot row 292 - 5 - 8 =
        // 279. The 8 is the spacing given to rowLayout() above.
        const int width = kInnerWidth - lead->width() - 8;
        auto* label = makeWrappingLabel(item.label, Font::system(11, FontWeight::semibold), labelColor, width);
        label->setObjectName("tool-help-row-label");
        text->addWidget(label);
        auto* description = makeWrappingLabel(item.description, Font::system(11), colors_.secondary, width);
        description->setObjectName("tool-help-row-description");
        text->addWidget(description);
        row->addLayout(text, 1);
        column_->addLayout(row);
    }

    void note(std::string_view text) {
        auto* row = rowLayout(6, Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(new SymbolImage(kMidiLearnSymbol, 10, ui::Theme::secondaryLabel()), 0, Qt::AlignTop);
        // 292 less the 10 pixel symbol and the row spacing of 6 leaves 276 pixels for the text.
        auto* label = makeWrappingLabel(text, Font::system(10.5), colors_.secondary, kInnerWidth - 10 - 6);
        label->setObjectName("tool-help-midi-learn-note");
        row->addWidget(label, 1);
        column_->addLayout(row);
    }

private:
    QVBoxLayout* column_;
    Colors colors_;
};

}  // namespace

// The temporary entry lives until the constructor it delegates to has returned, which is long
// enough because that one does not keep the reference.
ToolHelpPopoverController::ToolHelpPopoverController(ToolType toolType, QWidget* parent)
    : ToolHelpPopoverController(toolType, ToolHelpEntry::entry(toolType), parent) {}

// The kind still decides the icon, title and accent colour; only the texts come from the given
// entry.
ToolHelpPopoverController::ToolHelpPopoverController(ToolType toolType, const ToolHelpEntry& entry, QWidget* parent)
    : QWidget(parent), toolType_(toolType), accentColor_(categoryColor(toolType)) {
    setObjectName("tool-help-card");
    build(entry);
}

void ToolHelpPopoverController::build(const ToolHelpEntry& entry) {
    auto* column = new QWidget;
    column->setObjectName("tool-help-column");
    // 28 pixels narrower than the card's preferred 348, which leaves room beside the column for
    // the vertical scroll bar.
    column->setFixedWidth(columnWidth);
    column->setAutoFillBackground(true);
    QPalette palette = column->palette();
    palette.setColor(QPalette::Window, ui::toQColor(backgroundColor_));
    column->setPalette(palette);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);

    CardBuilder card(layout, {accentColor_, primaryTextColor_, secondaryTextColor_});
    card.header(toolType_);
    card.summary(entry.summary);

    // An empty list skips the divider and heading along with the rows, so no section appears
    // without content.
    if (!entry.controls.empty()) {
        card.divider();
        card.heading("Controls", accentColor_.withAlpha(0.8));
        for (const auto& item : entry.controls)
            card.row(item, accentColor_.withAlpha(0.55), accentColor_.withAlpha(0.95));
    }
    if (!entry.headerMenuItems.empty()) {
        const Color blue = ui::Theme::systemBlue().withAlpha(0.95);
        card.divider();
        card.heading("Header Menu", blue, kHeaderMenuSymbol);
        for (const auto& item : entry.headerMenuItems) card.row(item, blue, blue, kHeaderMenuSymbol);
    }
    // Either condition opens the section. With the flag set and no items, it consists of the note
    // alone; with items but no flag, the targets are still shown.
    if (entry.hasMidiLearn || !entry.midiLearn.empty()) {
        const Color orange = ui::Theme::systemOrange();
        card.divider();
        card.heading("MIDI Learn", orange.withAlpha(0.9));
        // A first entry labelled exactly "MIDI Learn" is the section's note.
        auto targets = entry.midiLearn;
        // The emptiness test guards front(), which must not be called on an empty span. For looper
        // the first item becomes the note and one row remains; lfo has no general entry, so it
        // gets the standard note and four rows.
        const bool general = !targets.empty() && targets.front().label == kMidiLearnGeneralLabel;
        card.note(general ? targets.front().description : standardMidiLearnNote);
        // Shortens the local span, not the shared list it points to.
        if (general) targets = targets.subspan(1);
        for (const auto& item : targets)
            card.row(item, orange.withAlpha(0.85), orange.withAlpha(0.9), kMidiLearnSymbol);
    }
    if (!entry.valuePorts.empty()) {
        const Color blue = ui::Theme::systemBlue();
        card.divider();
        card.heading("Value Inputs (blue ports)", blue.withAlpha(0.8));
        // No symbol is passed, so these rows get dots, which sets them apart from the header menu
        // rows that are blue as well.
        for (const auto& item : entry.valuePorts) card.row(item, blue, blue);
    }

    auto* scroll = new QScrollArea;
    scroll->setObjectName("tool-help-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the column stretch to the height of the viewport when the help is short. Its width
    // stays at 320 because that is fixed.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(true);
    // Reuses the column's palette so that the strip beside the column has the same background.
    scroll->viewport()->setPalette(palette);
    // Called after the column has its layout and content, as QScrollArea requires for the widget
    // to be shown properly. The scroll area owns the column from here on.
    scroll->setWidget(column);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(scroll);

    scrollView_ = scroll;
    column_ = column;
}

QScrollArea* ToolHelpPopoverController::scrollView() const {
    return scrollView_;
}

QWidget* ToolHelpPopoverController::column() const {
    return column_;
}

QSize ToolHelpPopoverController::sizeHint() const {
    return {preferredWidth, preferredHeight};
}

void ToolHelpPopoverController::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), ui::toQColor(backgroundColor_));
}

void ToolHelpPopoverController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Runs for the first resize only, so a later change of size does not throw the reader back to
    // the top.
    if (didSetInitialScrollPosition_ || !scrollView_) return;
    didSetInitialScrollPosition_ = true;
    scrollView_->verticalScrollBar()->setValue(0);
    scrollView_->horizontalScrollBar()->setValue(0);
}

}  // namespace qv
