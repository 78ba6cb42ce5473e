/*
 * Shows the template picker: a close row, a header with a blank start, a search field and a
 * scrolling list of cards. Typing flows from the field into `searchText_` and on to `rebuildList`,
 * which filters the groups and replaces the list widget. Cards report clicks and hover to the
 * picker, which holds the one hovered id and has them repainted. A choice goes to `onSelect_`
 * first, and the picker is dismissed afterwards if it still exists.
 */
#include "Quorvane/window/TemplatePickerView.h"

#include <QDialog>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/view/SidebarCheckStyle.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"

namespace qv::window {

namespace {

using monitor::PaintedButton;

// The opacity lets one hue serve several layers: 0.08 for a lit card, 0.12 for the icon's tile and
// 1 for the symbol itself.
ui::Color pickerColor(PresetTemplate::Category category, double opacity = 1) {
    const PresetTemplate::Color c = color(category);
    return ui::Color::rgb(c.red, c.green, c.blue, opacity);
}

ui::Rect boundsOf(const QWidget* w) {
    return {{0, 0}, {double(w->width()), double(w->height())}};
}

// Paints a small piece of the picker (an icon, a backdrop) by a function.
class PickerPaintedView : public QWidget {
public:
    using Draw = std::function<void(ui::Painter&, ui::Rect)>;
    // `draw` runs on every paint, long after the caller has returned, so it must not be empty or
    // hold references to locals.
    PickerPaintedView(Draw draw, QWidget* parent = nullptr) : QWidget(parent), draw_(std::move(draw)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        qp.setRenderHint(QPainter::Antialiasing);
        ui::QtPainter p(qp);
        draw_(p, boundsOf(this));
    }

private:
    Draw draw_;
};

// One template: icon, name and subtitle on a rounded card that lights up in
// its category's colour under the pointer.
class TemplateCard : public QAbstractButton {
public:
    // Keeps its own copy of the template, since `shown_` is replaced on each rebuild, but only a
    // reference to the picker.
    TemplateCard(TemplatePickerView& picker, PresetTemplate preset, QWidget* parent)
        : QAbstractButton(parent), picker_(picker), preset_(std::move(preset)) {
        setAttribute(Qt::WA_Hover, true);
        setCursor(Qt::PointingHandCursor);
        ui::makeKeyboardStop(this, 8);
        // The small minimum lets the grid squeeze a card below its 230-point hint, so long texts
        // are truncated and do not widen the list.
        setMinimumWidth(10);
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ui::setAccessibilityIdentifier(this, "template-" + preset_.id);
        ui::setAccessibilityLabel(this, templateCardLabel(preset_));
        ui::setAccessibilityHelp(this, preset_.subtitle);
        connect(this, &QAbstractButton::clicked, this, [this] { picker_.select(preset_); });
    }

    QSize sizeHint() const override { return {230, 44}; }

protected:
    void enterEvent(QEnterEvent*) override { picker_.setHoveredID(preset_.id); }
    void leaveEvent(QEvent*) override {
        // Cleared only while the id is still this card's. If a neighbour's enter event has already
        // been handled, a late leave must not wipe out the new hover.
        if (picker_.hoveredID() == preset_.id) picker_.setHoveredID(std::nullopt);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        qp.setRenderHint(QPainter::Antialiasing);
        ui::QtPainter p(qp);
        const ui::Rect r = boundsOf(this);
        // Asks the picker and not `underMouse`, so the lit card follows the one shared id.
        const bool hovered = picker_.hoveredID() == preset_.id;
        const auto category = preset_.category;
        p.fillRoundedRect(r, 8, hovered ? pickerColor(category, 0.08) : ui::Theme::label().withAlpha(0.02));
        ui::StrokeStyle border;
        border.width = 0.5;
        border.color = hovered ? pickerColor(category, 0.25) : ui::Theme::label().withAlpha(0.06);
        // A stroke is centred on its path, so the path is inset by half the 0.5 width to stay
        // within the card; the radius shrinks by the same 0.25, from 8 to 7.75.
        p.strokePath(ui::Path::roundedRect({{0.25, 0.25}, {r.size.width - 0.5, r.size.height - 0.5}}, 7.75), border);
        // Centred vertically: with the fixed height of 44, `midY` is 22 and the tile starts at 8.
        const ui::Rect icon{{10, r.midY() - 14}, {28, 28}};
        p.fillRoundedRect(icon, 6, pickerColor(category, 0.12));
        // A template whose symbol we have no glyph for shows its category's.
        const std::string symbol =
            ui::Symbols::isAvailable(preset_.icon) ? preset_.icon : std::string(categorySymbol(category));
        p.drawSymbol(symbol, {{icon.midX() - 8, icon.midY() - 8}, {16, 16}}, pickerColor(category));
        // The text starts at 10 + 28 + 10 = 48, which at the hinted width of 230 leaves 230 - 48 -
        // 10 = 172. On a card narrower than 58 the width would turn negative, hence the floor of
        // zero.
        const double textX = icon.maxX() + 10;
        const double textWidth = std::max(0.0, r.size.width - textX - 10);
        const ui::Font nameFont = ui::Font::system(12, ui::FontWeight::medium);
        const ui::Font subtitleFont = ui::Font::system(10);
        const double nameHeight = std::ceil(ui::Fonts::lineHeight(nameFont));
        const double subtitleHeight = std::ceil(ui::Fonts::lineHeight(subtitleFont));
        // Centres both lines and the gap of 1 between them as one block. With line heights of 15
        // and 12 the block is 28 high and starts at 22 - 14 = 8.
        const double top = r.midY() - (nameHeight + 1 + subtitleHeight) / 2;
        const ui::TextOptions oneLine{ui::TextAlignment::left, ui::Truncation::tail, false, false};
        p.drawText(preset_.name, {{textX, top}, {textWidth, nameHeight}}, nameFont, ui::Theme::label(), oneLine);
        p.drawText(preset_.subtitle, {{textX, top + nameHeight + 1}, {textWidth, subtitleHeight}}, subtitleFont,
                   ui::Theme::secondaryLabel(), oneLine);
    }

private:
    TemplatePickerView& picker_;
    PresetTemplate preset_;
};

// Returned without a parent: the layout that takes the label gives it one, and with it an owner.
// The colour is copied into the palette here and does not follow a later theme change by itself.
QLabel* pickerLabel(const std::string& text, const ui::Font& font, ui::Color color) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setFont(ui::Fonts::qfont(font));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::toQColor(color));
    label->setPalette(pal);
    return label;
}

}  // namespace

// Reads the catalogue once, so each search filters the same `groups_`. The widgets above the list
// are built here and kept; only the list is replaced later.
TemplatePickerView::TemplatePickerView(OnSelect onSelect, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), groups_(PresetTemplate::groupedByCategory()) {
    setObjectName("template-picker");
    setFixedSize(kWidth, kHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Close row.
    auto* closeRow = new QHBoxLayout();
    closeRow->setContentsMargins(8, 6, 8, 0);
    auto* close = new PaintedButton(
        [](ui::Painter& p, ui::Rect r, const PaintedButton& b) {
            const bool hovered = b.underMouse();
            if (hovered) p.fillPath(ui::Path::ellipse(r), ui::Theme::label().withAlpha(0.1));
            p.drawSymbol("xmark", {{r.midX() - 5.5, r.midY() - 5.5}, {11, 11}},
                         hovered ? ui::Theme::label() : ui::Theme::secondaryLabel());
        },
        QSize(22, 22));
    // Makes Qt repaint the button when the pointer enters or leaves, which the `underMouse` test
    // in the drawing function depends on.
    close->setAttribute(Qt::WA_Hover, true);
    close->setFixedSize(22, 22);
    ui::setAccessibilityIdentifier(close, "template_picker_close_button");
    ui::setAccessibilityLabel(close, "Close");
    connect(close, &QAbstractButton::clicked, this, [this] { closeSheet(); });
    closeRow->addWidget(close);
    closeRow->addStretch(1);
    root->addLayout(closeRow);

    // Header.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 4, 20, 10);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(pickerLabel("New Studio", ui::Font::system(15, ui::FontWeight::semibold), ui::Theme::label()));
    titles->addWidget(
        pickerLabel("Pick a template or start with a blank canvas", ui::Font::system(11), ui::Theme::secondaryLabel()));
    header->addLayout(titles);
    header->addStretch(1);
    const ui::Font emptyFont = ui::Font::system(13);
    // Measured from the font, with 12 points of room on either side and 5 above and below.
    // Rounding up first means the later cast to `int` cuts off nothing: a text 70.3 wide gives 71
    // + 24 = 95.
    const double emptyWidth = std::ceil(ui::Fonts::textWidth("Start Empty", emptyFont)) + 24;
    const double emptyHeight = std::ceil(ui::Fonts::lineHeight(emptyFont)) + 10;
    // The font is captured by value because the drawing function outlives this constructor.
    auto* startEmpty = new PaintedButton(
        [emptyFont](ui::Painter& p, ui::Rect r, const PaintedButton& b) {
            p.fillRoundedRect(r, 6, ui::Theme::quaternaryLabel());
            p.drawText("Start Empty", r, emptyFont, b.isDown() ? ui::Theme::secondaryLabel() : ui::Theme::label(),
                       {ui::TextAlignment::center, ui::Truncation::none, false, true});
        },
        QSize(int(emptyWidth), int(emptyHeight)));
    startEmpty->setFixedSize(startEmpty->sizeHint());
    ui::setAccessibilityIdentifier(startEmpty, "start-empty");
    ui::setAccessibilityLabel(startEmpty, "Start Empty");
    ui::setAccessibilityHelp(startEmpty, "Creates a blank studio with no tools");
    // `this->` is required, as the local button of the same name hides the member function.
    connect(startEmpty, &QAbstractButton::clicked, this, [this] { this->startEmpty(); });
    header->addWidget(startEmpty, 0, Qt::AlignVCenter);
    root->addLayout(header);

    // Search field.
    auto* searchBox = new PickerPaintedView([](ui::Painter& p, ui::Rect r) {
        p.fillRoundedRect(r, 7, ui::Theme::label().withAlpha(0.05));
        ui::StrokeStyle border;
        border.width = 0.5;
        border.color = ui::Theme::label().withAlpha(0.08);
        p.strokePath(ui::Path::roundedRect({{0.25, 0.25}, {r.size.width - 0.5, r.size.height - 0.5}}, 6.75), border);
    });
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 6, 10, 6);
    searchRow->setSpacing(8);
    auto* magnifier = new PickerPaintedView(
        [](ui::Painter& p, ui::Rect r) { p.drawSymbol("magnifyingglass", r, ui::Theme::secondaryLabel()); });
    magnifier->setFixedSize(12, 12);
    searchRow->addWidget(magnifier);
    searchField_ = new QLineEdit();
    searchField_->setFrame(false);
    searchField_->setPlaceholderText("Search templates");
    searchField_->setFont(ui::Fonts::qfont(ui::Font::system(12)));
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    {
        QPalette pal = searchField_->palette();
        // The field lies on top of `searchBox`, whose rounded backdrop shows only through a
        // transparent base.
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, ui::toQColor(ui::Theme::label()));
        pal.setColor(QPalette::PlaceholderText, ui::toQColor(ui::Theme::tertiaryLabel()));
        searchField_->setPalette(pal);
    }
    // Each showing starts with the field unfocused; a click focuses it.
    searchField_->setFocusPolicy(Qt::ClickFocus);
    ui::setAccessibilityIdentifier(searchField_, "template_search_field");
    // Changes made by code arrive here as well as typing, since `textChanged` fires for both. The
    // comparison avoids a second rebuild for a text that is already shown.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string value = text.toStdString();
        if (value == searchText_) return;
        searchText_ = value;
        rebuildList();
    });
    searchRow->addWidget(searchField_, 1);
    auto* clear = new PaintedButton(
        [](ui::Painter& p, ui::Rect r, const PaintedButton&) {
            p.drawSymbol("xmark.circle.fill", r, ui::Theme::secondaryLabel());
        },
        QSize(12, 12));
    clear->setFixedSize(12, 12);
    ui::setAccessibilityIdentifier(clear, "template_search_clear");
    ui::setAccessibilityLabel(clear, "Clear");
    // Clearing the text also hides this button by way of `rebuildList`. The field's click-only
    // focus policy does not stop `setFocus` from code.
    connect(clear, &QAbstractButton::clicked, this, [this] {
        setSearchText({});
        // The field keeps the keyboard.
        searchField_->setFocus(Qt::OtherFocusReason);
    });
    clear->hide();
    clearButton_ = clear;
    searchRow->addWidget(clear);
    auto* searchOuter = new QHBoxLayout();
    searchOuter->setContentsMargins(20, 0, 20, 12);
    searchOuter->addWidget(searchBox);
    root->addLayout(searchOuter);

    auto* divider = new PickerPaintedView([](ui::Painter& p, ui::Rect r) { p.fillRect(r, ui::Theme::separator()); });
    divider->setFixedHeight(1);
    root->addWidget(divider);

    scroll_ = new QScrollArea();
    scroll_->setFrameShape(QFrame::NoFrame);
    // The list takes the width of the viewport, so the cards stretch to fill it and no horizontal
    // bar is called for.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    // A slim overlay-style indicator in the dark look, not the light trough.
    scroll_->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 64); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    root->addWidget(scroll_, 1);
    // Comes last because it uses `clearButton_` and `scroll_`, which have to exist by then.
    rebuildList();
}

TemplatePickerView::~TemplatePickerView() = default;

// The picker is created when the sheet asks for its content, so each new one starts with an empty
// search and no hover. The binding and the callback are captured by value and do not depend on
// this call's arguments staying alive.
std::unique_ptr<ui::Sheet> TemplatePickerView::makeSheet(QWidget* parentWindow, ui::Binding<bool> isPresented,
                                                         OnSelect onSelect) {
    return std::make_unique<ui::Sheet>(
        parentWindow, [isPresented] { return isPresented.get(); }, [isPresented](bool v) { isPresented.set(v); },
        [onSelect](ui::Sheet& sheet) {
            auto picker = std::make_unique<TemplatePickerView>(onSelect);
            // The picker keeps this callback, so it may be called when the sheet has already gone;
            // the pointer is null then and nothing happens.
            QPointer<ui::Sheet> guard(&sheet);
            picker->setDismiss([guard] {
                if (guard) guard->dismiss();
            });
            return std::unique_ptr<QWidget>(std::move(picker));
        });
}

void TemplatePickerView::setSearchText(const std::string& text) {
    if (searchField_->text().toStdString() != text) searchField_->setText(QString::fromStdString(text));
    // `setText` above fires `textChanged`, whose handler already stores the text and rebuilds, so
    // this test normally finds nothing to do. It still brings the list into line when no such
    // signal came.
    if (searchText_ != text) {
        searchText_ = text;
        rebuildList();
    }
}

// An unchanged id returns early and costs no repaint.
void TemplatePickerView::setHoveredID(std::optional<std::string> id) {
    if (hoveredID_ == id) return;
    hoveredID_ = std::move(id);
    // Only the cards change: repaint them, keep the list.
    if (QWidget* content = scroll_->widget()) content->update();
    // The search also finds the close, clear and Start Empty buttons, which are simply repainted
    // along with the cards.
    for (QWidget* card : findChildren<QAbstractButton*>()) card->update();
}

// Builds a complete new list from `searchText_`. The old cards are destroyed along the way, so
// this must not be called from a card's own event handler; hover changes go through `setHoveredID`
// for that reason too.
void TemplatePickerView::rebuildList() {
    // Goes by the raw text: a search of spaces alone keeps every group, yet still offers the clear
    // button.
    clearButton_->setVisible(!searchText_.empty());
    shown_ = filteredGroups(groups_, searchText_);
    // The hovered card is about to be deleted and may never report a leave. If its id stayed, a
    // new card with the same id would come up lit without the pointer on it.
    hoveredID_.reset();
    auto* content = new QWidget();
    content->setObjectName("template-list");
    content->setAutoFillBackground(false);
    if (shown_.empty()) {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 60, 0, 60);
        column->setSpacing(8);
        column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        auto* icon = new PickerPaintedView(
            [](ui::Painter& p, ui::Rect r) { p.drawSymbol("magnifyingglass", r, ui::Theme::secondaryLabel()); });
        icon->setFixedSize(24, 24);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = pickerLabel(noTemplatesMatchText(searchText_), ui::Font::system(12), ui::Theme::secondaryLabel());
        text->setObjectName("template-empty-state");
        // The label quotes what the user typed, and QLabel's automatic format would take a search
        // such as "<b>x</b>" for rich text.
        text->setTextFormat(Qt::PlainText);
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    } else {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(16);
        for (const auto& [category, templates] : shown_) {
            auto* section = new QVBoxLayout();
            section->setSpacing(8);
            auto* headerRow = new QHBoxLayout();
            headerRow->setSpacing(6);
            const std::string symbol(categorySymbol(category));
            // A plain copy, because capturing a structured binding in a lambda is not allowed
            // before C++20.
            const auto cat = category;
            auto* sectionIcon = new PickerPaintedView(
                [symbol, cat](ui::Painter& p, ui::Rect r) { p.drawSymbol(symbol, r, pickerColor(cat)); });
            sectionIcon->setFixedSize(12, 12);
            headerRow->addWidget(sectionIcon);
            // Upper-cased for display only; the object name below keeps the raw value, so finding
            // a section does not depend on how its title is shown.
            QString title = QString::fromStdString(std::string(rawValue(category))).toUpper();
            auto* titleLabel = pickerLabel(title.toStdString(), ui::Font::system(11, ui::FontWeight::semibold),
                                           ui::Theme::secondaryLabel());
            titleLabel->setObjectName(QString::fromStdString("template-section-" + std::string(rawValue(category))));
            headerRow->addWidget(titleLabel);
            headerRow->addStretch(1);
            section->addLayout(headerRow);
            auto* grid = new QGridLayout();
            grid->setHorizontalSpacing(10);
            grid->setVerticalSpacing(10);
            grid->setColumnStretch(0, 1);
            grid->setColumnStretch(1, 1);
            // Fills the grid row by row, two cards to a row: index 0 goes to row 0, column 0, and
            // index 5 to row 2, column 1.
            for (std::size_t i = 0; i < templates.size(); ++i)
                grid->addWidget(new TemplateCard(*this, templates[i], content), int(i / 2), int(i % 2));
            section->addLayout(grid);
            column->addLayout(section);
        }
        // Takes up the spare height, so a few sections stay together at the top and are not spread
        // over the viewport.
        column->addStretch(1);
    }
    scroll_->setWidget(content);  // deletes the previous list
}

// `preset` refers to the clicked card's own copy, so it must not be read after the callback, which
// may have deleted the card. Tracking therefore comes first.
void TemplatePickerView::select(const PresetTemplate& preset) {
    trackUsageEvent("template_selected",
                    {{"template_name", preset.name}, {"category", std::string(rawValue(preset.category))}});
    // `onSelect_` may destroy the picker, so the guard is tested before `dismiss` touches any
    // member.
    QPointer<TemplatePickerView> guard(this);
    if (onSelect_) onSelect_(preset);
    if (guard) dismiss();
}

void TemplatePickerView::startEmpty() {
    trackUsageEvent("template_skipped");
    QPointer<TemplatePickerView> guard(this);
    // An empty optional stands for a blank studio. Closing the sheet is different, as it does not
    // call `onSelect_` at all.
    if (onSelect_) onSelect_(std::nullopt);
    if (guard) dismiss();
}

void TemplatePickerView::closeSheet() {
    dismiss();
}

// Uses the callback given to `setDismiss` if there is one. Without it, a picker inside a QDialog
// rejects that dialog, and in any other window the call has no effect.
void TemplatePickerView::dismiss() {
    // Returns at once, as the callback may have destroyed the picker and no member may be read
    // after it.
    if (dismiss_) return dismiss_();
    if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->reject();
}

void TemplatePickerView::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter p(qp);
    // Lies behind everything else and shows through the list, whose viewport and content do not
    // fill their own backgrounds.
    p.fillRect(boundsOf(this), ui::Theme::material(ui::Material::ultraThin));
}

void TemplatePickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and do not count as a new showing.
    if (!event->spontaneous()) trackUsageEvent("template_picker_shown");
}

}  // namespace qv::window
