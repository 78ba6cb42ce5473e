/*
 * Builds the alert for confirmed feedback loops and, on request, swaps it in the same window for a
 * fix wizard. The root widget shows one child at a time, first the content and later the wizard,
 * and sizes and places it by hand. The content stacks header, drawing and two buttons; one button
 * reports the loops to the system map as dismissed and then closes, the other calls back into the
 * root to make the wizard. The view model is held weakly and locked at each use, so the alert does
 * not keep it alive and still works once it is gone.
 */
#include "Quorvane/systemmap/views/LoopAlertContent.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "Quorvane/systemmap/views/LoopAlertDrawing.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

constexpr const char* kTitle = "MIDI Feedback Loop Detected";

// What was done, and no more: the monitor letting go of a loop's ends does
// not stop a loop that runs outside the program.
// What the program switched off to stop these loops, listed; empty when it stopped none.
std::string stoppedText(const std::vector<LoopPath>& loops, const std::weak_ptr<ActivityViewModel>& viewModel) {
    std::string stopped;
    // The locked pointers keep the model and its map alive for the whole walk. With either one
    // gone the text stays empty, which callers read the same way as a loop the program did not
    // stop.
    const auto model = viewModel.lock();
    const auto map = model ? model->systemMapState() : nullptr;
    // Loops are looked up by key(), that is by their endpoint names in order, so a loop with
    // another id still matches. Entries {"A"} and {"B", "C"} for two loops give "A, B, C".
    if (map)
        for (const auto& loop : loops)
            if (const auto found = map->stoppedLoops().find(loop.key()); found != map->stoppedLoops().end())
                for (const auto& what : found->second) stopped += (stopped.empty() ? "" : ", ") + what;
    return stopped;
}

// For "A, B" the result is "Stopped: A, B switched off".
std::string subtitleFor(const std::string& stopped) {
    if (!stopped.empty()) return "Stopped: " + stopped + " switched off";
    return "The monitor stopped listening; the loop itself still runs";
}

ui::Font alertTitleFont() {
    return ui::Font::system(14, ui::FontWeight::semibold);
}
ui::Font alertSubtitleFont() {
    return ui::Font::system(11);
}

// The header row: warning sign, title and subtitle, padded 20 / 30 / 14.
class LoopAlertHeader : public QWidget {
public:
    LoopAlertHeader(std::string subtitle, QWidget* parent) : QWidget(parent), subtitle_(std::move(subtitle)) {
        ui::setAccessibilityIdentifier(this, "loop-alert-header");
        // Reads the member because the parameter has already been moved from.
        ui::setAccessibilityLabel(this, subtitle_);
        // The same 30, 2 and 14 offsets are used in paintEvent, so the two must change together.
        // Line heights of 17 and 14 give 30 + 33 + 14 = 77; rounding up keeps fractional font
        // heights from being cut off.
        const double column = ui::Fonts::lineHeight(alertTitleFont()) + 2 + ui::Fonts::lineHeight(alertSubtitleFont());
        setFixedHeight(static_cast<int>(std::ceil(30 + column + 14)));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter qtPainter(qp);
        ui::Painter& p = qtPainter;
        const double titleH = ui::Fonts::lineHeight(alertTitleFont());
        const double subtitleH = ui::Fonts::lineHeight(alertSubtitleFont());
        // The middle of the two text lines, on which the 20-point sign is centred: line heights 17
        // and 14 give 46.5, so the sign spans 36.5 to 56.5.
        const double mid = 30 + (titleH + 2 + subtitleH) / 2;
        p.drawSymbol("exclamationmark.triangle.fill", {{20, mid - 10}, {20, 20}}, ui::Theme::systemRed());
        // Left padding, sign and gap put the text at 50; a header 420 wide then leaves it 350,
        // with 20 free on the right.
        const double x = 20 + 20 + 10;
        const double w = width() - x - 20;
        p.drawText(kTitle, {{x, 30}, {w, titleH}}, alertTitleFont(), ui::Theme::label());
        p.drawText(subtitle_, {{x, 30 + titleH + 2}, {w, subtitleH}}, alertSubtitleFont(), ui::Theme::secondaryLabel());
    }

private:
    std::string subtitle_;
};

class AlertDivider : public QWidget {
public:
    AlertDivider(ui::Color color, QWidget* parent) : QWidget(parent), color_(color) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        qp.fillRect(rect(), ui::toQColor(color_));
    }

private:
    ui::Color color_;
};

// Formats a colour for a style sheet, scaling channels from 0–1 to 0–255: 0.5 becomes 128. Alpha
// stays a fraction with three decimals, so 0.3 is written as 0.300.
QString rgba(ui::Color c) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(std::lround(c.red * 255))
        .arg(std::lround(c.green * 255))
        .arg(std::lround(c.blue * 255))
        .arg(c.alpha, 0, 'f', 3);
}

// The parent owns the returned button. The title doubles as its accessibility label.
QPushButton* makeButton(const char* title, const char* id, const char* hint, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(
        ui::Fonts::qfont(ui::Font::system(12, prominent ? ui::FontWeight::semibold : ui::FontWeight::medium)));
    const ui::Color text = prominent ? ui::Color::white() : ui::Theme::secondaryLabel();
    const QString fill = prominent ? rgba(ui::Theme::systemGreen()) : rgba(ui::Color::white(0.06));
    const QString border = prominent ? QString("none") : QString("1px solid ") + rgba(ui::Color::white(0.10));
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: %3; border-radius: 6px;"
                                  " padding-top: 7px; padding-bottom: 7px; }")
                              .arg(rgba(text), fill, border));
    // The width may stretch, so the footer can share its room equally between both buttons; the
    // height stays at the size hint, which includes the padding above.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    ui::setAccessibilityIdentifier(button, id);
    ui::setAccessibilityLabel(button, title);
    ui::setAccessibilityHelp(button, hint);
    return button;
}

}  // namespace

LoopAlertContent::LoopAlertContent(std::vector<LoopPath> loops, std::weak_ptr<ActivityViewModel> viewModel,
                                   std::function<void()> onClose, std::function<void()> onHelpMeFix,
                                   LoopAlertEnvironment environment, QWidget* parent)
    : QWidget(parent),
      loops_(std::move(loops)),
      viewModel_(std::move(viewModel)),
      onClose_(std::move(onClose)),
      onHelpMeFix_(std::move(onHelpMeFix)) {
    ui::setAccessibilityIdentifier(this, "loop-alert-content");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Worked out once here, from the members since the parameters are moved from; the subtitle
    // does not follow later changes in the map.
    const std::string stopped = stoppedText(loops_, viewModel_);
    column->addWidget(new LoopAlertHeader(subtitleFor(stopped), this));
    column->addWidget(new AlertDivider(ui::Theme::systemRed().withAlpha(0.3), this));

    auto* drawingArea = new QWidget(this);
    drawingArea->setFixedHeight(static_cast<int>(loopalert::kDrawingHeight));
    // Only the first loop is drawn, though the subtitle and the dismissal cover the whole list.
    // With no loops the area stays blank at the same height.
    if (!loops_.empty()) {
        const auto names = loopalert::cardNames(loops_.front());
        auto* pad = new QVBoxLayout(drawingArea);
        pad->setContentsMargins(
            static_cast<int>(loopalert::kDrawingPaddingX), static_cast<int>(loopalert::kDrawingPaddingY),
            static_cast<int>(loopalert::kDrawingPaddingX), static_cast<int>(loopalert::kDrawingPaddingY));
        drawing_ = new LoopNodeVisualization(names.source, names.destination, environment.scheduler,
                                             environment.frameTime, drawingArea);
        // A loop the program stopped is drawn still: nothing goes round any more.
        drawing_->setFlowing(stopped.empty());
        pad->addWidget(drawing_);
    }
    column->addWidget(drawingArea);
    column->addWidget(new AlertDivider(ui::Color::white(0.08), this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(10);
    auto* dismiss = makeButton("I Know How to Fix", "loop-alert-dismiss", "Dismisses the loop alert", false, this);
    auto* help = makeButton("Help Me Fix", "loop-alert-help", "Opens the loop fix wizard", true, this);
    footer->addWidget(dismiss, 1);
    footer->addWidget(help, 1);
    column->addLayout(footer);
    dismiss_ = dismiss;
    help_ = help;
    connect(dismiss, &QPushButton::clicked, this, [this] { knowHowToFixPressed(); });
    connect(help, &QPushButton::clicked, this, [this] { helpMeFixPressed(); });
}

void LoopAlertContent::knowHowToFixPressed() {
    trackUsageEvent("loop_alert_dismissed");
    // The system map is looked up anew for each loop: dismissing may change the selection's state.
    for (const auto& loop : loops_) {
        const auto model = viewModel_.lock();
        const auto state = model ? model->systemMapState() : nullptr;
        if (state) state->dismissLoop(loop);
    }
    // Comes after the loop above, so the map has heard of the dismissals before the alert closes.
    // It runs even when the model is gone.
    if (onClose_) onClose_();
}

// Neither dismisses the loops nor closes the alert; the root's callback decides what follows.
void LoopAlertContent::helpMeFixPressed() {
    trackUsageEvent("loop_fix_wizard_opened");
    if (onHelpMeFix_) onHelpMeFix_();
}

LoopAlertRoot::LoopAlertRoot(std::vector<LoopPath> loops, std::weak_ptr<ActivityViewModel> viewModel,
                             std::function<void()> onClose, LoopFixWizardFactory wizard,
                             LoopAlertEnvironment environment, QWidget* parent)
    : QWidget(parent),
      loops_(std::move(loops)),
      viewModel_(std::move(viewModel)),
      onClose_(std::move(onClose)),
      makeWizard_(std::move(wizard)) {
    ui::setAccessibilityIdentifier(this, "loop-alert-root");
    // The content gets copies, because the root still needs the loops, model and close callback to
    // make the wizard.
    content_ = new LoopAlertContent(
        loops_, viewModel_, onClose_, [this] { setShowWizard(); }, environment, this);
}

void LoopAlertRoot::setShowWizard() {
    if (showWizard_) return;
    // Set before the checks, so the wizard is tried only once; if none can be made, the content
    // stays up.
    showWizard_ = true;
    if (loops_.empty() || !makeWizard_) return;
    auto wizard = makeWizard_(loops_.front(), viewModel_, onClose_);
    if (!wizard) return;
    // Ownership passes from the smart pointer to the Qt parent set on the next line. Reparenting
    // hides a widget, hence the explicit show() further down.
    wizard_ = wizard.release();
    wizard_->setParent(this);
    // Called from the content's own button: it goes once the click returns.
    content_->hide();
    content_->deleteLater();
    // Cleared at once, since the object lives on until the event loop deletes it and layout must
    // no longer reach it.
    content_ = nullptr;
    layoutChild();
    wizard_->show();
    updateGeometry();  // the window grows to the wizard's room
}

QSize LoopAlertRoot::sizeHint() const {
    const int width = static_cast<int>(loopalert::kWindowWidth);
    if (wizard_ || !content_) return {width, static_cast<int>(loopalert::kWindowHeight)};
    // Takes the larger of the two hints so the column is never offered less than its minimum.
    return {width, std::max(content_->sizeHint().height(), content_->minimumSizeHint().height())};
}

void LoopAlertRoot::resizeEvent(QResizeEvent*) {
    // The root has no Qt layout, so the child gets its place only through this call and the one in
    // setShowWizard.
    layoutChild();
}

void LoopAlertRoot::layoutChild() {
    // The column is centred in the window at its own height.
    if (wizard_) {
        wizard_->setGeometry(rect());
        return;
    }
    if (!content_) return;
    // Capped at the window's height: content wanting 380 in a window of 500 sits at y = 60, while
    // in a window of 300 it is squeezed to 300 at y = 0.
    const int h = std::min(height(), std::max(content_->sizeHint().height(), content_->minimumSizeHint().height()));
    content_->setGeometry(0, (height() - h) / 2, width(), h);
}

}  // namespace qv
