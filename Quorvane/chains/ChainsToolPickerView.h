// ChainsToolPickerView: the content of the chain row's add-tool popover. A
// search row, a divider, and the tools a chain can hold as three-column tiles
// grouped by palette category. Choosing a tile only calls onSelect: the
// picker inserts, closes and changes nothing itself.
//
// Usage events: "chains_tool_picker_opened" each time it is shown, and
// "chains_tool_picker_searched" {queryLength} when Return is pressed in the
// search field.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/engine/ToolType.h"

class QScrollArea;
class QVBoxLayout;

namespace qv::ui {
class SearchField;
}

namespace qv {

class ChainsToolPickerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 380;

    explicit ChainsToolPickerView(std::function<void(ToolType)> onSelect, QWidget* parent = nullptr);
    ~ChainsToolPickerView() override;

    // The sections for a search text (see ChainsToolPickerSections.h).
    static std::vector<PaletteSection> visibleSections(std::string_view searchText);

    std::string searchText() const;
    std::optional<ToolType> hoveredType() const { return hoveredType_; }
    // The sections the tiles now show.
    const std::vector<PaletteSection>& shownSections() const { return shown_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildSections();
    void setHovered(ToolType type, bool hovered);

    std::function<void(ToolType)> onSelect_;
    std::optional<ToolType> hoveredType_;
    std::vector<PaletteSection> shown_;
    ui::SearchField* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    // Tiles leave hover as they are torn down; that must not reach the picker.
    bool tearingDown_ = false;
};

}  // namespace qv
