/*
 * Builds the About window on demand and takes it apart when it closes. show() reads the version
 * from the sources, lays out an AboutView inside a plain top-level widget and installs an event
 * filter on that widget. The view's links pass their addresses to the desktop service taken from
 * the sources. A Close event travels through the filter to tearDown(), which gives up both the
 * window and the filter object and leaves their deletion to the event loop, so the next show()
 * starts from nothing. The acknowledgement is fitted to its width at each paint through
 * fitOneLine().
 */
#include "Quorvane/app/AboutWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "Quorvane/app/WindowLabels.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtDesktopServices.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

#ifndef QUORVANE_WEBSITE_URL
#define QUORVANE_WEBSITE_URL "https://quorvane.example"
#endif
#ifndef QUORVANE_SUPPORT_MAIL
#define QUORVANE_SUPPORT_MAIL "support@quorvane.example"
#endif
#ifndef QUORVANE_BUILD_NUMBER
#define QUORVANE_BUILD_NUMBER ""
#endif

namespace qv::app {

// The window's delegate: runs its action when the window closes.
class AboutWindowLifecycleController : public QObject {
public:
    std::function<void()> onClose;
    // Only compared with the event's target, never dereferenced or owned.
    QObject* watched = nullptr;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Close && object == watched && onClose) {
            auto action = onClose;  // the action may destroy this object
            action();
        }
        // The event is passed on, so the window still does its own Close handling after the action
        // has run.
        return false;
    }
};

namespace {

constexpr const char* kDefaultAcknowledgement = "Thank you to our beta testers for their feedback";
constexpr const char* kFooterNotice = "Quorvane is made for musicians and studios.";
const ui::Color kAboutBackground = ui::Color::rgb(0.055, 0.063, 0.085);
const ui::Color kLinkBlue = ui::Color::rgb(0.04, 0.52, 1.0);

QLabel* aboutLabel(const QString& text, const ui::Font& font, const QColor& color, const char* name) {
    auto* label = windowLabel(text, font, color, name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The link of an icon and a title; a click hands the address to the desktop.
class LinkButton : public QAbstractButton {
public:
    LinkButton(std::string title, std::string icon, std::string url, std::shared_ptr<ui::DesktopServices> desktop)
        : title_(std::move(title)), icon_(std::move(icon)), url_(std::move(url)), desktop_(std::move(desktop)) {
        // The identifier is built from the title: "Website" gives "about_link_Website", which the
        // tests look up, so renaming a link changes its identifier too.
        ui::setAccessibilityIdentifier(this, "about_link_" + title_);
        ui::setAccessibilityLabel(this, title_);
        setCursor(Qt::PointingHandCursor);
        setText(QString::fromStdString(title_));
        connect(this, &QAbstractButton::clicked, this, [this] {
            // Without a desktop service a click does nothing; the result of opening is dropped.
            if (desktop_) (void)desktop_->openUrl(url_);
        });
        // The size is measured once, from title_, so the title has to be set before this and is
        // not expected to change.
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override {
        // 13 for the icon, 4 for the gap, then the text. Rounding up keeps the last glyph whole: a
        // text 45.2 wide gives 62.2, so 63.
        const double width = 13 + 4 + ui::Fonts::textWidth(title_, titleFont());
        return {static_cast<int>(std::ceil(width)), 18};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter painter(qp);
        const double h = height();
        painter.drawSymbol(icon_, {{0, (h - 13) / 2}, {13, 13}}, kLinkBlue);
        // The text starts at 17, the icon and gap counted in sizeHint(); change the two together.
        painter.drawText(title_, {{17, 0}, {width() - 17.0, h}}, titleFont(), kLinkBlue,
                         {ui::TextAlignment::left, ui::Truncation::none, false, true});
    }

private:
    // Shared by sizeHint() and paintEvent(), so that the measured width is the painted one.
    static ui::Font titleFont() { return ui::Font::system(12, ui::FontWeight::medium); }

    std::string title_;
    std::string icon_;
    std::string url_;
    std::shared_ptr<ui::DesktopServices> desktop_;
};

// The application's icon; without one, a tile in our colours.
class AboutIconView : public QWidget {
public:
    AboutIconView() {
        setObjectName("aboutIcon");
        setFixedSize(96, 96);
        auto* shadow = new QGraphicsDropShadowEffect(this);  // owned by the view
        shadow->setColor(QColor(0, 0, 0, 38));
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 4);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        // Read at each paint, so an application icon set later appears at the next repaint.
        const QIcon icon = QApplication::windowIcon();
        if (!icon.isNull()) {
            icon.paint(&qp, rect());
            return;
        }
        ui::QtPainter painter(qp);
        // 84 wide in a view of 96, which leaves a margin of 6 on each side; the gradient below
        // runs from corner to corner, (6, 6) to (90, 90).
        const ui::Rect tile{{6, 6}, {84, 84}};
        auto color = [](AppColor c, double a) {
            const RGBColor rgb = qv::rgb(c);
            return ui::Color::rgb(rgb.red, rgb.green, rgb.blue, a);
        };
        painter.fillLinearGradient(ui::Path::roundedRect(tile, 19), {6, 6}, {90, 90},
                                   {{0, ui::Color::rgb(0.16, 0.18, 0.26)}, {1, ui::Color::rgb(0.08, 0.09, 0.13)}});
        const ui::Point nodes[] = {{24, 56}, {48, 38}, {72, 54}};
        const AppColor colors[] = {AppColor::cerulean, AppColor::apricot, AppColor::rose};
        ui::Path curve;
        // Each pair of control points lies midway between two nodes in x (36 between 24 and 48)
        // and keeps the height of the nearer node, so the curve leaves and enters every node
        // horizontally.
        curve.moveTo(nodes[0]).curveTo({36, 56}, {36, 38}, nodes[1]).curveTo({60, 38}, {60, 54}, nodes[2]);
        ui::StrokeStyle stroke;
        stroke.color = ui::Color::white(0.3);
        stroke.width = 1.5;
        painter.strokePath(curve, stroke);
        // Drawn after the curve so that the dots cover its ends and its middle. Each node is a
        // faint disc of radius 9 under a stronger one of radius 4.5.
        for (int i = 0; i < 3; ++i) {
            painter.fillPath(ui::Path::ellipse({{nodes[i].x - 9, nodes[i].y - 9}, {18, 18}}), color(colors[i], 0.35));
            painter.fillPath(ui::Path::ellipse({{nodes[i].x - 4.5, nodes[i].y - 4.5}, {9, 9}}), color(colors[i], 0.9));
        }
    }
};

// The acknowledgement's text: one line, shrunk to fit, then cut.
class AcknowledgementLabel : public QWidget {
public:
    explicit AcknowledgementLabel(std::string text) : text_(std::move(text)) {
        setObjectName("aboutAcknowledgement");
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(16);
    }
    // Computed from the current width on each call, so a resize needs no update. The font of 11
    // goes no lower than 11 × 0.82 = 9.02.
    OneLineFit fit() const { return fitOneLine(text_, font(), width(), kAcknowledgementMinimumScale); }
    QSize sizeHint() const override { return {static_cast<int>(std::ceil(ui::Fonts::textWidth(text_, font()))), 16}; }
    // A minimum width of zero lets the layout give the label less than its natural width, which is
    // the case fit() deals with.
    QSize minimumSizeHint() const override { return {0, 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter painter(qp);
        const OneLineFit f = fit();
        painter.drawText(f.text, {{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}},
                         font().sized(f.fontSize), ui::Color::rgb(0.2, 0.78, 0.35),
                         {ui::TextAlignment::left, ui::Truncation::none, false, true});
    }

private:
    static ui::Font font() { return ui::Font::system(11); }
    std::string text_;
};

// The window's whole content in one column, of the same fixed size as the window. Spacing is zero,
// so the gaps are exactly those added by hand between the rows.
class AboutView : public QWidget {
public:
    AboutView(const std::string& version, const std::string& acknowledgement,
              const std::shared_ptr<ui::DesktopServices>& desktop) {
        setObjectName("aboutView");
        setFixedSize(static_cast<int>(kAboutWidth), static_cast<int>(kAboutHeight));
        const QColor secondary(235, 235, 245, 153);
        auto* column = new QVBoxLayout(this);  // owned by the view
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addSpacing(24);
        column->addWidget(new AboutIconView, 0, Qt::AlignHCenter);
        column->addSpacing(16);
        column->addWidget(aboutLabel("Quorvane", ui::Font::system(24, ui::FontWeight::bold), Qt::white, "aboutName"));
        column->addSpacing(8);
        column->addWidget(
            aboutLabel(QString::fromStdString(version), ui::Font::monospaced(12), secondary, "aboutVersion"));
        column->addSpacing(20);
        auto* tagline = aboutLabel("Visual MIDI monitoring, routing,\nand processing for Linux.", ui::Font::system(13),
                                   secondary, "aboutTagline");
        column->addWidget(tagline);
        column->addSpacing(40);
        auto* links = new QHBoxLayout;  // owned by the column
        links->setSpacing(20);
        links->addStretch(1);
        links->addWidget(new LinkButton("Website", "globe", QUORVANE_WEBSITE_URL, desktop));
        links->addWidget(
            new LinkButton("Support", "envelope", std::string("mailto:") + QUORVANE_SUPPORT_MAIL, desktop));
        links->addStretch(1);
        column->addLayout(links);
        // Prefers a height of 18 but takes whatever the column has left, which pushes the
        // acknowledgement and footer to the bottom edge.
        column->addSpacerItem(new QSpacerItem(0, 18, QSizePolicy::Minimum, QSizePolicy::Expanding));
        auto* thanks = new QHBoxLayout;  // owned by the column
        thanks->setContentsMargins(24, 0, 24, 0);
        thanks->setSpacing(4);
        // The stretches at both ends centre the text and heart while they fit, and shrink to
        // nothing when the text is long.
        thanks->addStretch(1);
        auto* text = new AcknowledgementLabel(acknowledgement);
        thanks->addWidget(text);
        auto* heart = aboutLabel(QStringLiteral("♥"), ui::Font::system(11), QColor(255, 69, 58), "aboutHeart");
        // The heart keeps its size, so a lack of width falls on the acknowledgement alone.
        heart->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        thanks->addWidget(heart);
        thanks->addStretch(1);
        column->addLayout(thanks);
        column->addSpacing(10);
        column->addWidget(aboutLabel(kFooterNotice, ui::Font::system(10), QColor(255, 255, 255, 82), "aboutFooter"));
        column->addSpacing(16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, ui::toQColor(ui::Color::rgb(0.075, 0.086, 0.12)));
        gradient.setColorAt(1, ui::toQColor(ui::Color::rgb(0.045, 0.052, 0.072)));
        qp.fillRect(rect(), gradient);
    }
};

// Turns an empty text into "absent", the form in which the sources report a missing value.
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Starts at the scale the widths suggest and lowers it by 0.01 until the measured text fits. For a
// size of 11, a natural width of 200 and 180 available, it tries 0.90 (9.9), then 0.89 (9.79), and
// so on. If the first scale is already at or below the minimum, the loop does not run.
OneLineFit fitOneLine(const std::string& text, const ui::Font& font, double width, double minimumScale) {
    const double natural = ui::Fonts::textWidth(text, font);
    // The second test keeps a text without measurable width from becoming the divisor below.
    if (natural <= width || natural <= 0) return {font.size, text};
    // Glyph widths do not scale exactly with the size: step down until it fits.
    for (double scale = std::min(1.0, width / natural); scale > minimumScale; scale -= 0.01) {
        const ui::Font shrunk = font.sized(font.size * scale);
        if (ui::Fonts::textWidth(text, shrunk) <= width) return {shrunk.size, text};
    }
    // The steps can jump over the minimum: from 0.825 the next is 0.815, which ends the loop. So
    // the exact minimum is tried with the whole text before anything is cut.
    const ui::Font smallest = font.sized(font.size * minimumScale);
    if (ui::Fonts::textWidth(text, smallest) <= width) return {smallest.size, text};
    return {smallest.size, ui::Fonts::truncated(text, smallest, width, ui::Truncation::tail)};
}

AboutWindowController& AboutWindowController::shared() {
    // Created at the first call and not deleted, so no widget is destroyed during static
    // destruction, after the QApplication has gone.
    static AboutWindowController* instance = new AboutWindowController;  // lives for the whole run
    return *instance;
}

// Fills in each source the caller left out. Afterwards both version functions can be called
// without a check, as versionString() does.
AboutWindowController::AboutWindowController(Sources sources) : sources_(std::move(sources)) {
    if (!sources_.shortVersion)
        sources_.shortVersion = [] { return nonEmpty(QCoreApplication::applicationVersion().toStdString()); };
    if (!sources_.buildNumber) sources_.buildNumber = [] { return nonEmpty(QUORVANE_BUILD_NUMBER); };
    if (!sources_.desktop) sources_.desktop = std::make_shared<ui::QtDesktopServices>();
    if (sources_.acknowledgement.empty()) sources_.acknowledgement = kDefaultAcknowledgement;
}

// Members are destroyed in reverse order, the lifecycle controller before the window, so the
// filter is detached while both still exist. A window still open is destroyed along with its
// controller.
AboutWindowController::~AboutWindowController() {
    if (window_) window_->removeEventFilter(lifecycleController_.get());
}

std::string AboutWindowController::versionString(const std::optional<std::string>& shortVersion,
                                                 const std::optional<std::string>& buildNumber) {
    auto part = [](const std::optional<std::string>& s) { return s && !s->empty() ? *s : std::string("?"); };
    return "Version " + part(shortVersion) + " (" + part(buildNumber) + ")";
}

// Asks the sources on every call and caches nothing.
std::string AboutWindowController::versionString() const {
    return versionString(sources_.shortVersion(), sources_.buildNumber());
}

void AboutWindowController::show() {
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // A window hidden without a Close event has not passed through tearDown() and is still held
    // here. It is replaced, not shown again, since its version text may be out of date.
    if (window_) {
        window_->removeEventFilter(lifecycleController_.get());
        window_.release()->deleteLater();
    }
    // CustomizeWindowHint drops the default decorations, leaving just the title and the close
    // button.
    auto window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName("aboutWindow");
    ui::setAccessibilityIdentifier(window.get(), "about_window");
    window->setWindowTitle(kAboutTitle);
    window->setFixedSize(static_cast<int>(kAboutWidth), static_cast<int>(kAboutHeight));
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, ui::toQColor(kAboutBackground));
    palette.setColor(QPalette::WindowText, Qt::white);
    window->setPalette(palette);
    auto* layout = new QVBoxLayout(window.get());  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AboutView(versionString(), sources_.acknowledgement, sources_.desktop));
    auto lifecycle = std::make_unique<AboutWindowLifecycleController>();
    lifecycle->watched = window.get();
    // Holds a bare pointer to this controller, which is why the destructor removes the filter.
    lifecycle->onClose = [this] { tearDown(); };
    window->installEventFilter(lifecycle.get());
    closeWithEscapeAndCtrlW(*window);
    centerOnPrimaryScreen(*window);
    window->show();
    window->raise();
    // Ownership passes to the members only now. The second assignment also frees the lifecycle
    // controller left over from a discarded hidden window, whose filter was removed above.
    window_ = std::move(window);
    lifecycleController_ = std::move(lifecycle);
}

// Runs inside the filter's own eventFilter(), so the window and the filter object are both still
// in use by callers up the stack and can't be deleted directly. release() empties the members at
// once, so window() is null as soon as close() returns, while deleteLater() frees the objects
// later.
void AboutWindowController::tearDown() {
    if (!window_) return;
    window_->removeEventFilter(lifecycleController_.get());
    window_.release()->deleteLater();  // inside its own close
    lifecycleController_.release()->deleteLater();
}

}  // namespace qv::app
