// SidebarItem: one entry of the preferences sidebar, the section's tinted icon
// tile and its title, on an accent highlight while selected. A click anywhere
// on it reports the section; the owner decides the selection.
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
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    void setOnSelect(std::function<void(PrefSection)> onSelect) { onSelect_ = std::move(onSelect); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The owner sets the selection; a click alone does not toggle it.
    void nextCheckState() override {}

private:
    PrefSection section_;
    std::function<void(PrefSection)> onSelect_;
};

}  // namespace qv::widgets
