/*
 * Builds the What's New window out of release entries. The view stacks a fixed header, a divider
 * and a scroll area, and the scroll area holds one section made from the front entry: a version
 * row, an optional banner and a card for each item. The look of banners and cards is worked out by
 * plain functions that need no widgets; the painted widgets store the result when they are built
 * and read it again on each paint. Factories return a unique_ptr, and callers release it straight
 * into a layout, whose widget then owns the child. As with all Qt widgets, a QApplication must
 * exist first.
 */
#include "Quorvane/app/WhatsNewWindow.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

#include "Quorvane/app/WindowLabels.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::app {
namespace {

using ui::Color;
using Tag = ReleaseEntry::Item::Tag;

// Equal to the improved tag's colour in tagColor but held separately, so changing one leaves the
// other as it is.
const Color kCreditGreen = Color::rgb(0.09, 0.73, 0.51);

// Line breaks do not count as blank, so splitCredit keeps a newline that stands before a credit.
bool isBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// The result goes into a rich-text label, where a raw "<" or "&" in a release note would be read
// as markup.
QString escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with opacity
// 0.6 ends at 0.3. Theme colours that are already translucent therefore keep their relative
// strength.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// The "NEW" badge: a capsule with a diagonal blue-to-violet gradient.
class NewBadge : public QWidget {
public:
    NewBadge() {
        setObjectName("newBadge");
        // paintEvent draws with the same size and weight. The two must change together, or the
        // text no longer fits the size measured here.
        const ui::Font font = ui::Font::system(8, ui::FontWeight::heavy);
        // The measured text is rounded up so that no fraction of a pixel is cut off. The centred
        // text then has about 6 pixels free on each side and 2 above and below.
        setFixedSize(static_cast<int>(std::ceil(ui::Fonts::textWidth("NEW", font))) + 12,
                     static_cast<int>(std::ceil(ui::Fonts::lineHeight(font))) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter p(qp);
        const ui::Rect r{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
        // A corner radius of half the height turns the short sides into half circles.
        p.fillLinearGradient(ui::Path::roundedRect(r, r.size.height / 2), r.origin, {r.maxX(), r.maxY()},
                             {{0, Color::rgb(0.27, 0.42, 1.0)}, {1, Color::rgb(0.54, 0.25, 0.94)}});
        p.drawText("NEW", r, ui::Font::system(8, ui::FontWeight::heavy), Color::white(),
                   {ui::TextAlignment::center, ui::Truncation::none, false, true});
    }
};

// The hairline that fills the rest of a section's version row: its height is fixed at one pixel,
// while its width takes whatever the row has left.
class Rule : public QWidget {
public:
    Rule() {
        setObjectName("sectionRule");
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::kit::separator()); }
};

// The banner: the icon's gradient and glows behind the illustration, the
// title and the subtitle.
class HeroBanner : public QWidget {
public:
    // style_ is set before the body runs, and the body depends on it to choose between an
    // illustration and the plain icon.
    explicit HeroBanner(const ReleaseEntry::Hero& hero) : style_(heroStyle(hero.icon)) {
        setObjectName("heroBanner");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* column = new QVBoxLayout(this);  // owned by the banner
        column->setContentsMargins(20, 28, 20, 28);
        column->setSpacing(12);
        if (style_.illustration) {
            // release() gives up ownership just as addWidget makes the banner the parent, so
            // exactly one owner remains.
            column->addWidget(makeIllustrationView(*style_.illustration).release(), 0, Qt::AlignHCenter);
        } else {
            auto* icon = windowLabel(QString::fromStdString(hero.icon), ui::Font::system(42), Qt::white, "heroIcon");
            // Starting from the label's own font keeps its size and changes just the families. The
            // emoji font comes first; the system font serves characters it lacks.
            QFont emoji = icon->font();
            emoji.setFamilies({"Noto Color Emoji", ui::Fonts::systemFamily});
            icon->setFont(emoji);
            column->addWidget(icon, 0, Qt::AlignHCenter);
        }
        column->addWidget(windowLabel(QString::fromStdString(hero.title), ui::Font::system(20, ui::FontWeight::bold),
                                      Qt::white, "heroTitle"),
                          0, Qt::AlignHCenter);
        // Leaving the label out, instead of adding an empty one, also avoids the 12 pixels of
        // spacing above it.
        if (!hero.subtitle.empty()) {
            auto* subtitle = windowLabel(QString::fromStdString(hero.subtitle), ui::Font::system(13),
                                         QColor(255, 255, 255, 191), "heroSubtitle");
            // Unlike the title, the subtitle is added without a layout alignment, so it gets the
            // full width and has room to wrap; the text is centred inside the label instead.
            subtitle->setWordWrap(true);
            subtitle->setAlignment(Qt::AlignHCenter);
            column->addWidget(subtitle);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        qp.setRenderHint(QPainter::Antialiasing);
        ui::QtPainter p(qp);
        const ui::Rect r{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
        const ui::Path shape = ui::Path::roundedRect(r, 14);
        // The glows reach past the banner's edge, so they are drawn between save and restore under
        // a clip to the rounded shape. They go through qp directly and count on the clip set
        // through p acting on that same painter.
        p.save();
        p.clipPath(shape);
        p.fillLinearGradient(shape, r.origin, {r.maxX(), r.maxY()}, style_.stops);
        // The blurred circles: radial gradients that fade out past their radius.
        auto glow = [&](Color color, double opacity, double diameter, double blur, double dx, double dy) {
            const QPointF centre(r.midX() + dx, r.midY() + dy);
            // For the first glow, reach is 200 / 2 + 50 = 150. The middle stop lies at 100 / 150 *
            // 0.6 = 0.4, so at 60 pixels from the centre the colour still has three quarters of
            // its opacity, and it falls to nothing at 150.
            const double reach = diameter / 2 + blur;
            QRadialGradient g(centre, reach);
            const QColor c = ui::toQColor(color.withAlpha(opacity));
            g.setColorAt(0, c);
            g.setColorAt(diameter / 2 / reach * 0.6, withOpacity(c, 0.75));
            g.setColorAt(1, withOpacity(c, 0));
            qp.setPen(Qt::NoPen);
            qp.setBrush(g);
            qp.drawEllipse(centre, reach, reach);
        };
        // The last two numbers are offsets from the banner's centre: one glow sits to the left and
        // above, the other to the right and below, whatever the banner's size.
        glow(style_.glow1, 0.15, 200, 50, -120, -30);
        glow(style_.glow2, 0.12, 160, 40, 130, 20);
        p.restore();
        ui::StrokeStyle border;
        border.color = Color::white(0.08);
        border.width = 1;
        // A stroke lies half on each side of its path. Moving the path in by 0.5 keeps the
        // one-pixel border inside the widget, and the radius shrinks with it from 14 to 13.5 so
        // the curves stay parallel.
        p.strokePath(ui::Path::roundedRect({{0.5, 0.5}, {r.size.width - 1, r.size.height - 1}}, 13.5), border);
    }

private:
    HeroStyle style_;
};

class ItemCard : public QWidget {
public:
    // The style is fixed at construction from the tag and the muted flag; the labels take their
    // colours from it here, the background and border in paintEvent.
    ItemCard(const ReleaseEntry::Item& item, bool muted) : style_(itemCardStyle(item.tag, muted)) {
        setObjectName("itemCard");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(this);  // owned by the card
        row->setContentsMargins(14, 11, 14, 11);
        row->setSpacing(12);
        auto* icon = windowLabel(QString::fromStdString(item.icon), ui::Font::system(20), Qt::white, "itemIcon");
        QFont emoji = icon->font();
        emoji.setFamilies({"Noto Color Emoji", ui::Fonts::systemFamily});
        icon->setFont(emoji);
        // A fixed width makes the text columns of all cards start at the same place, however wide
        // each emoji is.
        icon->setFixedWidth(28);
        icon->setContentsMargins(0, 1, 0, 0);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;  // owned by the row
        column->setSpacing(3);
        column->addWidget(windowLabel(tagLabel(item.tag), ui::Font::system(9, ui::FontWeight::bold),
                                      ui::toQColor(style_.tag), "itemTag"));
        column->addWidget(windowLabel(QString::fromStdString(item.title),
                                      ui::Font::system(13, ui::FontWeight::semibold),
                                      withOpacity(Qt::white, style_.titleOpacity), "itemTitle"));
        const auto [main, credit] = descriptionRuns(item.desc);
        // The three-argument arg() fills all places in one pass, so a "%2" inside a release note
        // is left alone. The main text is white by markup, on muted cards as well: muting does not
        // reach the description.
        auto* desc = windowLabel(QStringLiteral("<span style=\"color:#ffffff\">%1</span>"
                                                "<span style=\"color:%2\">%3</span>")
                                     .arg(escaped(main), ui::toQColor(kCreditGreen).name(), escaped(credit)),
                                 ui::Font::system(16), Qt::white, "itemDescription");
        desc->setTextFormat(Qt::RichText);
        desc->setWordWrap(true);
        column->addWidget(desc);
        row->addLayout(column, 1);
    }
    const ItemCardStyle& style() const { return style_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter p(qp);
        const ui::Rect r{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
        p.fillRoundedRect(r, 10, ui::fromQColor(withOpacity(ui::kit::control(), style_.backgroundOpacity)));
        ui::StrokeStyle border;
        border.color = ui::fromQColor(withOpacity(ui::kit::separator(), style_.borderOpacity));
        border.width = 0.5;
        // The same half-width inset as on the banner: a 0.5 border needs the path 0.25 inside, and
        // the radius goes from 10 to 9.75.
        p.strokePath(ui::Path::roundedRect({{0.25, 0.25}, {r.size.width - 0.5, r.size.height - 0.5}}, 9.75), border);
    }

private:
    ItemCardStyle style_;
};

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a tag added
// without a label. The final return covers values outside the enum.
const char* tagLabel(Tag tag) {
    switch (tag) {
        case Tag::feature:
            return "FEATURE";
        case Tag::improved:
            return "IMPROVED";
        case Tag::fix:
            return "FIX";
    }
    return "";
}

// Returns the full-strength colour; the fading for muted cards is applied afterwards in
// itemCardStyle.
Color tagColor(Tag tag) {
    switch (tag) {
        case Tag::feature:
            return Color::rgb(0.27, 0.42, 1.0);
        case Tag::improved:
            return Color::rgb(0.09, 0.73, 0.51);
        case Tag::fix:
            return Color::rgb(0.98, 0.45, 0.09);
    }
    return {};
}

CreditSplit splitCredit(const std::string& desc) {
    const auto open = desc.find('(');
    // A parenthesis at the very start would leave no main text, so the description comes back
    // whole and untrimmed, as it does when there is no parenthesis.
    if (open == std::string::npos || open == 0) return {desc, std::nullopt};
    std::string credit = desc.substr(open);
    // rfind with position 0 tests for a prefix. The match is case-sensitive, and a credit runs to
    // the end of the description, including anything after its closing parenthesis.
    if (credit.rfind("(Shoutout", 0) != 0) return {desc, std::nullopt};
    std::string main = desc.substr(0, open);
    // Trims the main text from both ends. In "  Text. \t(Shoutout x)" the parenthesis is at 9,
    // begin stops at 2 and end at 7, which leaves "Text.". Text made of blanks alone ends with
    // begin equal to end and gives an empty string.
    std::size_t begin = 0, end = main.size();
    while (begin < end && isBlank(main[begin])) ++begin;
    while (end > begin && isBlank(main[end - 1])) --end;
    return {main.substr(begin, end - begin), std::move(credit)};
}

// splitCredit trimmed the blank before the credit, so one space is put back in front of the second
// run: "Text. (Shoutout x)" becomes "Text." and " (Shoutout x)".
std::pair<std::string, std::string> descriptionRuns(const std::string& desc) {
    CreditSplit split = splitCredit(desc);
    return {std::move(split.main), split.credit ? " " + *split.credit : std::string()};
}

// Matches the icon byte for byte in two separate chains, the first for colours and the second for
// the illustration. An icon may appear in one and not the other, so a new icon with a look of its
// own needs a branch in both.
HeroStyle heroStyle(const std::string& icon) {
    const auto rgb = [](double r, double g, double b) { return Color::rgb(r, g, b); };
    HeroStyle s;
    if (icon == "📊") {
        s.stops = {{0, rgb(0.04, 0.12, 0.10)},
                   {0.3, rgb(0.06, 0.22, 0.18)},
                   {0.6, rgb(0.10, 0.38, 0.30)},
                   {1, rgb(0.15, 0.55, 0.40)}};
        s.glow1 = rgb(0.2, 0.9, 0.6);
        s.glow2 = rgb(0.1, 0.7, 0.85);
    } else if (icon == "🔗") {
        s.stops = {{0, rgb(0.18, 0.10, 0.02)},
                   {0.3, rgb(0.32, 0.16, 0.03)},
                   {0.6, rgb(0.58, 0.28, 0.04)},
                   {1, rgb(0.82, 0.42, 0.08)}};
        s.glow1 = rgb(1.0, 0.65, 0.2);
        s.glow2 = rgb(0.95, 0.45, 0.1);
    } else if (icon == "🎛️") {
        s.stops = {{0, rgb(0.05, 0.08, 0.10)},
                   {0.28, rgb(0.08, 0.18, 0.20)},
                   {0.58, rgb(0.07, 0.34, 0.38)},
                   {1, rgb(0.38, 0.28, 0.08)}};
        s.glow1 = rgb(0.0, 0.82, 0.92);
        s.glow2 = rgb(1.0, 0.78, 0.18);
    } else {
        // The fallback colours. Besides unknown icons they serve the party and looper icons, which
        // have a branch in the second chain alone.
        s.stops = {{0, rgb(0.10, 0.08, 0.25)},
                   {0.3, rgb(0.22, 0.12, 0.50)},
                   {0.6, rgb(0.45, 0.20, 0.70)},
                   {1, rgb(0.70, 0.25, 0.55)}};
        s.glow1 = rgb(0.4, 0.8, 1.0);
        s.glow2 = rgb(1.0, 0.4, 0.6);
    }
    if (icon == "📊") {
        s.illustration = Illustration::dashboard;
    } else if (icon == "🔗") {
        s.illustration = Illustration::chain;
    } else if (icon == "🔁") {
        s.illustration = Illustration::looper;
    } else if (icon == "🎛️") {
        s.illustration = Illustration::sequencer;
    } else if (icon == "🎉") {
        // Needs its own branch although the optional starts empty: without it this icon would fall
        // through to the pill.
        s.illustration = std::nullopt;
    } else {
        s.illustration = Illustration::pill;
    }
    return s;
}

// Muted cards keep 0.6 of the tag, title and border but just 0.5 of the background. The values are
// factors for withOpacity, except the tag, whose alpha is set outright.
ItemCardStyle itemCardStyle(Tag tag, bool muted) {
    const double fade = muted ? 0.6 : 1.0;
    return {tagColor(tag).withAlpha(fade), fade, muted ? 0.5 : 1.0, fade};
}

std::unique_ptr<QWidget> makeHeroBanner(const ReleaseEntry::Hero& hero) {
    return std::make_unique<HeroBanner>(hero);
}

std::unique_ptr<QWidget> makeReleaseSection(const ReleaseEntry& release) {
    auto section = std::make_unique<QWidget>();
    section->setObjectName(QString::fromStdString("release_" + release.version));
    auto* column = new QVBoxLayout(section.get());  // owned by the section
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;  // owned by the column
    header->setSpacing(8);
    header->addWidget(windowLabel(QString::fromStdString(release.version),
                                  ui::Font::monospaced(12, ui::FontWeight::bold),
                                  release.isCurrent ? ui::kit::label() : ui::kit::secondaryLabel(), "sectionVersion"));
    // Depends on the entry's flag, not on its place in the list, so a section built on its own is
    // still marked correctly.
    if (release.isCurrent) header->addWidget(new NewBadge);
    header->addWidget(windowLabel(QString::fromStdString(release.date), ui::Font::system(11), QColor(235, 235, 245, 64),
                                  "sectionDate"));
    header->addWidget(new Rule, 1);
    column->addLayout(header);
    if (release.hero) column->addWidget(makeHeroBanner(*release.hero).release());
    auto* items = new QVBoxLayout;  // owned by the column
    items->setSpacing(7);
    // Cards are muted whenever the release is not the current one; an entry without items simply
    // adds none.
    for (const auto& item : release.items) items->addWidget(new ItemCard(item, !release.isCurrent));
    column->addLayout(items);
    return section;
}

std::unique_ptr<QWidget> makeWhatsNewView(const std::vector<ReleaseEntry>& entries) {
    auto view = std::make_unique<QWidget>();
    view->setObjectName("whatsNewView");
    fillWithWindowColor(*view);
    auto* column = new QVBoxLayout(view.get());  // owned by the view
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;  // owned by the column once added
    header->setObjectName("whatsNewHeader");
    // A plain child widget does not paint its palette's Window colour unless auto-fill is on, so
    // both this call and the palette below are needed for the header to show its grey.
    header->setAutoFillBackground(true);
    QPalette material = header->palette();
    material.setColor(QPalette::Window, QColor(44, 44, 46));
    header->setPalette(material);
    auto* headerColumn = new QVBoxLayout(header);  // owned by the header
    headerColumn->setContentsMargins(20, 14, 20, 14);
    headerColumn->setSpacing(2);
    headerColumn->addWidget(
        windowLabel(kWhatsNewTitle, ui::Font::system(16, ui::FontWeight::bold), ui::kit::label(), "whatsNewHeading"));
    column->addWidget(header);
    auto* divider = new QFrame;  // owned by the column once added
    divider->setObjectName("whatsNewDivider");
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, ui::kit::separator());
    divider->setPalette(line);
    column->addWidget(divider);
    auto* scroll = new QScrollArea;  // owned by the column once added
    scroll->setObjectName("whatsNewScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, so long descriptions wrap. That matters
    // because the horizontal scroll bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;  // owned by the scroll area
    content->setObjectName("whatsNewContent");
    auto* sections = new QVBoxLayout(content);  // owned by the content
    sections->setContentsMargins(20, 16, 20, 32);
    sections->setSpacing(24);
    // Only the newest entry is shown.
    if (!entries.empty()) sections->addWidget(makeReleaseSection(entries.front()).release());
    // Takes the spare height, which keeps a short section at the top; with an empty list it is all
    // the content has.
    sections->addStretch(1);
    // The content gets its layout before it is handed over, as QScrollArea expects. setWidget also
    // turns the content's auto-fill on, so the call that turns it off has to come afterwards for
    // the window colour to show through.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    return view;
}

// Built on the first call, which therefore has to come after the QApplication exists. The instance
// is not deleted, so no widget is destroyed during static clean-up, when the application object is
// already gone.
WhatsNewWindow& WhatsNewWindow::shared() {
    static WhatsNewWindow* instance = new WhatsNewWindow;  // lives for the whole run
    return *instance;
}

// The entries are read during construction and no reference to them is kept, so a temporary list
// is fine. The window has no parent, which makes window_ its sole owner.
WhatsNewWindow::WhatsNewWindow(const std::vector<ReleaseEntry>& entries) {
    // Titled, closable and resizable; no miniaturise button. Closing hides it.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    window_->setObjectName("whatsNewWindow");
    ui::setAccessibilityIdentifier(window_.get(), "whats_new_window");
    window_->setWindowTitle(kWhatsNewTitle);
    auto* layout = new QVBoxLayout(window_.get());  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeWhatsNewView(entries).release());
    window_->setMinimumSize(380, 300);
    window_->resize(480, 520);
    // Closing a Qt widget just hides it unless WA_DeleteOnClose is set. Setting that attribute
    // here would let Qt delete the window while window_ still owns it.
    closeWithEscapeAndCtrlW(*window_);
    // Comes after resize, so that there is a final size to centre. It runs once, at construction,
    // and showWindow does not repeat it, so a window the user moved stays where it is.
    centerOnPrimaryScreen(*window_);
}

// Defined here because destroying window_ needs the full QWidget type, and the header only
// declares it.
WhatsNewWindow::~WhatsNewWindow() = default;

void WhatsNewWindow::showWindow() {
    // show() alone would leave a minimised window minimised; showNormal clears that state first.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace qv::app
