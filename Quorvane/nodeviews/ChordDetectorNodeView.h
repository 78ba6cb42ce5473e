// ChordDetectorNodeView: the body of a chord-detector node. It draws the
// detector's live state (a wheel of the twelve pitch classes, the chord's
// name in its centre, the held notes, pitch classes and recent chords) and
// takes no input. The canvas creates one per node, calls updateFromProcessor
// on its display passes (a redraw follows only a change) and builds its
// accessibility elements from accessibilityTextItems. Main thread only.
#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/nodeviews/ChordDetectorDrawing.h"

namespace qv {

class CanvasNode;

class ChordDetectorNodeView : public QWidget {
    Q_OBJECT
public:
    using Layout = chorddetector::Layout;

    explicit ChordDetectorNodeView(QWidget* parent = nullptr);
    ~ChordDetectorNodeView() override;

    static Layout computeLayout(ui::Rect bounds) { return chorddetector::computeLayout(bounds); }
    static std::array<std::string, 4> accessibilityIdentifiers(const UUID& nodeID) {
        return chorddetector::accessibilityIdentifiers(nodeID);
    }
    static std::string accessibilityValue(ChordDetectorAccessibilityTextKind kind, const ChordDetectorUIState& state) {
        return chorddetector::accessibilityValue(kind, state);
    }

    // Copies the node's chord-detector state (nothing for another processor
    // class) and asks for a redraw when it differs from the shown one.
    // Returns whether it did.
    bool updateFromProcessor(const CanvasNode& node);
    // Shows a state directly (what updateFromProcessor does after the copy).
    bool showState(const ChordDetectorUIState& state);
    const ChordDetectorUIState& state() const { return *state_; }

    // Chord, notes, pitch classes, history; the frames are the current ones.
    std::vector<ChordDetectorAccessibilityTextItem> accessibilityTextItems(const UUID& nodeID);

    ui::Rect chordTextFrame() const { return chordTextFrame_; }
    ui::Rect notesTextFrame() const { return notesTextFrame_; }
    ui::Rect pitchTextFrame() const { return pitchTextFrame_; }
    ui::Rect historyTextFrame() const { return historyTextFrame_; }

    // Draws what paintEvent draws, into any painter (tests record it).
    void drawContent(ui::Painter& painter);
    // How often the view asked for a redraw since it was made.
    int redrawRequestCount() const { return redrawRequests_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::Rect bounds() const;
    void storeFrames(const Layout& layout);

    std::unique_ptr<ChordDetectorUIState> state_;
    ui::Rect chordTextFrame_;
    ui::Rect notesTextFrame_;
    ui::Rect pitchTextFrame_;
    ui::Rect historyTextFrame_;
    int redrawRequests_ = 0;
};

}  // namespace qv
