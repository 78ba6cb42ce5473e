// PreferencesView: the content of the preferences window, a fixed 620 x 460
// root with a 185-wide sidebar of sections and a scrolling content area that
// shows the selected section. A section's view is made when it is selected and
// dropped when another is, so it reads its settings afresh each time. A new
// view starts on General.
#pragma once

#include <QWidget>

#include <array>

#include "Quorvane/widgets/PrefSection.h"
#include "Quorvane/widgets/PrefsServices.h"

class QScrollArea;

namespace qv::widgets {

class SidebarItem;

class PreferencesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 460;
    static constexpr int kSidebarWidth = 185;

    // With the services the application installed.
    explicit PreferencesView(QWidget* parent = nullptr);
    explicit PreferencesView(PrefsServices services, QWidget* parent = nullptr);
    ~PreferencesView() override;

    PrefSection selectedSection() const { return selected_; }
    // As a click on the section's sidebar item.
    void select(PrefSection section);

    QWidget* sidebar() const { return sidebar_; }
    SidebarItem* sidebarItem(PrefSection section) const;
    QScrollArea* contentArea() const { return content_; }
    // The selected section's view (GeneralPrefs, LayoutPrefs, ...).
    QWidget* sectionView() const { return sectionView_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSection();

    PrefsServices services_;
    PrefSection selected_ = PrefSection::general;
    QWidget* sidebar_ = nullptr;
    std::array<SidebarItem*, 4> items_{};
    QScrollArea* content_ = nullptr;
    QWidget* sectionView_ = nullptr;
};

}  // namespace qv::widgets
