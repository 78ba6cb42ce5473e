/*
 * Shows a greeting window, one at a time, and dismantles it when it closes. show() builds the
 * content, attaches an event filter and puts the window on screen. The button and close() both go
 * through QWidget::close(), as the title bar ends in the same close event; the filter sees that
 * event and calls tearDown(). Since tearDown() runs inside the event it reacts to, it gives up
 * ownership at once and leaves the deletion to the event loop. The artwork is drawn through an
 * abstract painter, so it does not depend on a widget.
 */
#include "Quorvane/app/WelcomeWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <array>

#include "Quorvane/app/WindowLabels.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::app {

// The window's delegate: closing the window in any way tears it down.
class WindowLifecycleController : public QObject {
public:
    explicit WindowLifecycleController(WelcomeWindow* owner) : owner_(owner) {}

    // Compares with the owner's current window, so events of other objects are ignored. It returns
    // false even after tearing down, so that Qt carries on with the close and hides the window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && owner_ && watched == owner_->window()) {
            owner_->tearDown();
        }
        return false;
    }

private:
    WelcomeWindow* owner_;
};

namespace {

ui::Color welcomeColor(AppColor c, double alpha) {
    const RGBColor rgb = qv::rgb(c);
    return ui::Color::rgb(rgb.red, rgb.green, rgb.blue, alpha);
}

class WelcomeArtworkView : public QWidget {
public:
    WelcomeArtworkView() {
        setObjectName("welcomeArtwork");
        // The fixed size keeps the layout from stretching the drawing, whose node positions scale
        // with the width.
        setFixedSize(static_cast<int>(kWelcomeArtworkWidth), static_cast<int>(kWelcomeArtworkHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter painter(qp);
        paintWelcomeArtwork(painter, {static_cast<double>(width()), static_cast<double>(height())});
    }
};

// The window's content: artwork, title, and the continue button held 22
// points above the bottom by a flexible spacer.
std::unique_ptr<QWidget> makeWelcomeView(std::function<void()> onDismiss) {
    auto view = std::make_unique<QWidget>(nullptr, Qt::Window);
    view->setObjectName("welcomeView");
    fillWithWindowColor(*view);
    auto* column = new QVBoxLayout(view.get());  // owned by the view
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(36);
    // Created without a parent; adding it to the layout makes it a child of the view, which then
    // owns it. The title and the button are handed over in the same way.
    column->addWidget(new WelcomeArtworkView, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    auto* title = windowLabel("Welcome to Quorvane", ui::Font::system(30, ui::FontWeight::bold), ui::kit::label(),
                              "welcomeTitle");
    column->addWidget(title, 0, Qt::AlignHCenter);
    // The only item that can grow, at least 16 points high. It takes up all the spare height, so
    // the button stays at its fixed distance from the bottom.
    column->addSpacerItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* button = new QPushButton("continue to quorvane");
    ui::setAccessibilityIdentifier(button, "welcome_continue");
    ui::setAccessibilityLabel(button, "Continue to Quorvane");
    ui::setAccessibilityHelp(button, "Closes the welcome window");
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::medium)));
    const QColor cerulean = ui::toQColor(welcomeColor(AppColor::cerulean, 1));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                         " padding: 6px 10px 6px 10px; }")
                              .arg(cerulean.name()));
    // The callback is moved into the connection and lives as long as that does. With the view as
    // context, it ends when the view is destroyed.
    QObject::connect(button, &QPushButton::clicked, view.get(), [onDismiss = std::move(onDismiss)] {
        if (onDismiss) onDismiss();
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addSpacing(22);
    return view;
}

}  // namespace

void paintWelcomeArtwork(ui::Painter& painter, const ui::Size& size) {
    const double w = size.width;
    const double c = size.height / 2;
    struct Node {
        ui::Point at;
        AppColor color;
    };
    // For a size of 420 by 130 the middle is 65, so the first node lies at (42, 69) and the second
    // at (134.4, 49).
    const std::array<Node, 5> nodes{{
        {{0.10 * w, c + 4}, AppColor::cerulean},
        {{0.32 * w, c - 16}, AppColor::mint},
        {{0.50 * w, c + 14}, AppColor::apricot},
        {{0.68 * w, c - 14}, AppColor::violet},
        {{0.90 * w, c + 6}, AppColor::rose},
    }};
    ui::Path curve;
    curve.moveTo(nodes[0].at);
    // Both control points sit at the horizontal midpoint, each at the height of its own end, which
    // makes the curve level at every node. From (42, 69) to (134.4, 49) they are (88.2, 69) and
    // (88.2, 49).
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const ui::Point from = nodes[i - 1].at;
        const ui::Point to = nodes[i].at;
        const double midX = (from.x + to.x) / 2;
        curve.curveTo({midX, from.y}, {midX, to.y}, to);
    }
    ui::StrokeStyle stroke;
    stroke.color = ui::Color::white(0.18);
    stroke.width = 1.2;
    stroke.cap = ui::LineCap::round;
    stroke.join = ui::LineJoin::miter;
    // Drawn before the circles so that they lie on top of the line.
    painter.strokePath(curve, stroke);
    for (const auto& node : nodes) {
        const ui::Rect halo{{node.at.x - 18, node.at.y - 18}, {36, 36}};
        painter.fillPath(ui::Path::ellipse(halo), welcomeColor(node.color, 0.32));
        // Inset by 9.9 on each side, which leaves a circle 16.2 across with the same centre. It is
        // painted over the translucent halo, so the middle looks denser.
        const ui::Rect core{{halo.origin.x + 9.9, halo.origin.y + 9.9}, {36 - 19.8, 36 - 19.8}};
        painter.fillPath(ui::Path::ellipse(core), welcomeColor(node.color, 0.6));
    }
}

WelcomeWindow& WelcomeWindow::shared() {
    static WelcomeWindow* instance = new WelcomeWindow;  // lives for the whole run
    return *instance;
}

WelcomeWindow::WelcomeWindow() = default;

WelcomeWindow::~WelcomeWindow() {
    // The controller is declared after the window and so is destroyed before it; the filter is
    // detached while both still exist.
    if (window_) window_->removeEventFilter(lifecycleController_.get());
}

void WelcomeWindow::show() {
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // A window that exists but is hidden is replaced.
    if (window_) {
        // Detached here because the old controller is destroyed further down, when a new one is
        // assigned.
        window_->removeEventFilter(lifecycleController_.get());
        window_.release()->deleteLater();
    }
    // The button asks for a close instead of calling tearDown() directly, so it takes the same
    // path as the title bar.
    auto window = makeWelcomeView([this] { close(); });
    // Titled and closable; it neither resizes nor miniaturises.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QString());
    window->setFixedSize(static_cast<int>(kWelcomeWidth), static_cast<int>(kWelcomeHeight));
    // Comes after the size is fixed, since the centred position depends on it.
    centerOnPrimaryScreen(*window);
    lifecycleController_ = std::make_unique<WindowLifecycleController>(this);
    window->installEventFilter(lifecycleController_.get());
    // Stored before it is shown, because the filter recognises the window by comparing it with
    // this member.
    window_ = std::move(window);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Only requests the close; the filter resets the members while the call is running. Without a
// window it does nothing.
void WelcomeWindow::close() {
    if (window_) window_->close();
}

void WelcomeWindow::tearDown() {
    if (!window_) return;
    // Must precede the release below, after which lifecycleController_ would be null and the
    // filter could not be named.
    window_->removeEventFilter(lifecycleController_.get());
    // Inside the window's own close: it goes once that returns.
    window_.release()->deleteLater();
    // The filter may be running right now.
    lifecycleController_.release()->deleteLater();
}

}  // namespace qv::app
