// EndpointChoiceRowView: a selectable row of the endpoint popover for a
// device, an application's endpoint or an IAC bus: radio dot, title, optional
// subtitle and, when selected, a check mark. A mouse-down anywhere runs its
// action; the row never changes its own selection. 42 high with a subtitle,
// 34 without. Like the other rows it sets no accessibility identifier.
#pragma once

#include <functional>

#include "Quorvane/endpoints/EndpointPickerTypes.h"
#include "Quorvane/endpoints/HoverRowView.h"

namespace qv {

class EndpointChoiceRowView : public HoverRowView {
    Q_OBJECT
public:
    EndpointChoiceRowView(EndpointRowModel row, bool isSelected, std::function<void()> action);

    const EndpointRowModel& row() const { return row_; }
    bool isSelected() const { return isSelected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    EndpointRowModel row_;
    bool isSelected_;
    std::function<void()> action_;
};

}  // namespace qv
