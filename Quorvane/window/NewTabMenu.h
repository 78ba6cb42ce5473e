// NewTabMenu: the menu of the tab strip's new-tab button: a new studio tab, a
// new activity tab and, under a divider, importing a studio from a patch
// file. One row is highlighted at a time, the one under the pointer.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class NewTabMenu : public QWidget {
public:
    static constexpr int kWidth = 200;

    struct Row {
        const char* key;
        const char* symbol;
        const char* title;
        const char* subtitle;
        const char* identifier;
    };
    static const std::vector<Row>& rows();

    NewTabMenu(std::function<void()> onActivity, std::function<void()> onModular, std::function<void()> onImportPatch,
               QWidget* parent = nullptr);

    const std::optional<std::string>& hoveredItem() const { return hoveredItem_; }
    void setHoveredItem(std::optional<std::string> key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onActivity_;
    std::function<void()> onModular_;
    std::function<void()> onImportPatch_;
    std::optional<std::string> hoveredItem_;
};

}  // namespace qv
