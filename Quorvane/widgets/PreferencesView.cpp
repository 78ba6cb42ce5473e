/*
 * Puts a sidebar, a thin line and a scroll area side by side and replaces the scroll area's page
 * when the section changes. Clicks on sidebar items and direct calls meet in select(), which
 * updates selected_, then the items, then the page, and reports the change last. The constructor
 * builds the first page through showSection() instead, so opening on the initial section is not
 * reported as a tab change.
 */
#include "Quorvane/widgets/PreferencesView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/widgets/ColorsPrefs.h"
#include "Quorvane/widgets/GeneralPrefs.h"
#include "Quorvane/widgets/LayoutPrefs.h"
#include "Quorvane/widgets/MenuBarPrefs.h"
#include "Quorvane/widgets/SidebarItem.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

// The sidebar's translucent material over the window colour.
class PrefsSidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ui::toQColor(ui::Theme::windowBackground()));
        // The material is translucent and blends with what is already painted, so it has to come
        // second.
        p.fillRect(rect(), ui::toQColor(ui::Theme::material(ui::Material::ultraThin)));
    }
};

class PrefsVerticalDivider : public QWidget {
public:
    PrefsVerticalDivider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ui::toQColor(ui::Theme::separator()));
    }
};

// The view comes back without a parent; the page's layout in showSection() adopts it. The plain
// widget at the end covers a value outside the enum, so the result is not null.
QWidget* makeSectionView(PrefSection section, const PrefsServices& services) {
    switch (section) {
        case PrefSection::general:
            return new GeneralPrefs(services);
        case PrefSection::layout:
            return new LayoutPrefs(services);
        case PrefSection::display:
            return new ColorsPrefs(services);
        case PrefSection::menuBar:
            return new MenuBarPrefs(services);
    }
    return new QWidget;
}

}  // namespace

PreferencesView::PreferencesView(QWidget* parent) : PreferencesView(PrefsServices::current(), parent) {}

PreferencesView::PreferencesView(PrefsServices services, QWidget* parent)
    : QWidget(parent), services_(services.resolved()) {
    setObjectName("preferences");
    setFixedSize(kWidth, kHeight);
    // The window colour behind everything, whatever window hosts the view.
    QPalette rootPalette = palette();
    rootPalette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    setPalette(rootPalette);
    // A child widget does not paint its palette's window colour by itself; without this the colour
    // set above would not show.
    setAutoFillBackground(true);

    sidebar_ = new PrefsSidebar;
    sidebar_->setObjectName("prefs.sidebar");
    sidebar_->setFixedWidth(kSidebarWidth);
    auto* sideLayout = new QVBoxLayout(sidebar_);
    sideLayout->setContentsMargins(10, 20, 10, 0);
    sideLayout->setSpacing(2);
    for (const PrefSection section : allPrefSections()) {
        auto* item = new SidebarItem(section, section == selected_);
        item->setOnSelect([this](PrefSection s) { select(s); });
        // Stored by enum value, so sidebarItem() is a plain lookup. The array's length has to
        // match the number of sections.
        items_[static_cast<std::size_t>(section)] = item;
        sideLayout->addWidget(item);
    }
    sideLayout->addStretch(1);

    content_ = new QScrollArea;
    content_->setObjectName("prefs.content");
    // The page takes the viewport's width and scrolls vertically only. The area is 620 - 185 - 1 =
    // 434 wide, and the page's margins of 20 leave at most 394 for a section.
    content_->setWidgetResizable(true);
    content_->setFrameShape(QFrame::NoFrame);
    content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = content_->palette();
    palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    content_->setPalette(palette);
    content_->setBackgroundRole(QPalette::Window);
    // The viewport is what lies directly behind the page, which does not fill its own background.
    content_->viewport()->setPalette(palette);
    content_->viewport()->setAutoFillBackground(true);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(sidebar_);
    root->addWidget(new PrefsVerticalDivider);
    root->addWidget(content_, 1);
    // Needs content_ in place, so it runs last. select() would not do here: the section is already
    // the selected one, and it would return at once.
    showSection();
}

PreferencesView::~PreferencesView() = default;

SidebarItem* PreferencesView::sidebarItem(PrefSection section) const {
    return items_[static_cast<std::size_t>(section)];
}

void PreferencesView::select(PrefSection section) {
    // Choosing the current section again keeps its view, with whatever state it has, and sends no
    // event.
    if (section == selected_) return;
    selected_ = section;
    for (auto* item : items_) item->setSelected(item->section() == selected_);
    showSection();
    trackUsageEvent("settings_tab_changed", {{"tab", std::string(title(section))}});
}

void PreferencesView::showSection() {
    // The scroll area's padding 20 around the section, which sits at the top.
    auto* page = new QWidget;
    page->setObjectName("prefs.page");
    page->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    // Points at the new view before setWidget() below deletes the old page, so sectionView() is
    // not left with a deleted one.
    sectionView_ = makeSectionView(selected_, services_);
    layout->addWidget(sectionView_);
    layout->addStretch(1);
    // Drops the previous section's page and view.
    content_->setWidget(page);
}

void PreferencesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not count as opening.
    if (!event->spontaneous()) trackUsageEvent("settings_opened");
}

}  // namespace qv::widgets
