#include "Quorvane/chains/ChainsChannelPicker.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

using ui::Font;
using ui::FontWeight;
using ui::Theme;

// One cell: its label on a rounded plate, accent-filled when selected.
class ChannelCell : public QAbstractButton {
public:
    ChannelCell(int value, QString label, QWidget* parent) : QAbstractButton(parent), value_(value) {
        setText(std::move(label));
        setFixedSize(ChainsChannelPicker::kCellWidth, ChainsChannelPicker::kCellHeight);
        ui::makeKeyboardStop(this);
        setCursor(Qt::PointingHandCursor);
    }
    int value() const { return value_; }
    void setSelected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(plate, selected_ ? ui::toQColor(Theme::accent()) : ui::toQColor(Theme::label().withAlpha(0.07)));
        p.setFont(ui::Fonts::qfont(Font::system(12, selected_ ? FontWeight::semibold : FontWeight::regular)));
        p.setPen(selected_ ? QColor(Qt::white) : ui::toQColor(Theme::label()));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    int value_;
    bool selected_ = false;
};

}  // namespace

// Cells keep their fixed size and stand centred in eight equal columns, so a
// column narrower than a cell lets the cells reach into the gaps, as the
// flexible columns of the popover's grid do.
class ChainsChannelPicker::Grid : public QWidget {
public:
    explicit Grid(QWidget* parent = nullptr) : QWidget(parent) { setFixedWidth(kWidth - 2 * kPadding); }
    void add(ChannelCell* cell) { cells_.push_back(cell); }
    const std::vector<ChannelCell*>& cells() const { return cells_; }
    int rows() const { return (static_cast<int>(cells_.size()) + kColumns - 1) / kColumns; }
    QSize sizeHint() const override {
        const int r = rows();
        return {kWidth - 2 * kPadding, r * kCellHeight + std::max(0, r - 1) * kGridSpacing};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const double column = (width() - (kColumns - 1) * kGridSpacing) / static_cast<double>(kColumns);
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int c = static_cast<int>(i) % kColumns;
            const int r = static_cast<int>(i) / kColumns;
            const double centre = c * (column + kGridSpacing) + column / 2;
            cells_[i]->move(static_cast<int>(std::lround(centre - kCellWidth / 2.0)), r * (kCellHeight + kGridSpacing));
        }
    }

private:
    std::vector<ChannelCell*> cells_;
};

ChainsChannelPicker::ChainsChannelPicker(ui::Binding<int> selection, std::string zeroLabel, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)), zeroLabel_(std::move(zeroLabel)) {
    ui::setAccessibilityIdentifier(this, "chains_channel_picker");
    setFixedWidth(kWidth);

    auto* title = new QLabel(QStringLiteral("Channel"));
    title->setFont(ui::Fonts::qfont(Font::system(13, FontWeight::semibold)));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, ui::toQColor(Theme::label()));
    title->setPalette(pal);

    grid_ = new Grid;
    for (int value = 0; value <= 16; ++value) {
        auto* cell =
            new ChannelCell(value, value == 0 ? QString::fromStdString(zeroLabel_) : QString::number(value), grid_);
        ui::setAccessibilityIdentifier(cell,
                                       value == 0 ? "chains_channel_all" : "chains_channel_" + std::to_string(value));
        connect(cell, &QAbstractButton::clicked, this, [this, value] {
            selection_.set(value);
            refresh();
        });
        grid_->add(cell);
    }
    grid_->setFixedHeight(grid_->sizeHint().height());

    ui::VStack{ui::spacing(10), ui::margins(kPadding), ui::align(ui::Alignment::leading), title, grid_}.attachTo(this);
    // Only the height follows the content.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

void ChainsChannelPicker::refresh() {
    const int current = selection_.get();
    for (auto* cell : grid_->cells()) cell->setSelected(cell->value() == current);
}

}  // namespace qv
