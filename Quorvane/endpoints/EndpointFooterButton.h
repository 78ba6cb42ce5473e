// EndpointFooterButton: an icon-and-title row below the endpoint popover's
// list ("Disconnect"); a mouse-down anywhere runs its action. 40 high.
#pragma once

#include <functional>
#include <string>

#include "Quorvane/endpoints/HoverRowView.h"

namespace qv {

class EndpointFooterButton : public HoverRowView {
    Q_OBJECT
public:
    EndpointFooterButton(std::string title, std::string iconName, std::function<void()> action);

    const std::string& title() const { return title_; }
    const std::string& iconName() const { return iconName_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::string title_;
    std::string iconName_;
    std::function<void()> action_;
};

}  // namespace qv
