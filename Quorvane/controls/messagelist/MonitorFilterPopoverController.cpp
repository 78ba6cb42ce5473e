/*
 * Builds the panel of filter checkboxes and keeps it in step with the list control's mask. The
 * popover stores no mask of its own: a click reads the control's current mask, applies the changed
 * one, and syncCheckboxStates then sets the boxes from what the control reports back. The control
 * is locked afresh for each of these steps, since it may go away while the popover is open.
 */
#include "Quorvane/controls/messagelist/MonitorFilterPopoverController.h"

#include <QCheckBox>
#include <QFrame>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/controls/messagelist/MessageListRows.h"
#include "platform/ui/AccessibilitySupport.h"

namespace qv {

namespace {
// The low twenty bits set. "All Types" is checked only when the mask equals this value exactly, so
// turning on every listed kind is not enough if another of these bits is clear.
constexpr std::uint32_t kEveryKind = 0xFFFFF;
}

MonitorFilterPopoverController::MonitorFilterPopoverController(std::weak_ptr<MessageListControl> control,
                                                               QWidget* parent)
    : QWidget(parent), control_(std::move(control)) {
    setFixedSize(210, 330);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor::fromRgbF(0.14f, 0.14f, 0.14f, 0.98f));
    setPalette(look);

    stack_ = new QVBoxLayout(this);  // owned by this widget
    stack_->setSpacing(7);
    stack_->setContentsMargins(14, 12, 14, 12);
    stack_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    allButton_ = new QCheckBox("All Types", this);
    ui::setAccessibilityIdentifier(allButton_, "monitor-filter-all-types");
    // Uses clicked and not toggled because setChecked does not emit clicked; syncing the boxes
    // therefore cannot start another edit.
    connect(allButton_, &QCheckBox::clicked, this, [this](bool on) { toggleAllTypes(on); });
    stack_->addWidget(allButton_, 0, Qt::AlignLeft);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedWidth(182);
    separator->setStyleSheet("color: rgba(255,255,255,40);");
    stack_->addWidget(separator, 0, Qt::AlignLeft);

    // Without a control there is no mask to edit, so only "All Types" and "Close" are built and
    // typeButtons_ stays empty.
    if (!control_.expired()) {
        for (const auto& entry : messagelist::filterEntries()) {
            auto* box = new QCheckBox(entry.title, this);
            ui::setAccessibilityIdentifier(box, entry.identifier);
            const std::uint32_t mask = entry.mask;
            connect(box, &QCheckBox::clicked, this, [this, mask](bool on) { toggleType(mask, on); });
            typeButtons_[mask] = box;
            stack_->addWidget(box, 0, Qt::AlignLeft);
        }
    }

    stack_->addSpacing(2);
    auto* close = new QPushButton("Close", this);
    ui::setAccessibilityIdentifier(close, "monitor-filter-close");
    connect(close, &QPushButton::clicked, this, [this] { closePopover(); });
    stack_->addWidget(close, 0, Qt::AlignLeft);
    stack_->addStretch(1);

    // Has to come after the boxes exist, as it writes to allButton_ and looks up the others in
    // typeButtons_.
    syncCheckboxStates();
}

MonitorFilterPopoverController::~MonitorFilterPopoverController() = default;

void MonitorFilterPopoverController::syncCheckboxStates() {
    auto control = control_.lock();
    if (!control) return;
    const std::uint32_t mask = control->filterMaskRaw();
    allButton_->setChecked(mask == kEveryKind);
    for (const auto& entry : messagelist::filterEntries()) {
        const auto it = typeButtons_.find(entry.mask);
        if (it != typeButtons_.end()) it->second->setChecked(messagelist::entryIsOn(mask, entry.mask));
    }
}

void MonitorFilterPopoverController::toggleAllTypes(bool on) {
    if (auto control = control_.lock()) control->applyFilterMask(on ? kEveryKind : 0);
    syncCheckboxStates();
}

// Changes just this entry's bits and starts from the mask read now, so changes made elsewhere
// since the last sync are kept. With 0b0111 and entry 0b0010, switching off leaves 0b0101.
void MonitorFilterPopoverController::toggleType(std::uint32_t mask, bool on) {
    auto control = control_.lock();
    if (!control) return;
    const std::uint32_t current = control->filterMaskRaw();
    control->applyFilterMask(on ? (current | mask) : (current & ~mask));
    syncCheckboxStates();
}

// Leaves the closing to whoever set the handler; with none set, the button has no effect.
void MonitorFilterPopoverController::closePopover() {
    if (closeHandler) closeHandler();
}

}  // namespace qv
