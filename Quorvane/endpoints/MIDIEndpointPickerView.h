// MIDIEndpointPickerView: the content of the endpoint button's popover: a
// titled, scrolling list of the endpoints of one direction (devices and
// apps, the application's own virtual ports, IAC buses) and a Disconnect
// row. It changes no model itself except adding a virtual port: every choice
// goes to the owner's closures. It rebuilds from the managers' lists in one
// coalesced refresh when they change; its view state lives as long as it does.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/endpoints/MIDIEndpointPickerLists.h"
#include "platform/base/Observable.h"

class QScrollArea;
class QVBoxLayout;

namespace qv {

class MIDIManager;
class VirtualPortManager;

namespace endpoints {
class CountBadge;
class PickerSection;
}  // namespace endpoints

class MIDIEndpointPickerView : public QWidget {
public:
    using Mode = MIDIEndpointPickerMode;
    using Select = std::function<void(std::int32_t uniqueID)>;
    using Rename = std::function<void(std::int32_t uniqueID, const std::string& name)>;

    // Only the closures of the mode's direction are ever called; an absent one is not called.
    struct Closures {
        Select onSelectSource;
        Select onSelectVirtualInput;
        Select onSelectDestination;
        Select onSelectVirtualOutput;
        std::function<void()> onSelectNone;
        Select onRemoveVirtualInput;
        Select onRemoveVirtualOutput;
        Rename onRenameVirtualInput;
        Rename onRenameVirtualOutput;
    };

    struct Config {
        Mode mode = Mode::input;
        std::shared_ptr<MIDIManager> midiManager;
        std::shared_ptr<VirtualPortManager> virtualPortManager;
        MIDIEndpointSelection selection;
        Closures closures;
    };

    explicit MIDIEndpointPickerView(Config config, QWidget* parent = nullptr);
    ~MIDIEndpointPickerView() override;

    // Re-reads the lists now (changes of the lists queue one on their own).
    void refresh();

    Mode mode() const { return config_.mode; }
    const std::vector<EndpointItem>& deviceItems() const { return deviceItems_; }
    const std::vector<EndpointItem>& iacItems() const { return iacItems_; }
    std::size_t ownVirtualPortCount() const;
    bool showsEmptyState() const;

    // The view state.
    const std::optional<std::string>& hoveredItem() const { return hoveredItem_; }
    const std::optional<std::string>& confirmingDeleteID() const { return confirmingDeleteID_; }
    const std::optional<std::string>& editingItemID() const { return editingItemID_; }
    const std::string& editingName() const { return editingName_; }

    // Rows and buttons by their identities ("src-7", "vi-<id>", "vi-<id>-rename",
    // "disconnect", ...), and the add button, for tests and grabs.
    QWidget* findItem(const std::string& identity) const;
    QWidget* addButton() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class VirtualRow;
    friend class VirtualRow;

    void scheduleRefresh();
    void watchPorts();
    void setHovered(const std::string& identity, bool entered);
    void refreshVirtualRows();
    void fitHeight();

    // Row operations of the virtual ports.
    void selectVirtual(std::int32_t uniqueID);
    void beginRename(const std::string& key, const std::string& name);
    void commitRename(std::int32_t uniqueID);
    void cancelRename();
    void askRemove(const std::string& key);
    void cancelRemove();
    void confirmRemove(std::int32_t uniqueID);
    void addPort();
    bool canRename() const;
    bool canRemove() const;

    Config config_;
    std::vector<EndpointItem> deviceItems_, iacItems_;
    std::optional<std::string> hoveredItem_;
    std::optional<std::string> confirmingDeleteID_;
    std::optional<std::string> editingItemID_;
    std::string editingName_;

    QScrollArea* scroll_ = nullptr;
    QWidget* listContent_ = nullptr;
    QWidget* titleRow_ = nullptr;
    QWidget* bottom_ = nullptr;
    std::unique_ptr<endpoints::PickerSection> devices_, virtuals_, iacs_;
    QWidget* emptyState_ = nullptr;
    QWidget* disconnect_ = nullptr;
    QWidget* add_ = nullptr;
    std::vector<Subscription> listSubscriptions_;
    std::vector<Subscription> nameSubscriptions_;
    bool refreshQueued_ = false;
};

}  // namespace qv
