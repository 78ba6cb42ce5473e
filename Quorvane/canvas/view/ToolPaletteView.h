// ToolPaletteView: the studio sidebar's list of tool kinds in titled
// sections, one PaletteItemRow per tool. A row shows the tool's icon and
// name; a double-click asks the palette's owner to add the tool, and a drag
// of at least 4 points carries the tool's raw id to the canvas under the
// palette's pasteboard type.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <vector>

#include "Quorvane/engine/ToolType.h"

class QVBoxLayout;

namespace qv {

class PaletteItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDragThreshold = 4;
    PaletteItemRow(ToolType type, std::function<void()> onDoubleTap, QWidget* parent = nullptr);
    ToolType type() const { return type_; }
    QSize sizeHint() const override { return {180, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const ToolType type_;
    std::function<void()> onDoubleTap_;
    QPointF pressAt_;
    bool pressed_ = false;
    bool hovered_ = false;
};

class ToolPaletteView : public QScrollArea {
    Q_OBJECT
public:
    using DoubleTap = std::function<void(ToolType)>;
    ToolPaletteView(std::vector<PaletteSection> sections, DoubleTap onDoubleTap, QWidget* parent = nullptr);

    // Shows new sections (rows are rebuilt only when the sections differ).
    void setSections(std::vector<PaletteSection> sections);
    const std::vector<PaletteSection>& sections() const { return sections_; }
    std::vector<std::string> sectionTitles() const;
    std::vector<PaletteItemRow*> rows() const;

private:
    void build();
    std::vector<PaletteSection> sections_;
    DoubleTap onDoubleTap_;
    QWidget* content_ = nullptr;
};

}  // namespace qv
