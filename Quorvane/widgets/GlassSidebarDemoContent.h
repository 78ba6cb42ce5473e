// The two halves of the glass sidebar demo: the sidebar's favourites list
// (a highlight follows the clicked row) and the dark drop-zone area beside it,
// which shows the drop zone only and accepts nothing.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>
#include <vector>

namespace qv::widgets {

class GlassSidebarDemoContent : public QWidget {
    Q_OBJECT
public:
    GlassSidebarDemoContent(std::string selectedItem, std::vector<std::string> items, QWidget* parent = nullptr);

    const std::string& selectedItem() const { return selectedItem_; }
    const std::vector<std::string>& items() const { return items_; }
    // The row of an item (id "glassSidebar.item.<text>"); null for others.
    QAbstractButton* row(const std::string& item) const;

private:
    void select(const std::string& item);

    std::string selectedItem_;
    const std::vector<std::string> items_;
    std::vector<QAbstractButton*> rows_;
};

class GlassMainDemoContent : public QWidget {
    Q_OBJECT
public:
    explicit GlassMainDemoContent(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qv::widgets
