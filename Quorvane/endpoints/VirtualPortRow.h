// VirtualPortRow: one of the application's own virtual ports in the sources
// popover, by name, with renaming in place and removal after a confirmation
// in the row. It changes nothing itself: the new name and the removal go to
// the popover's two handlers, and the row sends the matching usage events.
// Which port is being renamed is the popover's shared editingPortID, so
// beginning a rename in one row ends it in any other.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/base/UUID.h"
#include "platform/ui/core/Binding.h"

namespace qv {

namespace endpoints {
class ElidedText;
class NameField;
class SymbolButton;
class TextButton;
}  // namespace endpoints

class VirtualPortRow : public QWidget {
public:
    using EditingPortID = ui::Binding<std::optional<UUID>>;

    // Any port type identified by a UUID `id()`; its `name()` is shown when it has one.
    template <typename Port>
    VirtualPortRow(std::shared_ptr<Port> port, EditingPortID editingPortID,
                   std::function<void(const std::shared_ptr<Port>&)> onRemove,
                   std::function<void(const std::shared_ptr<Port>&, const std::string&)> onRename,
                   QWidget* parent = nullptr)
        : VirtualPortRow(port->id(), nameOf(port), removeOf(port, std::move(onRemove)),
                         renameOf(port, std::move(onRename)), std::move(editingPortID), parent) {}
    ~VirtualPortRow() override;

    // Re-reads the port's name and the shared editingPortID.
    void refresh();

    const UUID& portID() const { return portID_; }
    std::string portName() const { return name_ ? name_() : std::string(); }
    bool isEditing() const;
    bool confirmingDelete() const { return confirmingDelete_; }
    const std::string& editingName() const { return editingName_; }
    bool renameHovered() const;
    bool deleteHovered() const;

    void beginRename();
    void commitRename();
    void cancelRename();
    void askToRemove();
    void cancelRemove();
    void confirmRemove();

private:
    VirtualPortRow(UUID portID, std::function<std::string()> name, std::function<void()> remove,
                   std::function<void(const std::string&)> rename, EditingPortID editingPortID, QWidget* parent);

    template <typename Port>
    static std::function<std::string()> nameOf(const std::shared_ptr<Port>& port) {
        if constexpr (requires(const Port& p) { std::string(p.name()); })
            return [port] { return std::string(port->name()); };
        else
            return nullptr;
    }
    template <typename Port>
    static std::function<void()> removeOf(const std::shared_ptr<Port>& port,
                                          std::function<void(const std::shared_ptr<Port>&)> onRemove) {
        return [port, onRemove = std::move(onRemove)] {
            if (onRemove) onRemove(port);
        };
    }
    template <typename Port>
    static std::function<void(const std::string&)> renameOf(
        const std::shared_ptr<Port>& port, std::function<void(const std::shared_ptr<Port>&, const std::string&)> f) {
        return [port, f = std::move(f)](const std::string& name) {
            if (f) f(port, name);
        };
    }

    const UUID portID_;
    std::function<std::string()> name_;
    std::function<void()> remove_;
    std::function<void(const std::string&)> rename_;
    EditingPortID editingPortID_;
    std::string editingName_;
    bool confirmingDelete_ = false;
    bool wasEditing_ = false;

    QWidget *normal_ = nullptr, *editor_ = nullptr, *confirm_ = nullptr;
    endpoints::ElidedText* name_label_ = nullptr;
    endpoints::ElidedText* prompt_ = nullptr;
    endpoints::SymbolButton *rename_button_ = nullptr, *remove_button_ = nullptr;
    endpoints::SymbolButton *save_ = nullptr, *cancel_ = nullptr;
    endpoints::NameField* field_ = nullptr;
    endpoints::TextButton *no_ = nullptr, *yes_ = nullptr;
};

}  // namespace qv
