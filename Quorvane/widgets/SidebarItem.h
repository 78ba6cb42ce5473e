// SidebarItem: one entry of the preferences sidebar, the section's tinted icon
// tile and its title, on an accent highlight while selected. A click anywhere
// on it reports the section; the owner decides the selection. Accessibility
// sees one button named by the title, selected while it is.
#pragma once

#include <QAbstractButton>

#include <functional>

#include "Quorvane/widgets/PrefSection.h"

namespace qv::widgets {

class SidebarItem : public QAbstractButton {
    Q_OBJECT
public:
    SidebarItem(PrefSection section, bool isSelected, QWidget* parent = nullptr);

    PrefSection section() const { return section_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    void setOnSelect(std::function<void(PrefSection)> onSelect) { onSelect_ = std::move(onSelect); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PrefSection section_;
    bool selected_ = false;
    std::function<void(PrefSection)> onSelect_;
};

}  // namespace qv::widgets
