// ModularEmptyState: the hint over a studio canvas without nodes: how to
// start, and one button that opens the template catalogue. It keeps no
// state; the studio layout decides when it shows and supplies the action.
// Only its content takes part in input: around it the canvas below gets the
// pointer, and a palette drop onto the hint itself goes to that canvas.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;

namespace qv {

class AbstractChainArtwork;
class EmptyStateButton;

class ModularEmptyState : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kText = "Drag a module from the palette to start, or load a template.";
    static constexpr int kSpacing = 28;
    static constexpr int kArtworkWidth = 338;
    static constexpr int kArtworkHeight = 169;

    explicit ModularEmptyState(std::function<void()> onBrowseTemplates, QWidget* parent = nullptr);
    QAbstractButton* browseButton() const;
    AbstractChainArtwork* artwork() const { return artwork_; }
    QLabel* textLabel() const { return text_; }
    QSize sizeHint() const override;
    // A palette drop at a point of the hint: handed to the active canvas beneath.
    bool performPaletteDrop(const std::optional<std::string>& payload, QPoint at);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void layoutContent();

    std::function<void()> onBrowseTemplates_;
    AbstractChainArtwork* artwork_;
    QLabel* text_;
    EmptyStateButton* browse_;
};

}  // namespace qv
