// The hosting view of controls shown in a kit LayerHost: menus go to the
// given presenter at the host's screen position.
#pragma once

#include <QPointer>

#include "Quorvane/controls/ControlHostingView.h"

namespace qv::ui {
class LayerHost;
}

namespace qv {

class LayerHostHostingView final : public ControlHostingView {
public:
    // The presenter must outlive this view.
    LayerHostHostingView(ui::LayerHost& host, ui::MenuPresenter& presenter);

    ui::MenuPresenter& menuPresenter() override { return presenter_; }
    // A point of the host's root layer in screen coordinates.
    ui::Point screenPoint(ui::Point rootPoint) const override;
    QWidget* widget() const override;

private:
    QPointer<ui::LayerHost> host_;
    ui::MenuPresenter& presenter_;
};

}  // namespace qv
