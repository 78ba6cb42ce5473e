// The message table's header: draws its own titles in capitals and takes no
// clicks, so it never sorts, selects, moves or resizes columns.
#pragma once

#include <QHeaderView>

#include <string>
#include <vector>

#include "platform/ui/Painter.h"

namespace qv::kestrul {

class KSNonClickableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    struct Column {
        std::string title;  // as the table names it; drawn in capitals
        double minX = 0;
    };

    explicit KSNonClickableHeaderView(QWidget* parent = nullptr);

    // The whole header: background, top line and the titles.
    static void drawHeader(ui::Painter& p, ui::Size bounds, const std::vector<Column>& columns);
    // The columns of the attached table, in its order (empty without one).
    std::vector<Column> columns() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

}  // namespace qv::kestrul
