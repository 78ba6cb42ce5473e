// The rows the channel route editor and the note map editor share: a route
// row with a remove button, a divider, a hint shown in place of an empty
// list, and an add row with two pop-up fields and an "Add" button. The two
// editors give them their texts, menus and edits. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class Menu;
class TextLayer;
}  // namespace qv::ui

namespace qv {

// One stored route; a click on or within 4 points of the "×" removes it.
class RouteRemapRow : public NodeControl {
public:
    static constexpr double kHeight = 22;
    static constexpr double kRemoveSlop = 4;

    RouteRemapRow(std::string text, std::function<void()> onRemove);
    ~RouteRemapRow() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;

    const std::shared_ptr<ui::TextLayer>& textLayer() const { return textLayer_; }
    const std::shared_ptr<ui::Layer>& removeBgLayer() const { return removeBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& removeIconLayer() const { return removeIconLayer_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::TextLayer> textLayer_;
    std::shared_ptr<ui::Layer> removeBgLayer_;
    std::shared_ptr<ui::TextLayer> removeIconLayer_;
    std::function<void()> onRemove_;
};

class RouteDividerRow : public NodeControl {
public:
    static constexpr double kHeight = 14;

    RouteDividerRow();
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    const std::shared_ptr<ui::Layer>& lineLayer() const { return lineLayer_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> lineLayer_;
};

// The text of an empty list; with an identifier it is exposed to accessibility.
class RouteHintRow : public NodeControl {
public:
    static constexpr double kHeight = 22;

    RouteHintRow(std::string text, std::optional<std::string> accessibilityIdentifier);
    ~RouteHintRow() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;

    const std::string& text() const { return text_; }
    const std::shared_ptr<ui::TextLayer>& textLayer() const { return textLayer_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::TextLayer> textLayer_;
    std::string text_;
    std::optional<std::string> accessibilityIdentifier_;
};

// Two pop-up fields, an arrow and "Add". What the fields show, their menus
// and the add belong to the editor.
class RouteAddRow : public NodeControl {
public:
    static constexpr double kHeight = 32;

    RouteAddRow();
    ~RouteAddRow() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;

    const std::shared_ptr<ui::Layer>& fromBgLayer() const { return fromBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& fromTextLayer() const { return fromTextLayer_; }
    const std::shared_ptr<ui::TextLayer>& arrowLayer() const { return arrowLayer_; }
    const std::shared_ptr<ui::Layer>& toBgLayer() const { return toBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& toTextLayer() const { return toTextLayer_; }
    const std::shared_ptr<ui::Layer>& addBgLayer() const { return addBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& addTextLayer() const { return addTextLayer_; }

protected:
    enum class Field { from, to };
    virtual void showMenu(Field field) = 0;
    virtual void add() = 0;

    // Pops `menu` up at the field's lower left corner through the hosting
    // view's presenter and waits for it. Afterwards `picked` (set by the
    // items' handlers) is applied only when this row still exists: a rebuild
    // while the menu was open may have dropped it. No hosting view: no menu.
    void popUpMenu(Field field, const std::shared_ptr<ui::Menu>& menu,
                   const std::shared_ptr<std::optional<int>>& picked, const std::function<void(int)>& apply);

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> fromBgLayer_;
    std::shared_ptr<ui::Layer> toBgLayer_;
    std::shared_ptr<ui::Layer> addBgLayer_;
    std::shared_ptr<ui::TextLayer> fromTextLayer_;
    std::shared_ptr<ui::TextLayer> toTextLayer_;
    std::shared_ptr<ui::TextLayer> addTextLayer_;
    std::shared_ptr<ui::TextLayer> arrowLayer_;
    std::shared_ptr<int> lifetime_;  // expires with the row
};

// " → " between a route's two ends.
inline constexpr const char* kRouteArrowSeparator = " \u2192 ";

}  // namespace qv
