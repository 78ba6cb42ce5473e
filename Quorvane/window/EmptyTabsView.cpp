/*
 * Builds a centred placeholder with a symbol, two texts and two buttons, and turns clicks or the
 * Return key into new tabs on the view model. Both routes end in openActivity() or openStudio().
 * These lock the weak view model first, so they do nothing once it is gone.
 */
#include "Quorvane/window/EmptyTabsView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

// The colour goes in through the WindowText role, which QLabel uses for its text. PlainText keeps
// Qt from reading the text as markup; a newline still breaks the line.
QLabel* styledLabel(const QString& text, const ui::Font& font, ui::Color colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);  // owned by the parent
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::Fonts::qfont(font));
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(colour));
    label->setPalette(palette);
    return label;
}

// The button comes back without a click handler, which the constructor connects. The parent owns
// it.
ui::Button* tabButton(const char* title, const char* symbol, const char* id, const char* label, const char* hint,
                      QWidget* parent) {
    auto* button = new ui::Button(title, ui::ButtonStyle::bordered, parent);
    button->setIcon(QIcon(ui::QtPainter::symbolPixmap(symbol, 14, ui::Theme::label(), 2.0)));
    button->setIconSize({14, 14});
    // The large control size, with a label at least 100 wide.
    button->setMinimumSize(120, 30);
    button->setFont(ui::Fonts::qfont(ui::Font::system(13)));
    ui::setAccessibilityIdentifier(button, id);
    ui::setAccessibilityLabel(button, label);
    ui::setAccessibilityHelp(button, hint);
    return button;
}

}  // namespace

EmptyTabsView::EmptyTabsView(std::weak_ptr<ActivityViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    ui::setAccessibilityIdentifier(this, "empty-tabs");
    // Lets the view itself take focus by Tab or click, so that Return reaches keyPressEvent() when
    // no button has the focus.
    setFocusPolicy(Qt::StrongFocus);
    // A plain child widget shows its parent's background; this fills it with the Window colour set
    // below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // Pairs with the stretch added last: the two share the spare height and keep the content
    // centred.
    layout->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(ui::QtPainter::symbolPixmap("rectangle.3.group", 48, ui::Theme::tertiaryLabel()));
    symbol->setAlignment(Qt::AlignHCenter);
    layout->addWidget(symbol);
    layout->addWidget(
        styledLabel("No tabs open", ui::Font::style(ui::TextStyle::title3), ui::Theme::secondaryLabel(), this));
    layout->addWidget(
        styledLabel("Open an Activity tab to inspect MIDI messages,\nor a Studio tab to build a "
                    "processing chain.",
                    ui::Font::style(ui::TextStyle::callout), ui::Theme::tertiaryLabel(), this));
    // Made without a parent; addLayout() below gives it one.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    activity_ =
        tabButton("Activity", "waveform", "empty-new-activity", "New Activity Tab", "Inspect MIDI messages", this);
    studio_ = tabButton("Studio", "point.3.connected.trianglepath.dotted", "empty-new-studio", "New Studio Tab",
                        "Build a MIDI processing chain", this);
    // Qt triggers a default button by Return only inside a dialog, so keyPressEvent() does that
    // work here.
    studio_->setDefault(true);
    ui::onClick(activity_, this, [this] { openActivity(); });
    ui::onClick(studio_, this, [this] { openStudio(); });
    buttons->addWidget(activity_);
    buttons->addWidget(studio_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void EmptyTabsView::keyPressEvent(QKeyEvent* event) {
    // The studio button is the default one: Return triggers it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openStudio();
        return;
    }
    // The base class ignores the event, which lets other keys travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void EmptyTabsView::openActivity() {
    if (auto model = viewModel_.lock()) (void)model->createActivityTab(true);
}

void EmptyTabsView::openStudio() {
    if (auto model = viewModel_.lock()) (void)model->createTab(true, false);
}

}  // namespace qv
