// NonClickableTableHeaderView: the message table's header. Each column's
// title is drawn by DarkHeaderCell; a press reaches the standard header only
// within 4 points of a column edge, so columns can be resized but a click on
// a title neither sorts, selects nor moves a column.
#pragma once

#include <QHeaderView>

namespace qv {

class NonClickableTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    static constexpr double kEdgeSlop = 4;

    explicit NonClickableTableHeaderView(QWidget* parent = nullptr);

    // Whether a press at x (viewport coordinates) goes to the standard header.
    bool passesPressAt(double x) const;

    void setModel(QAbstractItemModel* model) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

}  // namespace qv
