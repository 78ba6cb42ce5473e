// TemplatePickerView: the "New Studio" sheet. It offers the built-in studio
// templates grouped by category, with a search field, and reports the
// choice once through `onSelect` (none for "Start Empty") before it
// dismisses itself; its close button only dismisses. The presenter builds
// the studio from the template it receives.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/window/TemplatePickerRules.h"
#include "platform/ui/core/Binding.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace qv::ui {
class Sheet;
}

namespace qv::window {

class TemplatePickerView : public QWidget {
    Q_OBJECT
public:
    using OnSelect = std::function<void(std::optional<PresetTemplate>)>;

    static constexpr int kWidth = 520;
    static constexpr int kHeight = 560;

    explicit TemplatePickerView(OnSelect onSelect, QWidget* parent = nullptr);
    ~TemplatePickerView() override;

    // How the picker ends its sheet. Without one it closes the dialog it
    // lives in (and nothing else).
    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

    // A sheet over `parentWindow`, bound to the presenter's flag, showing a
    // fresh picker per showing that dismisses the sheet itself.
    static std::unique_ptr<ui::Sheet> makeSheet(QWidget* parentWindow, ui::Binding<bool> isPresented,
                                                OnSelect onSelect);

    // Presentation state and parts, for the presenter's tests.
    const std::string& searchText() const { return searchText_; }
    void setSearchText(const std::string& text);
    const std::optional<std::string>& hoveredID() const { return hoveredID_; }
    void setHoveredID(std::optional<std::string> id);
    const TemplateGroups& groups() const { return groups_; }
    const TemplateGroups& shownGroups() const { return shown_; }
    QLineEdit* searchField() const { return searchField_; }

    void select(const PresetTemplate& preset);
    void startEmpty();
    // The close button: dismisses, reports nothing.
    void closeSheet();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildList();
    void dismiss();

    OnSelect onSelect_;
    std::function<void()> dismiss_;
    TemplateGroups groups_;
    TemplateGroups shown_;
    std::optional<std::string> hoveredID_;
    std::string searchText_;
    QLineEdit* searchField_ = nullptr;
    QWidget* clearButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace qv::window
