/*
 * Builds the panel's widgets once in the constructor and keeps them in step through signals
 * afterwards. Each change of the search text runs searchChanged, which stores it, shows or hides
 * the clear button and hands newly filtered sections to the palette. Focus takes another path: an
 * event filter on the field leads to setFocused, which repaints the box and updates the model's
 * flag. The collapse button only writes true to the binding; nothing here hides the panel itself.
 */
#include "Quorvane/window/ModularSidebarContent.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quorvane/canvas/view/ToolPaletteView.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/window/ModularPaletteFilter.h"
#include "Quorvane/window/SidebarSymbolButton.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::window {
namespace {

// The search box's rounded fill and inner border, brighter while focused.
class SidebarSearchBox : public QWidget {
public:
    explicit SidebarSearchBox(QWidget* parent) : QWidget(parent) {}
    // Assigning this does not repaint; the one who sets it must call update() as well.
    bool focused = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The inset is half the 1.5 pen of the focused state, so the thicker border is not cut off
        // at the widget's edge.
        box.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        p.fillPath(box, ui::toQColor(ui::Color::white(0.06)));
        p.setPen(focused ? QPen(Qt::white, 1.5) : QPen(ui::toQColor(ui::Color::white(0.1)), 0.5));
        p.drawPath(box);
        ui::QtPainter::paintSymbol(p, "magnifyingglass", QRectF(8, (height() - 12) / 2.0, 12, 12),
                                   ui::toQColor(focused ? ui::Theme::label() : ui::Theme::secondaryLabel()));
    }
};

}  // namespace

ModularSidebarContent::ModularSidebarContent(ActivityViewModel& viewModel, std::shared_ptr<Modular> modular,
                                             ui::Binding<bool> isCollapsed, bool panelRight, QWidget* parent)
    : QWidget(parent), model_(viewModel), modular_(std::move(modular)), isCollapsed_(std::move(isCollapsed)) {
    setObjectName("modular-sidebar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 8, 14, 8);
    headerRow->addStretch(1);
    collapse_ = new SidebarSymbolButton(
        {panelRight ? "chevron.right" : "chevron.left", 11, 20, 5, ui::Theme::systemBlue()}, header);
    collapse_->setObjectName("modular-sidebar-collapse");
    collapse_->setFixedSize(20, 20);
    ui::setAccessibilityLabel(collapse_, "Collapse panel");
    collapse_->setToolTip("Collapse panel");
    connect(collapse_, &QAbstractButton::clicked, this, [this] { isCollapsed_.set(true); });
    headerRow->addWidget(collapse_);
    column->addWidget(header);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    // HexArgb keeps the alpha, 0.3 * 0.15 = 0.045, in the style sheet; the plain name() form would
    // drop it and give an opaque line.
    line->setStyleSheet(
        QString("background: %1;").arg(ui::toQColor(ui::Color::white(0.3 * 0.15)).name(QColor::HexArgb)));
    column->addWidget(line);

    auto* searchPad = new QWidget(this);
    auto* padRow = new QHBoxLayout(searchPad);
    padRow->setContentsMargins(10, 6, 10, 6);
    auto* box = new SidebarSearchBox(searchPad);
    searchBox_ = box;
    auto* boxRow = new QHBoxLayout(box);
    // The left margin of 26 clears the painted magnifying glass: 8 up to the symbol, 12 for its
    // width and 6 of gap. It must change together with the rectangle in paintEvent.
    boxRow->setContentsMargins(8 + 12 + 6, 5, 8, 5);
    boxRow->setSpacing(6);
    search_ = new QLineEdit(box);
    search_->setObjectName("modular-sidebar-search");
    search_->setPlaceholderText(QString::fromUtf8("Search\u2026"));
    search_->setFrame(false);
    search_->setFont(ui::Fonts::qfont(ui::Font::system(12)));
    search_->setStyleSheet("background: transparent;");
    ui::setAccessibilityLabel(search_, "Search tools");
    // Focus events go to the line edit and not to this widget, so they are watched through
    // eventFilter.
    search_->installEventFilter(this);
    boxRow->addWidget(search_, 1);
    clearSearch_ =
        new SidebarSymbolButton({"xmark.circle.fill", 10, 14, 7, ui::Color{}, ui::Theme::secondaryLabel()}, box);
    clearSearch_->setObjectName("modular-sidebar-clear-search");
    clearSearch_->setFixedSize(14, 14);
    ui::setAccessibilityLabel(clearSearch_, "Clear search");
    clearSearch_->hide();
    // clear() emits textChanged, so searchChanged also restores the full palette and hides this
    // button.
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { search_->clear(); });
    boxRow->addWidget(clearSearch_);
    padRow->addWidget(box);
    column->addWidget(searchPad);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { searchChanged(t); });

    // The double-click adds to the root model's current studio, not to this
    // sidebar's own: the two are the same whenever the sidebar is on screen.
    palette_ = new ToolPaletteView(
        modularPaletteSections(""),
        [this](ToolType type) {
            // Without a current studio the double-click does nothing.
            if (const auto current = model_.currentModular()) model_.addToolAtFreeSpot(type, current);
        },
        this);
    column->addWidget(palette_, 1);
}

QAbstractButton* ModularSidebarContent::collapseButton() const {
    return collapse_;
}

void ModularSidebarContent::searchChanged(const QString& text) {
    searchText_ = text.toStdString();
    clearSearch_->setVisible(!searchText_.empty());
    palette_->setSections(modularPaletteSections(searchText_));
}

// Only observes: the base class's result is returned, so the field still handles its own focus
// events.
bool ModularSidebarContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_) {
        if (event->type() == QEvent::FocusIn) setFocused(true);
        if (event->type() == QEvent::FocusOut) setFocused(false);
    }
    return QWidget::eventFilter(watched, event);
}

void ModularSidebarContent::setFocused(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    // The cast holds because the constructor stores a SidebarSearchBox here; the member is a plain
    // QWidget pointer since that class is local to this source.
    static_cast<SidebarSearchBox*>(searchBox_)->focused = focused;
    searchBox_->update();
    if (model_.isTextFieldFocused != focused) model_.isTextFieldFocused = focused;
}

}  // namespace qv::window
