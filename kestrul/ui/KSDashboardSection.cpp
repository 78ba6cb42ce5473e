/*
 * Shows one device's dashboards and keeps them in step with the manager. The key function is
 * refresh(), which works out the mode and key ids, calls rebuild() only if either differs from
 * what is on screen, and otherwise just updates tab flags and opacities in place. Manager changes
 * reach it through a queued task, while the constructor and setCompact() call it directly. All
 * widgets of a mode hang under body_, so the raw pointers kept in the tab, view, hint and tab bar
 * members stay valid only until the next rebuild().
 */
#include "kestrul/ui/KSDashboardSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "QuorvaneCore/EndpointDashboardManager.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSDashboardLayerView.h"
#include "kestrul/ui/KSPaintedView.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::kestrul {

namespace {
constexpr ui::Font kTabFont = ui::Font::monospaced(11, ui::FontWeight::medium);
constexpr ui::Font kTabActiveFont = ui::Font::monospaced(11, ui::FontWeight::bold);
constexpr ui::Font kHeaderFont = ui::Font::monospaced(11, ui::FontWeight::bold);
constexpr ui::Font kHintFont = ui::Font::system(11);

// Installs a fresh vertical layout without margins or gaps; it does not empty an existing one. The
// widget must have no layout yet, because Qt refuses to install a second.
void clearLayout(QWidget* w) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}
}  // namespace

ArrowCursorView::ArrowCursorView(QWidget* content, QWidget* parent) : QWidget(parent) {
    clearLayout(this);
    setCursor(Qt::ArrowCursor);
    // Must follow clearLayout(), since setContent() adds the widget to layout(). A null content
    // returns at once there, because content_ is still null.
    setContent(content);
}

void ArrowCursorView::setContent(QWidget* content) {
    // Without this check, setting the current content again would delete the very widget that is
    // being passed in.
    if (content_ == content) return;
    // Deletes the previous content immediately, which also takes it out of the layout, so pointers
    // that callers obtained from content() dangle from here on.
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->setCursor(Qt::ArrowCursor);
        layout()->addWidget(content_);
    }
}

KSDashboardTabButton::KSDashboardTabButton(DashboardKey key, QWidget* parent)
    : QAbstractButton(parent), key_(std::move(key)) {
    setText(QString::fromStdString(labelText(key_)));
    setObjectName(QString::fromStdString("tab." + key_.id()));
    setCursor(Qt::ArrowCursor);
}

std::string KSDashboardTabButton::labelText(const DashboardKey& key) {
    return key.channel == -1 ? "MPE" : "CH " + std::to_string(key.channel + 1);
}

void KSDashboardTabButton::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    // The active font is bold and sizeHint() measures with it, so the row has to be laid out
    // again. Idleness changes only the opacity, which is why setIdle() just repaints.
    updateGeometry();
    update();
}

void KSDashboardTabButton::setIdle(bool idle) {
    if (idle_ == idle) return;
    idle_ = idle;
    update();
}

QSize KSDashboardTabButton::sizeHint() const {
    const ui::Font font = active_ ? kTabActiveFont : kTabFont;
    // The 20 extra leaves 10 on each side of the centred label, and rounding up keeps a fractional
    // text width from being cut.
    const double w = ui::Fonts::textWidth(labelText(key_), font) + 20;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(ui::Fonts::lineHeight(font) + 8))};
}

void KSDashboardTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    draw(p);
}

void KSDashboardTabButton::draw(ui::Painter& p) const {
    // Comes before any drawing so that it dims both the background and the label of an idle tab.
    p.multiplyOpacity(opacity());
    const ui::Rect bounds{{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
    if (active_) p.fillRoundedRect(bounds, 5, grey(0.24));
    ui::TextOptions options;
    options.alignment = ui::TextAlignment::center;
    options.verticallyCentered = true;
    p.drawText(labelText(key_), bounds, active_ ? kTabActiveFont : kTabFont, active_ ? ui::Color::white() : grey(0.55),
               options);
}

// The state must not be null. manager_ is initialised from state_, not from the parameter, which
// has been moved from by then; this relies on state_ being declared before manager_.
KSDashboardSection::KSDashboardSection(std::shared_ptr<KSDeviceState> state, bool compact, double dashboardHeight,
                                       ui::Scheduler& mainQueue, QWidget* parent)
    : QWidget(parent),
      state_(std::move(state)),
      manager_(state_->dashboardPointer()),
      compact_(compact),
      dashboardHeight_(dashboardHeight),
      mainQueue_(mainQueue) {
    setObjectName("dashboardSection");
    clearLayout(this);
    using P = EndpointDashboardManager::Property;
    managerSubscription_ = manager_->observe([this](P property) {
        // Other properties cause no refresh, so if refresh() comes to depend on a further one it
        // has to be added here.
        if (property == P::availableKeys || property == P::activeKey || property == P::lastActivityTimes ||
            property == P::states) {
            scheduleRefresh();
        }
    });
    // The hint says what the dashboard lacks once rows show that messages came.
    messagesSubscription_ = state_->messages().subscribe([this](const std::vector<KSMessage>&) {
        // The comparison is of addresses, not characters, which works because hintText() returns
        // one of the two constants itself. The hint is repainted only when its text flips, and
        // hint_ is null outside the empty mode.
        if (hint_ && (hintText() == kNoKeysHeldText) != showsNoKeysHeld_) {
            showsNoKeysHeld_ = !showsNoKeysHeld_;
            hint_->update();
        }
    });
    refresh();
}

KSDashboardSection::~KSDashboardSection() = default;

const char* KSDashboardSection::hintText() const {
    return state_->messages().get().empty() && state_->pendingBuffer().empty() ? kHintText : kNoKeysHeldText;
}

void KSDashboardSection::setCompact(bool compact) {
    if (compact_ == compact) return;
    compact_ = compact;
    refresh();
}

// Runs refresh() later from the main queue instead of inside the manager's notification. A refresh
// can delete the tab buttons, and a tab's click handler is what calls setActiveKey().
void KSDashboardSection::scheduleRefresh() {
    refreshTask_.request();
}

std::vector<double> KSDashboardSection::layerViewOpacities() const {
    std::vector<double> out;
    for (auto* view : views_) out.push_back(view->rootLayer().opacity());
    return out;
}

void KSDashboardSection::refresh() {
    const EndpointDashboardManager& m = *manager_;
    // Having no keys wins over the compact flag, so both settings show the same hint.
    const Mode mode = m.isEmpty() ? Mode::empty : compact_ ? Mode::compact : Mode::list;
    std::vector<std::string> ids;
    for (const auto& key : m.availableKeys()) ids.push_back(key.id());
    // built_ forces the first build, when the mode and the empty id list would otherwise match
    // their defaults. Ids are compared in order, so a reordering rebuilds too. A second key in
    // compact mode changes the ids and so brings in the tab bar; a mere change of active key does
    // not rebuild.
    if (!built_ || mode != mode_ || ids != keyIds_) rebuild(mode, m.availableKeys());
    keyIds_ = std::move(ids);

    for (auto* tab : tabs_) {
        tab->setActive(m.activeKey() && *m.activeKey() == tab->key());
        tab->setIdle(m.isExpiring(tab->key()));
    }
    if (mode_ == Mode::list) {
        // Only the list mode fills listKeys_, and it does so in step with views_, so index i means
        // the same key in both.
        for (std::size_t i = 0; i < views_.size() && i < listKeys_.size(); ++i) {
            views_[i]->rootLayer().setOpacity(m.isExpiring(listKeys_[i]) ? 0.4 : 1.0);
        }
    }
}

void KSDashboardSection::rebuild(Mode mode, const std::vector<DashboardKey>& keys) {
    // Takes all child widgets with it, so every pointer and list below must be reset before it is
    // read again.
    delete body_;
    tabs_.clear();
    views_.clear();
    listKeys_.clear();
    headers_.clear();
    tabBar_ = nullptr;
    hint_ = nullptr;
    mode_ = mode;
    built_ = true;
    const int height = static_cast<int>(dashboardHeight_);

    body_ = new QWidget(this);
    clearLayout(body_);
    layout()->addWidget(body_);
    // A child made after its parent was shown stays hidden until shown.
    body_->show();
    auto* column = static_cast<QVBoxLayout*>(body_->layout());

    if (mode == Mode::empty) {
        // Records which text is about to be shown, so that the messages subscription can tell when
        // it changes.
        showsNoKeysHeld_ = hintText() == kNoKeysHeldText;
        hint_ = new KSPaintedView(
            [this](ui::Painter& p, ui::Size s) {
                const double lh = ui::Fonts::lineHeight(kHintFont);
                // Centres the symbol, a gap of 6 and the text line as one block. With a height of
                // 110 and a line of 14, top is (110 - 40) / 2 = 35 and the text starts at 61.
                const double top = (s.height - (20 + 6 + lh)) / 2;
                p.drawSymbol("pianokeys", {{(s.width - 20) / 2, top}, {20, 20}}, grey(0.3));
                ui::TextOptions centred;
                centred.alignment = ui::TextAlignment::center;
                // The text is looked up at paint time, so an update() is enough to switch it.
                p.drawText(hintText(), {{0, top + 26}, {s.width, lh}}, kHintFont, ui::helper::hintText, centred);
            },
            body_);
        hint_->setObjectName("dashboardHint");
        hint_->setFixedHeight(height);
        column->addWidget(hint_);
        setFixedHeight(height);
        return;
    }

    if (mode == Mode::compact) {
        int total = height;
        if (manager_->hasMultipleKeys()) {
            // Made without a parent; the ArrowCursorView below adopts it.
            auto* bar = KSPaintedView::fill(grey(0.1), 28);
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(10, 4, 10, 4);
            row->setSpacing(3);
            std::weak_ptr<EndpointDashboardManager> weak = manager_;
            for (const auto& key : keys) {
                auto* tab = new KSDashboardTabButton(key, bar);
                connect(tab, &QAbstractButton::clicked, tab, [weak, key] {
                    if (auto m = weak.lock()) m->setActiveKey(key);
                });
                row->addWidget(tab, 0, Qt::AlignVCenter);
                tabs_.push_back(tab);
            }
            row->addStretch(1);
            tabBar_ = new ArrowCursorView(bar, body_);
            tabBar_->setObjectName("dashboardTabBar");
            tabBar_->setFixedHeight(28);
            column->addWidget(tabBar_);
            column->addWidget(KSPaintedView::fill(grey(0.2), 1, body_));
            // The bar's 28 plus the separator line's 1, so a dashboard of 110 makes the section
            // 139 high.
            total += 29;
        }
        auto* view = KSDashboardLayerBridge{manager_, std::nullopt}.makeView(body_);
        view->setFixedHeight(height);
        column->addWidget(view);
        views_.push_back(view);
        setFixedHeight(total);
        return;
    }

    auto* scroll = new QScrollArea(body_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette dark = scroll->palette();
    dark.setColor(QPalette::Window, ui::toQColor(ui::helper::pane));
    dark.setColor(QPalette::Base, ui::toQColor(ui::helper::pane));
    scroll->setPalette(dark);
    scroll->viewport()->setAutoFillBackground(true);
    auto* list = new QWidget;
    clearLayout(list);
    list->setAutoFillBackground(false);
    const double headerHeight = std::ceil(ui::Fonts::lineHeight(kHeaderFont) + 8);
    for (const auto& key : keys) {
        const std::string label = key.displayLabel();
        auto* header = new KSPaintedView(
            [label](ui::Painter& p, ui::Size s) {
                p.fillRect({{0, 0}, s}, grey(0.115));
                ui::TextOptions options;
                options.verticallyCentered = true;
                options.truncation = ui::Truncation::tail;
                p.drawText(label, {{10, 0}, {s.width - 20, s.height}}, kHeaderFont, grey(0.65), options);
            },
            list);
        header->setFixedHeight(static_cast<int>(headerHeight));
        list->layout()->addWidget(header);
        auto* view = KSDashboardLayerBridge{manager_, key}.makeView(list);
        view->setFixedHeight(height);
        list->layout()->addWidget(view);
        // These three lists grow together, one entry per key, and refresh() relies on that
        // pairing.
        views_.push_back(view);
        listKeys_.push_back(key);
        headers_.push_back(label);
    }
    // Absorbs spare height, so that a few keys stay at the top instead of spreading out.
    static_cast<QVBoxLayout*>(list->layout())->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);
    // Lifts the fixed height left by the empty or compact mode; otherwise the list would stay as
    // small as they were.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
}

}  // namespace qv::kestrul
