/*
 * Builds the filter sidebar as a throwaway widget tree: each build reads the filter, lays out
 * check rows, zone rows and channel cells, and freezes the state it read into the paint and click
 * lambdas. A click goes through FilterPanelModel to the filter. The filter's observers then queue
 * a refresh, which replaces the whole tree, so no button is ever updated in place. Button pointers
 * handed out earlier therefore belong to the old tree after a rebuild and must be fetched again.
 */
#include "Quorvane/monitor/view/FilterPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/monitor/view/FilterPanelModel.h"
#include "Quorvane/monitor/view/MonitorViewSupport.h"
#include "Quorvane/monitor/view/SidebarCheckStyle.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::monitor {

namespace {

using ui::Theme;
namespace FM = FilterPanelModel;

constexpr ui::Font kRowFont = ui::Font::system(13);
// The subheadline text style.
constexpr ui::Font kHeaderFont = ui::Font::system(11, ui::FontWeight::semibold);

std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, which a plain char can hold for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The icon and text of a row, coloured by its state.
void drawRowLabel(ui::Painter& p, ui::Rect r, const char* symbol, const std::string& text, ui::Color iconColor,
                  ui::Color textColor) {
    // The icon is a 16-unit square centred vertically, with an 8-unit gap before the text. In a
    // row 200 wide the text starts 24 in and gets 176; a row narrower than 24 gets width 0 instead
    // of a negative one.
    const double icon = 16;
    p.drawSymbol(symbol, {{r.origin.x, r.origin.y + (r.size.height - icon) / 2}, {icon, icon}}, iconColor);
    ui::TextOptions options;
    options.verticallyCentered = true;
    options.truncation = ui::Truncation::tail;
    p.drawText(text, {{r.origin.x + icon + 8, r.origin.y}, {std::max(0.0, r.size.width - icon - 8), r.size.height}},
               kRowFont, textColor, options);
}

QLabel* sectionTitle(const std::string& text, QWidget* parent) {
    return makeLabel(text, kHeaderFont, Theme::secondaryLabel(), parent);
}

}  // namespace

// The filter must not be null, since it is dereferenced at once for the subscriptions. The panel
// shares ownership of it. The callbacks ignore the value they receive because build() reads the
// whole filter again, so one refresh covers any mix of changes.
FilterPanel::FilterPanel(std::shared_ptr<MIDIMessageFilter> filter, std::optional<MPEZone> detectedLowerZone,
                         std::optional<MPEZone> detectedUpperZone, QWidget* parent)
    : QWidget(parent), filter_(std::move(filter)), lower_(detectedLowerZone), upper_(detectedUpperZone) {
    setObjectName("filter-panel");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subscriptions_.push_back(filter_->observeFilterMask([this](const MessageTypeMask&) { scheduleRefresh(); }));
    subscriptions_.push_back(filter_->observeChannelMask([this](const std::uint16_t&) { scheduleRefresh(); }));
    subscriptions_.push_back(filter_->observeMPEZoneFilter([this](const MPEZoneFilter&) { scheduleRefresh(); }));
    build();
}

FilterPanel::~FilterPanel() = default;

// The zones affect nothing but the icon colour of the MPE rows. They are not compared with the old
// ones, so passing the same zones again still queues a rebuild.
void FilterPanel::setDetectedZones(std::optional<MPEZone> lower, std::optional<MPEZone> upper) {
    lower_ = lower;
    upper_ = upper;
    scheduleRefresh();
}

void FilterPanel::scheduleRefresh() {
    // The flag folds a burst of changes into one rebuild: the first call sets it and posts the
    // event, later calls return here until refresh() clears it. With `this` as the context object,
    // Qt drops the posted call if the panel is destroyed first.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    // Queued: a click handler must not delete its own button.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

void FilterPanel::refresh() {
    // Cleared before building, so that a change arriving from here on queues a new refresh instead
    // of being swallowed. A direct call does not cancel a refresh that is already queued; that one
    // still builds again in its own turn.
    refreshQueued_ = false;
    build();
}

// Index 0 to 2 follows FM::sections(). MPE and Channels have titles but no toggle, so they give
// nullptr like any index past the end. The pointer is good until the next build.
QAbstractButton* FilterPanel::sectionButton(std::size_t section) const {
    return section < sectionButtons_.size() ? sectionButtons_[section] : nullptr;
}

QAbstractButton* FilterPanel::zoneButton(std::size_t zone) const {
    return zone < zoneButtons_.size() ? zoneButtons_[zone] : nullptr;
}

// Replaces the content widget and everything that points into it. The order matters: retire the
// old tree, clear the lists, then fill both again from the current filter.
void FilterPanel::build() {
    ++evaluations_;
    if (content_) {
        // Deletion waits for the event loop because a button of this tree may still be running its
        // click handler. Hiding comes first so that the old tree takes no room in the layout
        // beside the new one in the meantime.
        content_->hide();
        content_->deleteLater();
    }
    titles_.clear();
    sectionButtons_.clear();
    zoneButtons_.clear();
    content_ = new QWidget(this);
    auto* list = new QVBoxLayout(content_);
    list->setContentsMargins(10, 8, 10, 8);
    list->setSpacing(2);

    MIDIMessageFilter& filter = *filter_;
    const MessageTypeMask mask = filter.filterMask();
    // Click handlers hold the filter weakly, so the buttons do not prolong its life; if it is
    // gone, a click does nothing. The rows and sections they capture by reference are elements of
    // the model's static arrays, not locals of these loops.
    const std::weak_ptr<MIDIMessageFilter> weak = filter_;

    for (const FilterSection& section : FM::sections()) {
        titles_.push_back(section.title);
        // A partly enabled section counts as off. With only Note On set, Voice shows unchecked,
        // and a click then turns the whole section on.
        const bool allOn = FM::isSectionOn(section, mask);
        auto* header = new QWidget(content_);
        auto* h = new QHBoxLayout(header);
        h->setContentsMargins(0, 10, 0, 4);
        h->setSpacing(6);
        auto* toggle = new PaintedButton(
            [allOn](ui::Painter& p, ui::Rect r, const PaintedButton&) { drawCheckMark(p, r, allOn, 13); },
            QSize(15, 15), header);
        toggle->setFixedSize(15, 15);
        ui::setAccessibilityLabel(toggle, "Toggle all " + std::string(section.title) + " filters");
        ui::onClick(toggle, this, [weak, &section, allOn] {
            if (auto f = weak.lock()) FM::clickSection(*f, section, allOn);
        });
        sectionButtons_.push_back(toggle);
        h->addWidget(toggle);
        h->addWidget(sectionTitle(upper(section.title), header));
        h->addStretch(1);
        list->addWidget(header);

        for (const FilterKindRow& row : section.rows) {
            const bool on = FM::isKindOn(row, mask);
            ToggleConfiguration config;
            config.isOn = on;
            // `on` is captured by value, so the row keeps painting the state of this build until
            // the next one replaces it.
            config.label = [&row, on](ui::Painter& p, ui::Rect r) {
                drawRowLabel(p, r, row.symbol, row.label, on ? ui::Color::white() : Theme::secondaryLabel(),
                             on ? Theme::label() : Theme::secondaryLabel());
            };
            // Whatever value the binding receives, the click flips the row's bit.
            config.setIsOn = [weak, &row, on](bool) {
                if (auto f = weak.lock()) FM::clickKind(*f, row, on);
            };
            PaintedButton* button = SidebarCheckStyle::makeBody(std::move(config), content_);
            ui::setAccessibilityIdentifier(button, FM::kindIdentifier(row));
            ui::setAccessibilityLabel(button, row.label);
            list->addWidget(button);
        }
    }

    titles_.push_back("MPE");
    list->addWidget(sectionTitle("MPE", content_));
    // Paired by index with FM::zoneRows(), lower first. Changing the order in one place alone
    // would colour the wrong row.
    const std::array<bool, 2> detected{lower_.has_value(), upper_.has_value()};
    for (std::size_t i = 0; i < FM::zoneRows().size(); ++i) {
        const FilterZoneRow& zone = FM::zoneRows()[i];
        const bool on = filter.mpeZoneFilter().contains(zone.bit);
        // Detection tints only an enabled row: on and detected is green, on without a zone is
        // grey, and off is grey either way. An undetected zone can still be clicked.
        const ui::Color zoneColor = detected[i] ? Theme::systemGreen() : Theme::secondaryLabel();
        auto* button = new PaintedButton(
            [&zone, on, zoneColor](ui::Painter& p, ui::Rect r, const PaintedButton&) {
                // Keeps the label out of the last 26 units, leaving them to the check mark. A
                // 200-wide row gives the label 174, of which the text gets 150 after the icon and
                // gap.
                const ui::Rect labelRect{r.origin, {std::max(0.0, r.size.width - 26), r.size.height}};
                drawRowLabel(p, labelRect, "music.quarternote.3", zone.name, on ? zoneColor : Theme::secondaryLabel(),
                             on ? Theme::label() : Theme::secondaryLabel());
                drawCheckMark(p, r, on, 18);
            },
            QSize(200, 28), content_);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        ui::onClick(button, this, [weak, &zone, on] {
            if (auto f = weak.lock()) FM::clickZone(*f, zone, on);
        });
        ui::setAccessibilityLabel(button, std::string(zone.name) + " MPE zone filter");
        exposeFilterToggle(button, on);
        zoneButtons_.push_back(button);
        list->addWidget(button);
    }

    titles_.push_back("Channels");
    list->addWidget(sectionTitle("Channels", content_));
    const std::uint16_t channels = filter.channelMask();
    // Link style: the title in the accent colour, no bezel.
    const std::string title = FM::selectAllTitle(channels);
    const ui::Font linkFont = ui::Font::system(13);
    auto* selectAll = new PaintedButton(
        [title, linkFont](ui::Painter& p, ui::Rect r, const PaintedButton&) {
            ui::TextOptions options;
            options.verticallyCentered = true;
            p.drawText(title, r, linkFont, Theme::accent(), options);
        },
        QSize(static_cast<int>(std::ceil(ui::Fonts::textWidth(title, linkFont))) + 2, 22), content_);
    selectAll->setFixedSize(selectAll->sizeHint());
    // The lambda paints the title itself; setting the text as well lets callers read it through
    // text().
    selectAll->setText(QString::fromStdString(title));
    ui::setAccessibilityIdentifier(selectAll, FM::selectAllIdentifier(channels));
    ui::setAccessibilityRole(selectAll, ui::AccessibilityRole::button);
    ui::setAccessibilityLabel(selectAll, title);
    // No shown state is captured here, unlike the other handlers: clickSelectAll() decides from
    // the mask at the time of the click.
    ui::onClick(selectAll, this, [weak] {
        if (auto f = weak.lock()) FM::clickSelectAll(*f);
    });
    list->addWidget(selectAll, 0, Qt::AlignLeft);

    auto* gridBox = new QWidget(content_);
    auto* grid = new QGridLayout(gridBox);
    grid->setContentsMargins(12, 6, 12, 10);
    grid->setVerticalSpacing(4);
    for (int n = 0; n < 16; ++n) {
        // The filter and the click use n from 0 to 15, while the painted number, identifier and
        // label use n + 1. Mixing the two would address the neighbouring channel.
        const bool on = filter.isChannelEnabled(n);
        char number[24];
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(n + 1));
        auto* cell = new PaintedButton(
            [on, text = std::string(number)](ui::Painter& p, ui::Rect r, const PaintedButton&) {
                p.fillRoundedRect(r, 4, on ? Theme::accent() : Theme::secondaryLabel().withAlpha(0.15));
                ui::TextOptions options;
                options.alignment = ui::TextAlignment::center;
                options.verticallyCentered = true;
                p.drawText(text, r, ui::Font::monospaced(13, ui::FontWeight::medium),
                           on ? ui::Color::white() : Theme::label().withAlpha(0.7), options);
            },
            QSize(34, 22), gridBox);
        cell->setFixedSize(34, 22);
        ui::setAccessibilityIdentifier(cell, FM::channelIdentifier(n + 1));
        ui::setAccessibilityLabel(cell, FM::channelLabel(n + 1));
        exposeFilterToggle(cell, on);
        ui::onClick(cell, this, [weak, n, on] {
            if (auto f = weak.lock()) FM::clickChannel(*f, n, on);
        });
        // Four cells to a row: n = 6, shown as 7, lands in row 1, column 2.
        grid->addWidget(cell, n / 4, n % 4);
    }
    list->addWidget(gridBox, 0, Qt::AlignHCenter);
    // Takes up the spare height so that the rows stay packed at the top.
    list->addStretch(1);
    layout_->addWidget(content_);
}

}  // namespace qv::monitor
