// The monitor node's filter popover: "All Types", a separator, one checkbox
// per message kind and "Close", editing the list's filter mask. The list is
// held weakly: with the list gone the checkboxes do nothing.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QCheckBox;
class QVBoxLayout;

namespace qv {

class MessageListControl;

class MonitorFilterPopoverController final : public QWidget {
    Q_OBJECT
public:
    explicit MonitorFilterPopoverController(std::weak_ptr<MessageListControl> control, QWidget* parent = nullptr);
    ~MonitorFilterPopoverController() override;

    // Called by "Close".
    std::function<void()> closeHandler;

    // The checkboxes from the list's mask.
    void syncCheckboxStates();

    QCheckBox* allButton() const { return allButton_; }
    const std::map<std::uint32_t, QCheckBox*>& typeButtons() const { return typeButtons_; }

private:
    void toggleAllTypes(bool on);
    void toggleType(std::uint32_t mask, bool on);
    void closePopover();

    std::weak_ptr<MessageListControl> control_;
    QVBoxLayout* stack_ = nullptr;
    std::map<std::uint32_t, QCheckBox*> typeButtons_;
    QCheckBox* allButton_ = nullptr;
};

}  // namespace qv
