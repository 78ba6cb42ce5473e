// CollapsedSidebarStrip: the 24-wide strip that stands in for a collapsed side
// panel, in activity and studio tabs alike. A click expands the panel and
// reports "sidebar_toggled" with "visible" true.
#pragma once

#include <QAbstractButton>

#include "platform/ui/core/Binding.h"

namespace qv::widgets {
class VisualEffectStrip;
}

namespace qv::window {

class SidebarSymbolButton;

class CollapsedSidebarStrip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kStripWidth = 24;
    static constexpr int kPadding = 6;

    CollapsedSidebarStrip(ui::Binding<bool> isCollapsed, bool panelRight, QWidget* parent = nullptr);

    bool panelRight() const { return panelRight_; }
    // "chevron.right" on a left panel, "chevron.left" on a right one.
    const std::string& expandSymbol() const;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Binding<bool> isCollapsed_;
    const bool panelRight_;
    widgets::VisualEffectStrip* backdrop_;
    SidebarSymbolButton* mark_;
};

}  // namespace qv::window
