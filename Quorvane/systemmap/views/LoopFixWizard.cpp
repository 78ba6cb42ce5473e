/*
 * Shows the loop fix wizard as one of three screens, chosen by the phase of its model: diagnosing,
 * steps or success. The state lives in the model: a click calls a model method, the model
 * notifies, and rebuild() discards the old screen and builds a new one from the current values, so
 * a screen is not updated in place. Showing the widget tells the model to appear, and hiding or
 * destroying it tells the model to disappear. The small painted widgets know nothing of the model
 * and draw from the colours, texts and sizes they were made with.
 */
#include "Quorvane/systemmap/views/LoopFixWizard.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/RoundedBox.h"
#include "platform/ui/SymbolView.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Theme;
using Model = LoopFixWizardModel;

// There is no default case, so a compiler can warn when a colour is added to the enum and not
// here. The return after the switch serves values outside the enum and gives blue.
Color wizardStepColor(Model::StepColor c) {
    switch (c) {
        case Model::StepColor::blue:
            return Theme::systemBlue();
        case Model::StepColor::purple:
            return Theme::systemPurple();
        case Model::StepColor::orange:
            return Theme::systemOrange();
        case Model::StepColor::cyan:
            return Theme::systemCyan();
        case Model::StepColor::pink:
            return Theme::systemPink();
    }
    return Theme::systemBlue();
}

QString wizardRgba(Color c) {
    return QString("rgba(%1,%2,%3,%4)")
        .arg(std::lround(c.red * 255))
        .arg(std::lround(c.green * 255))
        .arg(std::lround(c.blue * 255))
        .arg(c.alpha);
}

// The plain text format makes a "<" or "&" in a text from the model appear as typed; by default
// QLabel guesses, and could read it as markup. With wraps set, the label's height depends on its
// width, which rebuild() has to allow for when it sizes the wizard.
QLabel* wizardText(const std::string& text, Font font, Color color, QWidget* parent, bool wraps = false) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(ui::Fonts::qfont(font));
    label->setStyleSheet("color: " + wizardRgba(color) + "; background: transparent;");
    label->setWordWrap(wraps);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Symbols of the wizard that the kit's set lacks.
void addWizardSymbols() {
    // The symbol table is shared, so the glyphs are added once per process, however many wizards
    // are made. Initialising the static is what runs the block; its value is not needed.
    static const bool added = [] {
        using Part = ui::SymbolGlyph::Part;
        auto stroke = [](ui::Path p, double w) { return Part{Part::Kind::stroke, std::move(p), w}; };
        auto cutStroke = [](ui::Path p, double w) { return Part{Part::Kind::cutStroke, std::move(p), w}; };
        // The glyphs are laid out around (12, 12), so circle(9) reaches from 3 to 21 on both axes.
        auto circle = [](double r) { return ui::Path::ellipse({{12 - r, 12 - r}, {2 * r, 2 * r}}); };
        // A symbol that the kit already has under the same name is kept, so adding one to the kit
        // later also changes what the wizard shows.
        auto add = [](const char* name, std::vector<Part> parts) {
            if (!ui::Symbols::isAvailable(name)) ui::Symbols::add(name, ui::SymbolGlyph{std::move(parts)});
        };
        add("speaker.slash", {Part{Part::Kind::fill,
                                   ui::Path()
                                       .moveTo({3, 9})
                                       .lineTo({7, 9})
                                       .lineTo({12, 4.5})
                                       .lineTo({12, 19.5})
                                       .lineTo({7, 15})
                                       .lineTo({3, 15})
                                       .close(),
                                   2},
                              stroke(ui::Path().addLine({2.5, 3}, {21, 21.5}), 1.8)});
        add("xmark.circle",
            {stroke(circle(9), 1.8),
             stroke(ui::Path().addLine({8.5, 8.5}, {15.5, 15.5}).addLine({15.5, 8.5}, {8.5, 15.5}), 1.8)});
        add("arrow.uturn.left.circle",
            {stroke(circle(9), 1.8), stroke(ui::Path().moveTo({10, 8}).lineTo({7.5, 10.5}).lineTo({10, 13}), 1.6),
             stroke(ui::Path()
                        .moveTo({7.5, 10.5})
                        .lineTo({13, 10.5})
                        .quadTo({16.5, 10.5}, {16.5, 13.5})
                        .quadTo({16.5, 16.5}, {13, 16.5}),
                    1.6)});
        add("app.badge.checkmark",
            {stroke(ui::Path::roundedRect({{3, 5}, {16, 16}}, 4), 1.8), Part{Part::Kind::fill, circle(0), 0},
             Part{Part::Kind::fill, ui::Path::ellipse({{14, 1.5}, {9, 9}}), 0},
             cutStroke(ui::Path().moveTo({16, 6}).lineTo({17.8, 7.8}).lineTo({21, 4.2}), 1.4)});
        add("exclamationmark.circle.fill",
            {Part{Part::Kind::fill, circle(10), 0}, cutStroke(ui::Path().addLine({12, 6.5}, {12, 13.5}), 2.4),
             Part{Part::Kind::cutFill, ui::Path::ellipse({{10.6, 15.6}, {2.8, 2.8}}), 0}});
        // A circle open at the upper right, its head turning clockwise.
        add("arrow.clockwise", {stroke(ui::Path().addArc({12, 12}, 8, 0, 5.236, true), 2),
                                stroke(ui::Path().moveTo({15.5, 1.5}).lineTo({17, 5.6}).lineTo({12.8, 6.6}), 2)});
        return true;
    }();
    (void)added;
}

// An indeterminate spinner: an arc that turns while shown.
class WizardSpinner : public QWidget {
public:
    WizardSpinner(int size, Color color, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(size, size);
        // The spinner sits on top of a button while a check runs. Mouse events pass through it, so
        // it does not take them from the button below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // A step of 12 degrees every 33 ms makes 30 steps for a full turn, which takes about one
        // second.
        timer_.setInterval(33);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 12) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown. rebuild() hides the old screen before its
    // deletion, and that already stops the ticks.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The line is a tenth of the width but at least 1.5: a 32 pixel spinner gets 3.2, a 12
        // pixel one gets 1.5 instead of 1.2. Half of a stroke falls outside its path, so the
        // circle is drawn in by w to keep it within the widget.
        const double w = std::max(1.5, width() / 10.0);
        const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
        p.setPen(QPen(ui::toQColor(color_.withAlpha(0.2)), w));
        p.drawEllipse(r);
        p.setPen(QPen(ui::toQColor(color_), w, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // therefore turns the arc clockwise as angle_ grows; its length stays at 100 degrees.
        p.drawArc(r, -angle_ * 16, 100 * 16);
    }

private:
    Color color_;
    QTimer timer_;
    int angle_ = 0;
};

// Two soft circles behind a centred symbol or spinner.
class WizardHalo : public QWidget {
public:
    // Both sizes are diameters. The widget is as large as the outer circle, so inner must not
    // exceed outer or its edge would be cut off.
    WizardHalo(double inner, double outer, Color color, QWidget* parent)
        : QWidget(parent), inner_(inner), outer_(outer), color_(color) {
        setFixedSize(static_cast<int>(outer), static_cast<int>(outer));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPointF c(width() / 2.0, height() / 2.0);
        // The two fills overlap in the middle, where they add up to about 0.117 (1 - 0.92 * 0.96).
        // Outside the inner circle only the 0.04 remains, which gives the soft edge.
        p.setBrush(ui::toQColor(color_.withAlpha(0.08)));
        p.drawEllipse(c, inner_ / 2, inner_ / 2);
        p.setBrush(ui::toQColor(color_.withAlpha(0.04)));
        p.drawEllipse(c, outer_ / 2, outer_ / 2);
    }

private:
    double inner_, outer_;
    Color color_;
};

// The centre widget may come without a parent. The halo adopts it, so it is deleted together with
// the screen that holds the halo.
QWidget* wizardHaloWith(double inner, double outer, Color color, QWidget* centre, QWidget* parent) {
    auto* halo = new WizardHalo(inner, outer, color, parent);
    auto* l = new QVBoxLayout(halo);
    l->setContentsMargins(0, 0, 0, 0);
    centre->setParent(halo);
    l->addWidget(centre, 0, Qt::AlignCenter);
    return halo;
}

// The wizard's plain buttons: only their own label on an optional rounded fill.
class WizardButton : public QAbstractButton {
public:
    // An empty symbol means a button with text only, and a fill or border left at its default is
    // clear and is not drawn. With spinner set, symbolSize has no effect on the width.
    struct Look {
        std::string symbol;
        double symbolSize = 11;
        bool symbolAfter = false;
        Font font = Font::system(13, FontWeight::medium);
        Color content = Color::white();
        Color fill;
        Color border;
        int marginX = 16;
        int marginY = 9;
        int spacing = 6;
        bool spinner = false;  // in place of the symbol
    };
    // The size is worked out once, from the text and the look, and then fixed. Another label or
    // look needs another button, which is what a rebuild of the screen makes. setText() gives Qt
    // the label for accessibility, while the painting uses text_.
    WizardButton(std::string text, Look look, QWidget* parent)
        : QAbstractButton(parent), text_(std::move(text)), look_(std::move(look)) {
        setText(QString::fromStdString(text_));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        if (look_.spinner) spinner_ = new WizardSpinner(12, look_.content, this);
        setFixedSize(sizeHint());
        // Placed after setFixedSize(), because the vertical centring needs the final height.
        if (spinner_) spinner_->move(look_.marginX, (height() - spinner_->height()) / 2);
    }
    // Has to add up the same parts that paintEvent() lays out. For a spinner button with text 70.4
    // wide and the default margins and spacing this is 70.4 + 12 + 6 + 32 = 120.4, rounded up to
    // 121 so that nothing is cut off.
    QSize sizeHint() const override {
        const double textW = ui::Fonts::textWidth(text_, look_.font);
        const double lead = look_.spinner ? 12 : (look_.symbol.empty() ? 0 : look_.symbolSize);
        const double w = textW + (lead > 0 ? lead + look_.spacing : 0) + 2 * look_.marginX;
        const double h = ui::Fonts::lineHeight(look_.font) + 2 * look_.marginY;
        return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        qp.setRenderHint(QPainter::Antialiasing);
        // The opacity applies to the fill, border, symbol and text drawn here. The spinner is a
        // child widget with its own painter, so it keeps its full strength on a disabled button.
        qp.setOpacity(isEnabled() ? 1.0 : 0.5);
        ui::QtPainter p(qp);
        const ui::Rect box{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
        if (!look_.fill.isClear()) p.fillRoundedRect(box, 8, look_.fill);
        if (!look_.border.isClear()) {
            qp.setPen(QPen(ui::toQColor(look_.border), 1));
            qp.setBrush(Qt::NoBrush);
            // A 1 pixel pen is centred on its path. Moving the path in by half a pixel puts the
            // line on whole pixels and keeps it inside the widget.
            qp.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
        double x = look_.marginX;
        const double textW = ui::Fonts::textWidth(text_, look_.font);
        const double lineH = ui::Fonts::lineHeight(look_.font);
        const double s = look_.symbolSize;
        auto symbolAt = [&](double at) {
            p.drawSymbol(look_.symbol, {{at, (height() - s) / 2.0}, {s, s}}, look_.content);
        };
        if (look_.spinner) {
            // Only leaves room for the spinner, which paints itself. The 12 must match the size
            // given to it in the constructor and the one used in sizeHint().
            x += 12 + look_.spacing;
        } else if (!look_.symbol.empty() && !look_.symbolAfter) {
            symbolAt(x);
            x += s + look_.spacing;
        }
        p.drawText(text_, ui::Rect{{x, (height() - lineH) / 2.0}, {textW + 1, lineH}}, look_.font, look_.content,
                   ui::TextOptions{});
        if (!look_.symbol.empty() && look_.symbolAfter) symbolAt(x + textW + look_.spacing);
    }

private:
    std::string text_;
    Look look_;
    WizardSpinner* spinner_ = nullptr;
};

// One bar per step, coloured up to the current one.
class WizardProgressBars : public QWidget {
public:
    // There is one bar per colour. The widget does not know which step is current; buildSteps()
    // passes a faint white for the bars that are not filled.
    WizardProgressBars(std::vector<Color> colors, QWidget* parent) : QWidget(parent), colors_(std::move(colors)) {
        setFixedHeight(5);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const int n = static_cast<int>(colors_.size());
        // Without this an empty list would divide by zero in the next line.
        if (n == 0) return;
        // The gaps of 4 are taken off first and the rest is shared out. At a width of 516 with 4
        // bars, each is (516 - 12) / 4 = 126 wide, they start at 0, 130, 260 and 390, and the last
        // ends at 516.
        const double w = (width() - 4.0 * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            p.setBrush(ui::toQColor(colors_[static_cast<std::size_t>(i)]));
            p.drawRoundedRect(QRectF(i * (w + 4.0), 0, w, 5), 3, 3);
        }
    }

private:
    std::vector<Color> colors_;
};

class WizardDot : public QWidget {
public:
    WizardDot(Color color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::toQColor(color_));
        p.drawEllipse(rect());
    }

private:
    Color color_;
};

class WizardDivider : public QWidget {
public:
    explicit WizardDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ui::toQColor(Theme::separator()));
        // A second, nearly clear white goes over the separator colour to lift it a little from the
        // background.
        p.fillRect(rect(), ui::toQColor(Color::white(0.04)));
    }
};

// A border width of 0 leaves the box's border untouched, and the border colour is then ignored;
// callers pass an empty one.
ui::RoundedBox* wizardBox(Color fill, double radius, Color border, double borderWidth, QWidget* parent) {
    auto* box = new ui::RoundedBox(parent);
    box->setFill(fill);
    box->setCornerRadius(radius);
    if (borderWidth > 0) box->setBorder(border, borderWidth);
    return box;
}

// A plain char above 127 can be negative, and toupper() is undefined for such values, hence the
// cast to unsigned char. The work is done byte by byte, so accented letters in UTF-8 are not
// capitalised.
std::string upperAscii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Builds the model and hands it to the other constructor. The callback owns the view model, so
// that object lives at least as long as the callback does. It asks for the system map anew on each
// call and gives null when there is no view model.
LoopFixWizard::LoopFixWizard(LoopPath loop, std::shared_ptr<ActivityViewModel> viewModel, std::function<void()> onClose,
                             ui::Scheduler* scheduler, QWidget* parent)
    : LoopFixWizard(LoopFixWizardModel::create(
                        std::move(loop), {[vm = std::move(viewModel)] { return vm ? vm->systemMapState() : nullptr; },
                                          scheduler, std::move(onClose), nullptr}),
                    parent) {}

// The symbols and the layout must exist before the first rebuild(), which uses both. That first
// call shows the current phase; later screens come through the subscription, whose callback
// captures this and so must not outlive the widget.
LoopFixWizard::LoopFixWizard(std::shared_ptr<LoopFixWizardModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    addWizardSymbols();
    setObjectName("loopFixWizard");
    ui::setAccessibilityIdentifier(this, "loopFixWizard");
    setFixedWidth(kWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    subscription_ = model_->observe([this](double) { rebuild(); });
    rebuild();
}

// By the time the base class destroys a visible widget, the hideEvent() below can no longer be
// reached, so the model is told here. After an ordinary hide it hears disappear() a second time
// and has to accept that. The model is shared and may outlive the widget.
LoopFixWizard::~LoopFixWizard() {
    model_->disappear();
}

// Qt also sends show and hide events when a window is restored or minimised, so appear() and
// disappear() can come several times in the life of one wizard.
void LoopFixWizard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->appear();
}

void LoopFixWizard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->disappear();
}

// Runs once from the constructor and then on each notification of the model. Nothing on the old
// screen is kept, so whatever has to survive a change must be in the model.
void LoopFixWizard::rebuild() {
    if (screen_) {
        // Out of the tree now; deleted later, as a click on one of its buttons
        // may be what rebuilds.
        layout_->removeWidget(screen_);
        // Hiding stops a running spinner at once. After setParent(nullptr) no widget owns the old
        // screen, so without deleteLater() it would leak.
        screen_->hide();
        screen_->setParent(nullptr);
        screen_->deleteLater();
    }
    // A new phase needs a case here. Without one, screen_ would still point at the old screen,
    // which is about to be deleted, and the lines below would use it.
    switch (model_->phase()) {
        case Model::Phase::diagnosing:
            screen_ = buildDiagnosing();
            break;
        case Model::Phase::steps:
            screen_ = buildSteps();
            break;
        case Model::Phase::success:
            screen_ = buildSuccess();
            break;
    }
    layout_->addWidget(screen_);
    screen_->show();
    // setFixedHeight() sets both the minimum and the maximum. Both have to be released on the way
    // from the diagnosing screen to the steps, or a long explanation would be squeezed into
    // kScreenHeight.
    if (model_->phase() == Model::Phase::steps) {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        setFixedHeight(kScreenHeight);
    }
    // Applies the new screen to the layout first, so that the sizes read in the next line are not
    // those of the old one.
    layout_->activate();
    // heightForWidth() gives the real height of wrapped text, but returns -1 when nothing in the
    // layout wraps. Taking the larger value falls back to the size hint in that case; on the two
    // screens of fixed height, the limits set above decide.
    resize(kWidth, std::max(heightForWidth(kWidth), sizeHint().height()));
}

QWidget* LoopFixWizard::buildDiagnosing() {
    auto* screen = new QWidget(this);
    screen->setObjectName("loopFixWizard.diagnosing");
    auto* l = new QVBoxLayout(screen);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(24);
    // This stretch and the equal one at the end share the spare height, which keeps the group in
    // the middle of the fixed height.
    l->addStretch(1);
    const Color purple = Theme::systemPurple();
    l->addWidget(wizardHaloWith(100, 130, purple, new WizardSpinner(32, purple, nullptr), screen), 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    texts->addWidget(wizardText("Looking into it...", Font::system(22, FontWeight::bold), Theme::label(), screen), 0,
                     Qt::AlignHCenter);
    texts->addWidget(
        wizardText("Checking your devices, apps, and MIDI routing", Font::system(14), Theme::secondaryLabel(), screen),
        0, Qt::AlignHCenter);
    l->addLayout(texts);
    l->addStretch(1);
    return screen;
}

// Needs a model in the steps phase: the current step and the diagnosis are used without a test for
// null. The screen is built from top to bottom in the numbered order, with the current step's
// colour on the dot, the label and the card.
QWidget* LoopFixWizard::buildSteps() {
    const auto& m = *model_;
    const auto* step = m.step();
    const Color c = wizardStepColor(m.currentColor());
    auto* screen = new QWidget(this);
    screen->setObjectName("loopFixWizard.steps");
    auto* l = new QVBoxLayout(screen);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    // 1. Header.
    auto* header = new QVBoxLayout();
    header->setSpacing(12);
    header->setContentsMargins(0, 28, 0, 20);
    header->addWidget(wizardText("Here's what's happening", Font::system(24, FontWeight::bold), Theme::label(), screen),
                      0, Qt::AlignHCenter);
    auto* explanation =
        wizardText(m.diagnosis()->explanation(), Font::system(15), Theme::label().withAlpha(0.7), screen, true);
    explanation->setObjectName("loopFixWizard.explanation");
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setContentsMargins(40, 0, 40, 0);
    // Added without an alignment, unlike the title above it, so the label gets the full width and
    // wraps within its own side margins of 40. An aligned widget would be given only the width it
    // hints at.
    header->addWidget(explanation);
    // Without a text for the running apps there is no pill at all, and no gap is left for it.
    if (const auto apps = m.runningAppsText()) {
        const Color green = Theme::systemGreen();
        auto* pill = wizardBox(green.withAlpha(0.1), 10, green.withAlpha(0.2), 1, screen);
        pill->setObjectName("loopFixWizard.runningApps");
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(8);
        row->addWidget(new ui::SymbolView("checkmark.circle.fill", 14, green, pill));
        row->addWidget(wizardText(*apps, Font::system(13, FontWeight::semibold), green, pill));
        header->addWidget(pill, 0, Qt::AlignHCenter);
    }
    l->addLayout(header);

    // 2. Progress bar: one accessibility element.
    std::vector<Color> bars;
    // A filled bar takes the colour of its own step, not of the current one, so the finished steps
    // keep their colours as the user moves on.
    for (int i = 0; i < m.stepCount(); ++i)
        bars.push_back(m.isBarFilled(i) ? wizardStepColor(Model::stepColor(i)) : Color::white(0.08));
    auto* progressRow = new QWidget(screen);
    auto* pr = new QHBoxLayout(progressRow);
    pr->setContentsMargins(32, 0, 32, 6);
    auto* progress = new WizardProgressBars(std::move(bars), progressRow);
    pr->addWidget(progress);
    // The bars are only painted and hold no text, so the name and value for assistive tools have
    // to be set by hand.
    ui::setAccessibilityIdentifier(progress, "loopFixWizard.progress");
    ui::setAccessibilityRole(progress, ui::AccessibilityRole::progressIndicator);
    ui::setAccessibilityLabel(progress, m.progressLabel());
    ui::setAccessibilityValue(progress, m.progressValue());
    l->addWidget(progressRow);

    // 3. Step label.
    auto* labelRow = new QHBoxLayout();
    labelRow->setContentsMargins(32, 0, 32, 14);
    labelRow->setSpacing(6);
    labelRow->addWidget(new WizardDot(c, screen));
    Font labelFont = Font::system(12, FontWeight::bold);
    auto* stepLabel = wizardText(upperAscii(m.progressLabel()), labelFont, c, screen);
    // The label's font is read-only, so the letter spacing is set on a copy, which is then given
    // back to the label.
    QFont spaced = stepLabel->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    stepLabel->setFont(spaced);
    ui::setAccessibilityIdentifier(stepLabel, "loopFixWizard.stepLabel");
    labelRow->addWidget(stepLabel);
    labelRow->addStretch(1);
    l->addLayout(labelRow);

    // 4. Step card.
    auto* cardRow = new QHBoxLayout();
    cardRow->setContentsMargins(24, 0, 24, 0);
    auto* card = wizardBox(c.withAlpha(0.04), 16, c.withAlpha(0.2), 1.5, screen);
    card->setObjectName("loopFixWizard.card");
    auto* cl = new QVBoxLayout(card);
    cl->setContentsMargins(24, 24, 24, 24);
    cl->setSpacing(14);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    auto* iconBox = wizardBox(c.withAlpha(0.15), 8, {}, 0, card);
    iconBox->setFixedSize(36, 36);
    auto* il = new QVBoxLayout(iconBox);
    il->setContentsMargins(0, 0, 0, 0);
    il->addWidget(new ui::SymbolView(step->icon, 16, c, iconBox), 0, Qt::AlignCenter);
    titleRow->addWidget(iconBox);
    auto* title = wizardText(step->title, Font::system(18, FontWeight::bold), Theme::label(), card, true);
    ui::setAccessibilityIdentifier(title, "loopFixWizard.stepTitle");
    // The stretch gives the title the width left over by the icon, so a long title wraps instead
    // of widening the card.
    titleRow->addWidget(title, 1);
    cl->addLayout(titleRow);
    auto* detail = wizardText(step->detail, Font::system(14), Theme::systemOrange(), card, true);
    ui::setAccessibilityIdentifier(detail, "loopFixWizard.stepDetail");
    cl->addWidget(detail);
    cardRow->addWidget(card);
    l->addLayout(cardRow);

    // 5. Flexible space of at least 12.
    l->addSpacing(12);
    l->addStretch(1);

    // 6. Retry banner.
    if (m.checkFailed()) {
        const Color orange = Theme::systemOrange();
        auto* banner = wizardBox(orange.withAlpha(0.1), 0, {}, 0, screen);
        ui::setAccessibilityIdentifier(banner, "loopFixWizard.retryBanner");
        auto* bl = new QHBoxLayout(banner);
        bl->setContentsMargins(24, 12, 24, 12);
        bl->setSpacing(10);
        bl->addWidget(new ui::SymbolView("exclamationmark.circle.fill", 16, orange, banner));
        bl->addWidget(wizardText("Still looping — try this step, then check again",
                                 Font::system(13, FontWeight::semibold), orange, banner));
        bl->addStretch(1);
        // Added after the flexible space, so the banner sits directly on the divider and takes its
        // height from that space first.
        l->addWidget(banner);
    }

    // 7. Divider; 8. buttons.
    l->addWidget(new WizardDivider(screen));
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(24, 16, 24, 16);
    buttons->setSpacing(12);
    const bool enabled = m.buttonsEnabled();
    // The click handler outlives this function, so it copies the weak pointer and the action. The
    // weak pointer keeps a button from holding the model alive. The locked one holds the model for
    // the length of the call, during which a notification may rebuild the screen and take this
    // very button out of it.
    auto wire = [&](WizardButton* b, const char* id, void (Model::*action)()) {
        ui::setAccessibilityIdentifier(b, id);
        b->setEnabled(enabled);
        std::weak_ptr<Model> weak = model_;
        QObject::connect(b, &QAbstractButton::clicked, b, [weak, action] {
            if (auto model = weak.lock()) ((*model).*action)();
        });
        buttons->addWidget(b);
    };
    if (m.showsBack()) {
        WizardButton::Look back;
        back.symbol = "chevron.left";
        back.symbolSize = 10;
        back.content = Theme::secondaryLabel();
        back.marginX = 14;
        back.spacing = 4;
        wire(new WizardButton("Back", back, screen), "loopFixWizard.back", &Model::previousStep);
    }
    // The stretch pushes the buttons added after it to the right edge, whether or not there is a
    // Back button on the left.
    buttons->addStretch(1);
    WizardButton::Look check;
    // While a check runs, the spinner takes the place of the arrow. The symbol is emptied as well,
    // so the look does not ask for both.
    check.symbol = m.isChecking() ? "" : "arrow.clockwise";
    check.spinner = m.isChecking();
    check.content = Theme::label().withAlpha(0.8);
    check.fill = Color::white(0.06);
    check.border = Color::white(0.1);
    wire(new WizardButton(m.isChecking() ? "Checking..." : "Did it work?", check, screen), "loopFixWizard.check",
         &Model::checkIfFixed);
    WizardButton::Look forward;
    forward.font = Font::system(13, FontWeight::semibold);
    forward.marginX = 18;
    if (m.showsNext()) {
        forward.symbol = "chevron.right";
        forward.symbolSize = 10;
        forward.symbolAfter = true;
        // During a check the fill is down to 0.3. If the button is disabled too, paintEvent()
        // halves that again, to 0.15.
        forward.fill = m.isChecking() ? c.withAlpha(0.3) : c;
        wire(new WizardButton("Next", forward, screen), "loopFixWizard.next", &Model::nextStep);
    } else {
        // Where there is no next step, this button takes the place of Next and leads to
        // markFixed() instead of nextStep().
        forward.symbol = "checkmark";
        forward.fill = Theme::systemGreen();
        wire(new WizardButton("I Fixed It", forward, screen), "loopFixWizard.fixedIt", &Model::markFixed);
    }
    l->addLayout(buttons);
    return screen;
}

// Laid out like the diagnosing screen, with equal stretches above and below, but it has a button
// and waits for a click.
QWidget* LoopFixWizard::buildSuccess() {
    auto* screen = new QWidget(this);
    screen->setObjectName("loopFixWizard.success");
    auto* l = new QVBoxLayout(screen);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(24);
    l->addStretch(1);
    const Color green = Theme::systemGreen();
    // The symbol is made without a parent, because the halo adopts it.
    l->addWidget(
        wizardHaloWith(110, 140, green, new ui::SymbolView("checkmark.circle.fill", 56, green, nullptr), screen), 0,
        Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    texts->addWidget(wizardText("All clear!", Font::system(26, FontWeight::bold), Theme::label(), screen), 0,
                     Qt::AlignHCenter);
    texts->addWidget(
        wizardText("The loop is gone. Happy making music!", Font::system(16), Theme::secondaryLabel(), screen), 0,
        Qt::AlignHCenter);
    l->addLayout(texts);
    WizardButton::Look look;
    look.font = Font::system(14, FontWeight::semibold);
    look.fill = green;
    look.marginX = 32;
    look.marginY = 10;
    auto* done = new WizardButton("Done", look, screen);
    ui::setAccessibilityIdentifier(done, "loopFixWizard.done");
    // Held weakly for the same reason as the step buttons. done() may lead to the close action
    // given to the constructor, and the locked pointer keeps the model alive until the call
    // returns.
    std::weak_ptr<Model> weak = model_;
    QObject::connect(done, &QAbstractButton::clicked, done, [weak] {
        if (auto model = weak.lock()) model->done();
    });
    l->addWidget(done, 0, Qt::AlignHCenter);
    l->addStretch(1);
    return screen;
}

}  // namespace qv
