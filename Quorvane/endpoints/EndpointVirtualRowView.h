// EndpointVirtualRowView: the row of one of the application's virtual ports
// in the endpoint popover. Normal mode selects the port, or (under the
// pointer) offers "Rename" and "Delete"; editing replaces the title with a
// name field and "Save"/"Cancel"; confirming replaces the row with a removal
// prompt and "Cancel"/"Remove". The click that changes the mode has its
// mouse-up swallowed, so it cannot land on the overlapping button of the new
// mode. The row reports through its three callbacks and leaves the work (and
// the rebuild that replaces it) to the controller. Main thread only.
#pragma once

#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/endpoints/EndpointPickerTypes.h"
#include "Quorvane/endpoints/EndpointRowGeometry.h"
#include "Quorvane/endpoints/HoverRowView.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {
class LocalEventMonitor;
}

namespace qv {

class EndpointVirtualRowView : public HoverRowView {
    Q_OBJECT
public:
    using VirtualAction = endpointrow::VirtualAction;

    EndpointVirtualRowView(EndpointRowModel row, bool isSelected, std::function<void()> onSelect,
                           std::function<void(const std::string&)> onRename, std::function<void()> onDelete);
    ~EndpointVirtualRowView() override;

    const EndpointRowModel& row() const { return row_; }
    bool isSelected() const { return isSelected_; }
    bool isEditing() const { return editing_; }
    bool isConfirmingDelete() const { return confirmingDelete_; }
    bool ignoresNextMouseUp() const { return ignoreNextMouseUp_; }
    QLineEdit* nameField() const { return nameField_; }
    std::optional<VirtualAction> hoveredAction() const { return hoveredAction_; }
    endpointrow::VirtualRowMode mode() const;

    // Points are in the widget's own (y-down) coordinates.
    void handleMouseDown(ui::Point at);
    void handleMouseUp(ui::Point at);
    void handleMouseMoved(ui::Point at);
    void handleMouseExited();
    // True when the row used the key (Return or Escape while editing).
    bool keyDown(const ui::KeyEvent& event);
    // The name field's end of editing (focus left it for good).
    void controlTextDidEndEditing();

    void beginRename();
    void finishRename(bool commit);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void viewWillLeaveWindow() override;

private:
    std::optional<VirtualAction> actionAt(ui::Point at) const;
    // Takes the field out of the row before anything it sends can be heard.
    QString detachNameField();
    void resetEditingState();

    EndpointRowModel row_;
    bool isSelected_;
    std::function<void()> onSelect_;
    std::function<void(const std::string&)> onRename_;
    std::function<void()> onDelete_;
    bool editing_ = false;
    bool confirmingDelete_ = false;
    bool ignoreNextMouseUp_ = false;
    QPointer<QLineEdit> nameField_;
    // Return and Escape of the field, seen before the popover's own monitor
    // would take Escape to close the popover.
    std::unique_ptr<ui::LocalEventMonitor> keyMonitor_;
    std::optional<VirtualAction> hoveredAction_;
};

}  // namespace qv
