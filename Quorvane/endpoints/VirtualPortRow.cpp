/*
 * Shows one virtual port as a row with three faces, the name with its buttons, the rename field
 * and the removal prompt, of which refresh() shows one at a time. The row holds no port: it reads
 * the name and applies a rename or removal through the functions it was given. Which port is being
 * renamed lives in a binding shared with the owner, while a pending removal is the row's own
 * state. The handlers change that state and then call refresh(), except for a confirmed removal,
 * which leaves the row to its owner.
 */
#include "Quorvane/endpoints/VirtualPortRow.h"

#include <QBoxLayout>

#include "Quorvane/endpoints/EndpointViewParts.h"
#include "Quorvane/endpoints/EndpointViewSymbols.h"
#include "Quorvane/endpoints/MIDIEndpointPickerLists.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/ui/Theme.h"

namespace qv {

using endpoints::SymbolButton;

// The functions and the binding are kept and called for as long as the row lives, so whatever they
// refer to must outlive it.
VirtualPortRow::VirtualPortRow(UUID portID, std::function<std::string()> name, std::function<void()> remove,
                               std::function<void(const std::string&)> rename, EditingPortID editingPortID,
                               QWidget* parent)
    : QWidget(parent),
      portID_(portID),
      name_(std::move(name)),
      remove_(std::move(remove)),
      rename_(std::move(rename)),
      editingPortID_(std::move(editingPortID)) {
    ensureEndpointViewSymbols();
    setObjectName("virtual-port-row");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // All faces sit in the same vertical layout. Hidden widgets take no room there, so the row is
    // as high as the face that shows.
    const auto face = [&](int spacing) {
        auto* w = new QWidget(this);
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(10, 3, 10, 3);
        row->setSpacing(spacing);
        stack->addWidget(w);
        return std::pair{w, row};
    };

    auto [normal, n] = face(5);
    normal_ = normal;
    name_label_ = new endpoints::ElidedText({}, ui::Font::system(11), ui::Theme::label(), normal_);
    n->addWidget(name_label_, 1);
    const ui::Color blue = ui::Theme::systemBlue(), red = ui::Theme::systemRed(), green = ui::Theme::systemGreen();
    rename_button_ = new SymbolButton("pencil.circle.fill", 14, blue.withAlpha(0.45), blue, normal_);
    remove_button_ = new SymbolButton("xmark.circle.fill", 14, red.withAlpha(0.35), red, normal_);
    rename_button_->setToolTip("Rename");
    remove_button_->setToolTip("Remove");
    rename_button_->setObjectName("virtual-port-rename");
    remove_button_->setObjectName("virtual-port-remove");
    n->addWidget(rename_button_, 0, Qt::AlignVCenter);
    n->addWidget(remove_button_, 0, Qt::AlignVCenter);

    auto [editor, e] = face(5);
    editor_ = editor;
    field_ = new endpoints::NameField(ui::Font::system(11), editor_);
    field_->setTextMargins(5, 2, 5, 2);
    field_->setObjectName("virtual-port-name");
    e->addWidget(field_, 1);
    save_ = new SymbolButton("checkmark.circle.fill", 14, green.withAlpha(0.7), green, editor_);
    cancel_ = new SymbolButton("xmark.circle.fill", 14, ui::Color::white(0.3), ui::Theme::secondaryLabel(), editor_);
    save_->setToolTip("Save");
    cancel_->setToolTip("Cancel");
    save_->setObjectName("virtual-port-save");
    cancel_->setObjectName("virtual-port-cancel");
    e->addWidget(save_, 0, Qt::AlignVCenter);
    e->addWidget(cancel_, 0, Qt::AlignVCenter);

    auto [confirm, c] = face(6);
    confirm_ = confirm;
    prompt_ = new endpoints::ElidedText({}, ui::Font::system(10, ui::FontWeight::medium), ui::Theme::secondaryLabel(),
                                        confirm_);
    c->addWidget(prompt_, 1);
    no_ = new endpoints::TextButton("Cancel", ui::Font::system(10), ui::Theme::secondaryLabel(), confirm_);
    yes_ = new endpoints::TextButton("Remove", ui::Font::system(10, ui::FontWeight::semibold), red, confirm_);
    no_->setObjectName("virtual-port-confirm-cancel");
    yes_->setObjectName("virtual-port-confirm-remove");
    c->addWidget(no_, 0, Qt::AlignVCenter);
    c->addWidget(yes_, 0, Qt::AlignVCenter);

    connect(rename_button_, &QAbstractButton::clicked, this, [this] { beginRename(); });
    connect(remove_button_, &QAbstractButton::clicked, this, [this] { askToRemove(); });
    connect(save_, &QAbstractButton::clicked, this, [this] { commitRename(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { cancelRename(); });
    connect(no_, &QAbstractButton::clicked, this, [this] { cancelRemove(); });
    connect(yes_, &QAbstractButton::clicked, this, [this] { confirmRemove(); });
    // Fires for text set by code as well as for typing, so editingName_ always matches the field
    // after a change, and commitRename() can read it without asking the widget.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { editingName_ = text.toStdString(); });
    // The keyboard takes the same paths as the Save and Cancel buttons.
    field_->setOnSubmit([this] { commitRename(); });
    field_->setOnExit([this] { cancelRename(); });
    // Must come last, as it uses the widgets made above; it fills in the name and hides the faces
    // not in use.
    refresh();
}

VirtualPortRow::~VirtualPortRow() = default;

// Asks the binding each time instead of keeping a flag, so a rename begun in another row ends this
// one at its next refresh. No id means that no row is being edited.
bool VirtualPortRow::isEditing() const {
    const auto id = editingPortID_.get();
    return id && *id == portID_;
}

bool VirtualPortRow::renameHovered() const {
    return rename_button_->isShownHovered();
}
bool VirtualPortRow::deleteHovered() const {
    return remove_button_->isShownHovered();
}

void VirtualPortRow::refresh() {
    const std::string name = portName();
    // A pending removal wins over a rename: the editor stays hidden while the prompt shows, even
    // if the binding names this port.
    const bool editing = !confirmingDelete_ && isEditing();
    confirm_->setVisible(confirmingDelete_);
    editor_->setVisible(editing);
    normal_->setVisible(!confirmingDelete_ && !editing);
    name_label_->setText(name);
    prompt_->setText("Remove \"" + name + "\"?");
    // The field is loaded only when the editor opens. A refresh during typing finds wasEditing_
    // true and leaves the text and the cursor alone.
    if (editing && !wasEditing_) {
        field_->setText(QString::fromStdString(editingName_));
        field_->setFocus();
    }
    wasEditing_ = editing;
}

void VirtualPortRow::beginRename() {
    // Read before the binding is set, because a refresh loads the field from editingName_; it also
    // replaces text left over from a cancelled rename.
    editingName_ = portName();
    wasEditing_ = false;  // the field takes the name even when the binding already names this port
    editingPortID_.set(portID_);
    refresh();
}

// Saves the name as committedName() returns it: "  Drums  " becomes "Drums", while an emptied
// field gives no name and skips both the rename and its event. An unchanged name is applied and
// counted like a new one. The editor closes in every case.
void VirtualPortRow::commitRename() {
    if (const auto name = MIDIEndpointPickerLists::committedName(editingName_)) {
        rename_(*name);
        trackUsageEvent("virtual_port_renamed");
    }
    editingPortID_.set(std::nullopt);
    refresh();
}

// Leaves the typed text in editingName_, where it does no harm to the port: the next beginRename()
// overwrites it.
void VirtualPortRow::cancelRename() {
    editingPortID_.set(std::nullopt);
    refresh();
}

// Only switches to the prompt; the port stays until confirmRemove().
void VirtualPortRow::askToRemove() {
    confirmingDelete_ = true;
    refresh();
}

void VirtualPortRow::cancelRemove() {
    confirmingDelete_ = false;
    refresh();
}

// Uses no member after remove_() and does not refresh. confirmingDelete_ stays true, so the prompt
// remains until the owner takes the row away, which the popover does in its queued refresh.
void VirtualPortRow::confirmRemove() {
    remove_();
    trackUsageEvent("virtual_port_deleted");
}

}  // namespace qv
