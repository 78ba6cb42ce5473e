// ModularSidebarContent: the studio tab's side panel: a header with the
// collapse chevron, the tool search and the tool palette. A double-clicked
// tool goes into the root model's current studio; the search field's focus
// is mirrored into the model's isTextFieldFocused.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "platform/ui/core/Binding.h"

class QAbstractButton;
class QLineEdit;

namespace qv {
class ActivityViewModel;
class Modular;
class ToolPaletteView;
}  // namespace qv

namespace qv::window {

class SidebarSymbolButton;

class ModularSidebarContent : public QWidget {
    Q_OBJECT
public:
    ModularSidebarContent(ActivityViewModel& viewModel, std::shared_ptr<Modular> modular, ui::Binding<bool> isCollapsed,
                          bool panelRight, QWidget* parent = nullptr);

    const std::string& toolSearchText() const { return searchText_; }
    bool searchFieldFocused() const { return focused_; }
    QAbstractButton* collapseButton() const;
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* clearSearchButton() const { return clearSearch_; }
    ToolPaletteView* palette() const { return palette_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void searchChanged(const QString& text);
    void setFocused(bool focused);

    ActivityViewModel& model_;
    std::shared_ptr<Modular> modular_;
    ui::Binding<bool> isCollapsed_;
    std::string searchText_;
    bool focused_ = false;
    SidebarSymbolButton* collapse_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    ToolPaletteView* palette_ = nullptr;
};

}  // namespace qv::window
