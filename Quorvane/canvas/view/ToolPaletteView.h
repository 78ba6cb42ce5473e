// ToolPaletteView: the studio sidebar's list of tool kinds in titled
// sections, one PaletteItemRow per tool. A row shows the tool's icon and
// name; a double-click asks the palette's owner to add the tool, and a drag
// of at least 4 points carries the tool's raw id to the canvas under the
// palette's pasteboard type. From the keyboard the palette is one stop: the
// arrows (Home, End) move among its rows and Return or Space adds the tool.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <vector>

#include "Quorvane/engine/ToolType.h"

class QDrag;
class QPixmap;
class QVBoxLayout;

namespace qv {

class PaletteItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDragThreshold = 4.0;
    static constexpr int kDragImageHeight = 22;
    // A drag offers only the copy operation.
    static constexpr Qt::DropActions kDragOperations = Qt::CopyAction;
    static constexpr const char* kToolTip = "Double-click or drag onto canvas";

    PaletteItemRow(ToolType type, std::function<void()> onDoubleTap, QWidget* parent = nullptr);
    ToolType type() const { return type_; }
    QSize sizeHint() const override { return {180, 26}; }
    bool hasBegunDrag() const { return hasBegunDrag_; }

    // The drag's picture: the name on a rounded plate, 22 high, 20 wider than the name.
    static QPixmap dragImage(const std::string& displayName);
    // Runs a drag the row started (by default QDrag::exec); tests look at it instead.
    using DragRunner = std::function<void(QDrag&, Qt::DropActions offered)>;
    static void setDragRunnerForTesting(DragRunner runner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void beginDrag(QPointF at);

    const ToolType type_;
    std::function<void()> onDoubleTap_;
    QPointF mouseDownPoint_;
    bool pressed_ = false;
    bool hasBegunDrag_ = false;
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
    // The row Tab reaches: the one the keyboard was last on.
    PaletteItemRow* keyboardRow() const;
    // Moves the keyboard to the row `by` rows from `from` (clamped), or to the first or last.
    void moveKeyboard(PaletteItemRow* from, int by);
    void moveKeyboardToEnd(bool last);
    void keyboardReached(PaletteItemRow* row);

private:
    void build();
    void makeKeyboardRow(PaletteItemRow* row);
    std::vector<PaletteSection> sections_;
    DoubleTap onDoubleTap_;
    QWidget* content_ = nullptr;
};

}  // namespace qv
