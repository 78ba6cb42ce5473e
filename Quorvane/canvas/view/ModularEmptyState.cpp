#include "Quorvane/canvas/view/ModularEmptyState.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

// A quiet drawing of a chain of three tools, in place of the decorative
// artwork; it takes no clicks.
class EmptyStateChainArtwork : public QWidget {
public:
    explicit EmptyStateChainArtwork(QWidget* parent) : QWidget(parent) {
        setFixedSize(338, 169);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor stroke = ui::toQColor(ui::Theme::tertiaryLabel());
        const double w = 78, h = 46, y = (height() - h) / 2;
        for (int i = 0; i < 3; ++i) {
            const double x = 12 + i * (w + 40);
            QPainterPath box;
            box.addRoundedRect(QRectF(x, y, w, h), 10, 10);
            p.setPen(QPen(stroke, 1.5));
            p.drawPath(box);
            if (i < 2) p.drawLine(QPointF(x + w, y + h / 2), QPointF(x + w + 40, y + h / 2));
        }
    }
};

}  // namespace

ModularEmptyState::ModularEmptyState(std::function<void()> onBrowseTemplates, QWidget* parent)
    : QWidget(parent), onBrowseTemplates_(std::move(onBrowseTemplates)) {
    setObjectName("modular-empty-state");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(28);
    column->addStretch(1);
    column->addWidget(new EmptyStateChainArtwork(this), 0, Qt::AlignHCenter);
    auto* text = new QLabel(kText, this);
    text->setFont(ui::Fonts::qfont(ui::Font::system(13)));
    text->setStyleSheet(QString("color: %1;").arg(ui::toQColor(ui::Theme::secondaryLabel()).name(QColor::HexArgb)));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto button =
        ui::makeButton("Browse Templates", ui::ButtonStyle::prominent, "modular_empty_browse_templates_button");
    browse_ = button.get();
    ui::onClick(browse_, this, [this] {
        if (onBrowseTemplates_) onBrowseTemplates_();
    });
    column->addWidget(button.release(), 0, Qt::AlignHCenter);
    column->addStretch(1);
}

}  // namespace qv
