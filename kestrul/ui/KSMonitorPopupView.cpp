/*
 * Builds a device's panel as a vertical stack and keeps it in step with the device state. Buttons
 * and child callbacks never repaint sections themselves: they write to the state, the selection or
 * the jump request, and a change comes back as a request to refreshTask_, which runs refresh() on
 * the main queue. refresh() reads everything again and pushes it down. The dashboard lives as long
 * as the panel, while the table and the detail section are created when shown and deleted when
 * hidden. Callbacks handed out hold a weak reference to alive_ or to the state, so they do nothing
 * once their target is gone.
 */
#include "kestrul/ui/KSMonitorPopupView.h"

#include <QBoxLayout>
#include <QPainter>

#include <cmath>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSDashboardSection.h"
#include "kestrul/ui/KSDetailRows.h"
#include "kestrul/ui/KSDetailSection.h"
#include "kestrul/ui/KSMessageTableView.h"
#include "kestrul/ui/KSPaintedView.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::kestrul {

using ui::Color;
using ui::Font;
using ui::FontWeight;

namespace {
constexpr Font kNameFont = Font::system(12, FontWeight::semibold);
constexpr Font kFooterFont = Font::monospaced(9);
constexpr Font kBadgeFont = Font::system(10, FontWeight::semibold);
// Shared by the background, the border and the header and footer clips; their curves line up
// because they use the same radius.
constexpr double kCornerRadius = 14;

// The layout is installed on the widget, which then owns it. refresh() later reaches it through
// layout() to add the table and the detail section.
QBoxLayout* column(QWidget* w) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}
}  // namespace

HeaderButton::HeaderButton(std::string icon, bool isToggled, std::optional<Color> tint, bool alwaysTinted,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      icon_(std::move(icon)),
      toggled_(isToggled),
      tint_(tint),
      alwaysTinted_(alwaysTinted),
      action_(std::move(action)) {
    setFixedSize(22, 22);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a button without an action just ignores the
        // click.
        if (action_) action_();
    });
}

void HeaderButton::set(std::string icon, bool isToggled) {
    // refresh() calls this for each button every time; the check keeps unchanged buttons from
    // repainting.
    if (icon_ == icon && toggled_ == isToggled) return;
    icon_ = std::move(icon);
    toggled_ = isToggled;
    update();
}

// A button that is always tinted shows its colour here even when off, but backgroundColor() looks
// at the toggle alone. The unpinned pin is thus a green symbol on plain grey, and pinning adds the
// green background at a quarter opacity.
Color HeaderButton::symbolColor() const {
    const bool active = toggled_ || alwaysTinted_;
    return active ? tint_.value_or(grey(0.85)) : grey(0.45);
}

Color HeaderButton::backgroundColor() const {
    if (toggled_) return tint_ ? tint_->withAlpha(0.25) : grey(0.28);
    return grey(0.2);
}

void HeaderButton::draw(ui::Painter& p) const {
    p.fillRoundedRect({{0, 0}, {22, 22}}, 4, backgroundColor());
    // The 10 wide symbol is centred in the 22 wide button: (22 - 10) / 2 = 6.
    p.drawSymbol(icon_, {{6, 6}, {10, 10}}, symbolColor());
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    draw(p);
}

KSNewRowsBadge::KSNewRowsBadge(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("newRowsBadge");
    setCursor(Qt::ArrowCursor);
}

void KSNewRowsBadge::setCount(std::int64_t missed) {
    std::string label = missedBadgeText(missed);
    // Compares the text and not the number, so counts that read the same cost no resize or
    // repaint.
    if (label == label_) return;
    label_ = std::move(label);
    setText(QString::fromStdString(label_));
    resize(sizeHint());
    update();
}

QSize KSNewRowsBadge::sizeHint() const {
    // Padding 10, chevron 9, gap 4, the text, padding 10. draw() starts the text at 23 = 10 + 9 +
    // 4, so the two must change together. Rounding up keeps the text from being cut: a text 60.2
    // wide gives 93.2, hence 94.
    const double w = 10 + 9 + 4 + ui::Fonts::textWidth(label_, kBadgeFont) + 10;
    const double h = std::max(9.0, ui::Fonts::lineHeight(kBadgeFont)) + 10;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void KSNewRowsBadge::draw(ui::Painter& p) const {
    const ui::Rect bounds{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
    // A radius of half the height turns the rectangle into a pill.
    p.fillRoundedRect(bounds, bounds.size.height / 2, kActivityRed.withAlpha(0.9));
    p.drawSymbol("chevron.down", {{10, (bounds.size.height - 9) / 2}, {9, 9}}, Color::white());
    const double lh = ui::Fonts::lineHeight(kBadgeFont);
    p.drawText(label_, {{23, (bounds.size.height - lh) / 2}, {ui::Fonts::textWidth(label_, kBadgeFont), lh}},
               kBadgeFont, Color::white());
}

void KSNewRowsBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    draw(p);
}

KSMonitorPopupView::KSMonitorPopupView(std::shared_ptr<KSDeviceState> state, std::function<void()> onDetach,
                                       KSSelection selected, bool scrollToBottom, Services services, QWidget* parent)
    : QWidget(parent),
      state_(std::move(state)),
      onDetach_(std::move(onDetach)),
      selected_(std::move(selected)),
      scrollToBottom_(scrollToBottom),
      services_(services) {
    setObjectName("monitorPopover");
    auto* stack = column(this);

    // The painter reads the state while drawing, so refresh() needs no more than header_->update()
    // to show a new name, pin or activity.
    header_ = new KSPaintedView(
        [this](ui::Painter& p, ui::Size s) {
            p.save();
            // The clip reaches one radius below the header, so just the top corners are rounded.
            // With a height of 42 it ends at 56, and the lower curves start where the header
            // stops.
            p.clipPath(ui::Path::roundedRect({{0, 0}, {s.width, s.height + kCornerRadius}}, kCornerRadius));
            const bool pinned = state_->isPinned().get();
            p.fillLinearGradient(ui::Path::rect({{0, 0}, s}), {0, 0}, {0, s.height},
                                 {{0, grey(pinned ? 0.22 : 0.145)}, {1, grey(pinned ? 0.15 : 0.095)}});
            p.fillPath(ui::Path::ellipse({{14, (s.height - 6) / 2}, {6, 6}}),
                       state_->isActive().get() ? kActivityRed : grey(0.28));
            const double lh = ui::Fonts::lineHeight(kNameFont);
            ui::TextOptions oneLine;
            oneLine.truncation = ui::Truncation::tail;
            // The name gets what is left after its start at 30, the right margin of 14 and four
            // buttons of 22 with 10 of spacing each. At the panel width of 528 that is 528 - 30 -
            // 14 - 128 = 356; a narrower panel stops at 0 instead of going negative.
            p.drawText(state_->name(), {{30, (s.height - lh) / 2}, {std::max(s.width - 30 - 14 - 4 * 32, 0.0), lh}},
                       kNameFont, grey(0.9), oneLine);
            p.fillRect({{0, s.height - 0.5}, {s.width, 0.5}}, grey(0.2));
            p.restore();
        },
        this);
    header_->setObjectName("header");
    header_->setFixedHeight(42);
    auto* buttons = new QHBoxLayout(header_);
    buttons->setContentsMargins(14, 0, 14, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    std::weak_ptr<bool> alive = alive_;
    // Wraps an action so that it runs only while the view is alive. The weak reference is copied
    // into the callback, which therefore doesn't keep the view's flag alive itself.
    auto guarded = [this, alive](std::function<void(KSMonitorPopupView&)> fn) {
        return [this, alive, fn] {
            if (alive.lock()) fn(*this);
        };
    };
    // The order of these four is fixed: the ids below, the indexes in refresh() and the accessors
    // in the header all rely on pin, dashboard, table, clear.
    buttons_.push_back(new HeaderButton(
        "pin", false, ui::Theme::systemGreen(), true,
        guarded([](KSMonitorPopupView& v) { v.state_->setIsPinned(!v.state_->isPinned().get()); }), header_));
    buttons_.push_back(
        new HeaderButton("chart.bar.fill", false, ui::Theme::systemBlue(), false, guarded([](KSMonitorPopupView& v) {
                             auto& s = *v.state_;
                             // toggleSection gets the flag of the button's own section first and
                             // the other section's second; the table button passes them the other
                             // way round.
                             s.setShowDashboard(toggleSection(s.showDashboard().get(), s.showTable().get()));
                         }),
                         header_));
    buttons_.push_back(new HeaderButton("tablecells", false, ui::Theme::systemBlue(), false,
                                        guarded([](KSMonitorPopupView& v) {
                                            auto& s = *v.state_;
                                            s.setShowTable(toggleSection(s.showTable().get(), s.showDashboard().get()));
                                        }),
                                        header_));
    buttons_.push_back(new HeaderButton("trash", false, ui::Theme::systemRed(), true,
                                        guarded([](KSMonitorPopupView& v) { v.clearAll(); }), header_));
    const char* ids[] = {"pin", "dashboard", "table", "clear"};
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setObjectName(ids[i]);
        buttons->addWidget(buttons_[i], 0, Qt::AlignVCenter);
    }
    stack->addWidget(header_);

    dashboardArea_ = new QWidget(this);
    auto* dashboardColumn = column(dashboardArea_);
    dashboard_ = new KSDashboardSection(state_, state_->showTable().get(), 110, services_.mainQueue, dashboardArea_);
    dashboardColumn->addWidget(dashboard_);
    dashboardColumn->addWidget(KSPaintedView::fill(grey(0.2), 1, dashboardArea_));
    stack->addWidget(dashboardArea_);

    tableArea_ = new QWidget(this);
    auto* tableColumn = column(tableArea_);
    // The left margin shifts the table by 8, which layoutBadge() has to add back when it centres
    // the badge.
    tableColumn->setContentsMargins(8, 0, 0, 0);
    // Not added to the layout, since it floats over the table; layoutBadge() places it.
    badge_ = new KSNewRowsBadge(tableArea_);
    connect(badge_, &QAbstractButton::clicked, this, guarded([](KSMonitorPopupView& v) {
                // The click doesn't scroll by itself. It leaves a request that the next refresh
                // passes to the table in tableValue(), and the table's onScrolledToBottom takes it
                // back.
                v.scrollToBottom_ = true;
                v.scheduleRefresh();
            }));
    stack->addWidget(tableArea_, 1);

    detailArea_ = new QWidget(this);
    auto* detailColumn = column(detailArea_);
    detailColumn->addWidget(KSPaintedView::fill(grey(0.2), 1, detailArea_));
    stack->addWidget(detailArea_);

    footer_ = new KSPaintedView(
        [this](ui::Painter& p, ui::Size s) {
            p.save();
            // The mirror of the header's clip: it starts one radius above the footer, so just the
            // bottom corners are rounded.
            p.clipPath(
                ui::Path::roundedRect({{0, -kCornerRadius}, {s.width, s.height + kCornerRadius}}, kCornerRadius));
            p.fillRect({{0, 0}, s}, ui::helper::bar);
            p.fillRect({{0, 0}, {s.width, 0.5}}, grey(0.2));
            const double lh = ui::Fonts::lineHeight(kFooterFont);
            const std::string count = footerCountText();
            p.drawText(count, {{14, (s.height - lh) / 2}, {ui::Fonts::textWidth(count, kFooterFont), lh}}, kFooterFont,
                       ui::helper::countText);
            const std::string selection = footerSelectionText();
            if (!selection.empty()) {
                const double w = ui::Fonts::textWidth(selection, kFooterFont);
                p.drawText(selection, {{s.width - 14 - w, (s.height - lh) / 2}, {w, lh}}, kFooterFont,
                           ui::helper::selectionText);
            }
            p.restore();
        },
        this);
    footer_->setObjectName("footer");
    footer_->setFixedHeight(22);
    stack->addWidget(footer_);

    border_ = new KSPaintedView(
        [](ui::Painter& p, ui::Size s) {
            ui::StrokeStyle line;
            // Inset by half the line width, so the whole 0.5 stroke falls inside the panel and
            // isn't cut at its edge.
            line.color = grey(0.22);
            line.width = 0.5;
            p.strokePath(ui::Path::roundedRect({{0.25, 0.25}, {s.width - 0.5, s.height - 0.5}}, kCornerRadius), line);
        },
        this);
    // The border covers the whole panel, so without this it would swallow every click meant for
    // the sections below.
    border_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto watch = [this](const auto& observable) {
        // The new value is ignored on purpose, as refresh() reads the state again. Several
        // properties changing in one turn therefore end in a single refresh.
        subscriptions_.push_back(observable.subscribe([this](const auto&) { scheduleRefresh(); }));
    };
    watch(state_->messages());
    watch(state_->isActive());
    watch(state_->showDashboard());
    watch(state_->showTable());
    watch(state_->totalAdded());
    watch(state_->missedCount());
    watch(state_->isPinned());
    resize(kPanelWidth, kPanelHeight);
    // Runs directly and doesn't wait for the queue, so the panel has its table, badge and details
    // before it is first shown.
    refresh();
}

KSMonitorPopupView::~KSMonitorPopupView() {
    // The state is shared and may outlive the view, so its notifications are dropped first.
    // Resetting alive_ then silences the guarded callbacks before the base class deletes the child
    // widgets, at a time when this class's members are already gone.
    subscriptions_.clear();
    alive_.reset();
}

KSDashboardSection* KSMonitorPopupView::dashboardSection() const {
    // Goes by the state's flag and not by the widget, which exists even while hidden; after a
    // toggle the answer changes before the next refresh does its work.
    return state_->showDashboard().get() ? dashboard_ : nullptr;
}

KSNewRowsBadge* KSMonitorPopupView::badge() const {
    // isVisibleTo() tells whether the badge would show if the panel did, so the answer also holds
    // while the panel itself is hidden. A hidden table area hides the badge too.
    return badge_->isVisibleTo(this) ? badge_ : nullptr;
}

void KSMonitorPopupView::scheduleRefresh() {
    refreshTask_.request();
}

// The selection changes at once but the redraw is deferred. The table calls this through its
// binding, and an immediate refresh would re-enter the table's update(), or delete the table, in
// the middle of its own call.
void KSMonitorPopupView::setSelected(KSSelection selected) {
    selected_ = std::move(selected);
    scheduleRefresh();
}

std::vector<KSMessage> KSMonitorPopupView::currentSelectedMessages() const {
    return selectedMessages(state_->messages().get(), selected_);
}

std::string KSMonitorPopupView::footerCountText() const {
    return std::to_string(state_->messages().get().size()) + " messages";
}

// Counts the selected ids, whereas the detail section shows the messages found for them.
std::string KSMonitorPopupView::footerSelectionText() const {
    return selected_.empty() ? std::string() : std::to_string(selected_.size()) + " selected";
}

void KSMonitorPopupView::clearAll() {
    state_->clear();
    // The selection holds ids of messages that were just cleared, so it is emptied as well; that
    // also closes the detail section on the next refresh.
    setSelected({});
}

// A snapshot of the rows plus live links back. The selection and the callbacks depend on this view
// and check alive_; the missed count belongs to the device state and needs just that, so its
// binding holds the state weakly and reads 0 once it is gone.
KSMessageTableValue KSMonitorPopupView::tableValue() {
    KSMessageTableValue v;
    v.messages = state_->messages().get();
    v.totalAdded = state_->totalAdded().get();
    std::weak_ptr<bool> alive = alive_;
    v.selectedIDs = ui::Binding<KSSelection>([this, alive] { return alive.lock() ? selected_ : KSSelection{}; },
                                             [this, alive](KSSelection s) {
                                                 if (alive.lock()) setSelected(std::move(s));
                                             });
    std::weak_ptr<KSDeviceState> weakState = state_;
    v.missedCount = ui::Binding<std::int64_t>(
        [weakState] {
            auto s = weakState.lock();
            return s ? s->missedCount().get() : 0;
        },
        [weakState](std::int64_t m) {
            if (auto s = weakState.lock()) s->setMissedCount(m);
        });
    v.scrollToBottomRequest = scrollToBottom_;
    v.onClear = [this, alive] {
        if (alive.lock()) clearAll();
    };
    v.onScrolledToBottom = [this, alive] {
        if (!alive.lock()) return;
        // The request has been met. Left set, it would go out again with each later refresh and
        // pull the user back to the end.
        scrollToBottom_ = false;
        scheduleRefresh();
    };
    return v;
}

void KSMonitorPopupView::refresh() {
    const KSDeviceState& s = *state_;
    const bool showDashboard = s.showDashboard().get();
    const bool showTable = s.showTable().get();
    const bool pinned = s.isPinned().get();
    buttons_[0]->set(pinned ? "pin.fill" : "pin", pinned);
    buttons_[1]->set("chart.bar.fill", showDashboard);
    buttons_[2]->set("tablecells", showTable);
    buttons_[3]->set("trash", false);
    header_->update();

    auto* stack = static_cast<QBoxLayout*>(layout());
    dashboardArea_->setVisible(showDashboard);
    // One section takes the spare height: the table when it is shown, otherwise the dashboard.
    stack->setStretchFactor(dashboardArea_, showTable ? 0 : 1);
    if (showDashboard) {
        dashboard_->setCompact(showTable);
        dashboard_->refresh();
    }

    tableArea_->setVisible(showTable);
    stack->setStretchFactor(tableArea_, showTable ? 1 : 0);
    if (showTable) {
        if (!table_) {
            table_ = new KSMessageTableView(tableValue(), services_.mainQueue, services_.pasteboard, services_.menus,
                                            tableArea_);
            tableArea_->layout()->addWidget(table_);
            table_->show();
            // The table was created after the badge and would cover it, as later siblings lie on
            // top.
            badge_->raise();
        }
        table_->update(tableValue());
    } else if (table_) {
        // Deleting the widget also takes it out of the layout. The pointer must be cleared, since
        // table() hands it out and the next refresh uses it to decide whether to build a new
        // table.
        delete table_;
        table_ = nullptr;
    }

    const std::int64_t missed = s.missedCount().get();
    badge_->setCount(missed);
    badge_->setVisible(showTable && missed >= 1);
    // Comes after setCount() because the badge's width, and so its centred position, depends on
    // the new label.
    layoutBadge();

    const auto chosen = currentSelectedMessages();
    // Details need both the table and at least one selected id that still has a message; stale ids
    // alone don't open an empty section.
    const bool showDetail = showTable && !chosen.empty();
    detailArea_->setVisible(showDetail);
    if (showDetail) {
        if (!detail_) {
            // A fresh section each time it is shown again: its copied flag starts off.
            detail_ = new KSDetailSection(chosen, services_.mainQueue, services_.pasteboard, detailArea_);
            detail_->setFixedHeight(150);
            detailArea_->layout()->addWidget(detail_);
            detail_->show();
        } else {
            detail_->setMessages(chosen);
        }
    } else if (detail_) {
        delete detail_;
        detail_ = nullptr;
    }
    footer_->update();
}

void KSMonitorPopupView::layoutBadge() {
    const QSize size = badge_->sizeHint();
    badge_->resize(size);
    // Centres the badge over the table, which spans from 8 to the right edge. For an area 528 wide
    // and a badge 94 wide, x = (528 + 8 - 94) / 2 = 221, which puts its middle at 268, the middle
    // of 8 to 528. It sits 6 above the bottom.
    badge_->move((tableArea_->width() + 8 - size.width()) / 2, tableArea_->height() - 6 - size.height());
}

void KSMonitorPopupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    // Only the rounded shape is filled, so the corners outside it are left unpainted here.
    p.fillRoundedRect({{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}}, kCornerRadius,
                      grey(0.09));
}

void KSMonitorPopupView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Neither the border nor the badge is in a layout, so both are placed by hand on each resize;
    // the border is raised to stay above the sections.
    border_->setGeometry(rect());
    border_->raise();
    layoutBadge();
}

}  // namespace qv::kestrul
