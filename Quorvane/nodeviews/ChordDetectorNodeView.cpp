// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"

#include "Quorvane/nodeviews/ChordDetectorNodeView.h"

#include <QPainter>

#include "Quorvane/canvas/CanvasNode.h"
#include "platform/ui/QtPainter.h"

namespace qv {

ChordDetectorNodeView::ChordDetectorNodeView(QWidget* parent)
    : QWidget(parent), state_(std::make_unique<ChordDetectorUIState>()) {
    // Clear background: the node's own layer shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // The canvas builds the accessibility elements from the text items.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName("chord-detector-node-view");
}

// Defaulted here and not in the header, which only forward-declares ChordDetectorUIState:
// unique_ptr needs the complete type to delete it.
ChordDetectorNodeView::~ChordDetectorNodeView() = default;

ui::Rect ChordDetectorNodeView::bounds() const {
    return {{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}};
}

void ChordDetectorNodeView::storeFrames(const Layout& layout) {
    chordTextFrame_ = layout.chordRect;
    notesTextFrame_ = layout.notesRect;
    pitchTextFrame_ = layout.pitchRect;
    historyTextFrame_ = layout.historyRect;
}

// The exact typeid match is what makes the static_cast valid. A node without a processor, or with
// one of another class, returns false and leaves the last shown state in place.
bool ChordDetectorNodeView::updateFromProcessor(const CanvasNode& node) {
    const auto& processor = node.processor();
    if (!processor) return false;
    // Only exactly the chord detector's class.
    if (typeid(*processor) != typeid(ChordDetectorProcessor)) return false;
    return showState(static_cast<const ChordDetectorProcessor&>(*processor).uiState());
}

// The comparison comes first, so a display pass with an unchanged state asks for no repaint. Qt
// may merge several update() calls into one paint, so redrawRequests_ counts requests and not
// paints.
bool ChordDetectorNodeView::showState(const ChordDetectorUIState& state) {
    if (state == *state_) return false;
    *state_ = state;
    ++redrawRequests_;
    update();
    return true;
}

std::vector<ChordDetectorAccessibilityTextItem> ChordDetectorNodeView::accessibilityTextItems(const UUID& nodeID) {
    // Worked out anew instead of relying on the stored frames: Qt holds back the resize event of a
    // hidden widget, so neither resizeEvent nor a paint need have run at the current size.
    const Layout layout = computeLayout(bounds());
    storeFrames(layout);
    const auto ids = accessibilityIdentifiers(nodeID);
    using Kind = ChordDetectorAccessibilityTextKind;
    const Kind kinds[4] = {Kind::chord, Kind::notes, Kind::pitchClasses, Kind::history};
    const ui::Rect frames[4] = {chordTextFrame_, notesTextFrame_, pitchTextFrame_, historyTextFrame_};
    std::vector<ChordDetectorAccessibilityTextItem> items;
    // kinds, ids and frames share one index, so all three must keep the order chord, notes, pitch
    // classes, history.
    for (int i = 0; i < 4; ++i) items.push_back({kinds[i], ids[i], frames[i], accessibilityValue(kinds[i], *state_)});
    return items;
}

void ChordDetectorNodeView::drawContent(ui::Painter& painter) {
    storeFrames(chorddetector::draw(painter, bounds(), *state_));
}

void ChordDetectorNodeView::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter painter(qp);
    drawContent(painter);
}

void ChordDetectorNodeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    storeFrames(computeLayout(bounds()));
}

}  // namespace qv
