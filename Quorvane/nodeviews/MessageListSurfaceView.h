// MessageListSurfaceView: the message list's rows, the document of its
// scroll area. It draws only the rows that meet the dirty rectangle and
// reports a click as a row index, which may lie outside the rows.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "Quorvane/nodeviews/MessageListRowText.h"

namespace qv {

class MessageListSurfaceView : public QWidget {
    Q_OBJECT
public:
    explicit MessageListSurfaceView(QWidget* parent = nullptr);

    void setRows(std::vector<messagelistview::RowModel> rows) { rows_ = std::move(rows); }
    const std::vector<messagelistview::RowModel>& rows() const { return rows_; }
    void setSelectedMessage(const Message* selected) { selected_ = selected; }
    const Message* selectedMessage() const { return selected_; }
    // True when they differed.
    bool setColumnWidths(std::vector<double> widths);
    const std::vector<double>& columnWidths() const { return columnWidths_; }
    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    std::function<void(int)> onSelectRow;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<messagelistview::RowModel> rows_;
    const Message* selected_ = nullptr;
    std::vector<double> columnWidths_;
    double zoom_ = 1.0;
};

}  // namespace qv
