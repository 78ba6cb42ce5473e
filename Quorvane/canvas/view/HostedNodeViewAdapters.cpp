// The application's hosted node views: the chord display and the audio-unit
// picker, wrapped for the canvas's special pass and accessibility tree.
// Processor headers before Qt's (its `emit` macro).
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"

#include "Quorvane/canvas/view/HostedNodeViewFactory.h"

#include <QPointer>

#include <typeinfo>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/nodeviews/AUv3HostNodeView.h"
#include "Quorvane/nodeviews/ChordDetectorNodeView.h"

namespace qv {

namespace {

// Holds the chord widget without deleting it. Qt deletes a child widget along with its parent, and
// the QPointer then turns null, so update and accessibilityTextItems test view_ first and widget()
// may return null.
class ChordDetectorSubview final : public SpecialNodeSubview {
public:
    explicit ChordDetectorSubview(QWidget* parent) : view_(new ChordDetectorNodeView(parent)) {}
    QWidget* widget() const override { return view_.data(); }
    void update(const CanvasNode& node, const std::shared_ptr<EngineThread>&) override {
        if (view_) (void)view_->updateFromProcessor(node);
    }
    std::vector<SpecialSubviewTextItem> accessibilityTextItems(const UUID& nodeID) override {
        std::vector<SpecialSubviewTextItem> out;
        if (!view_) return out;
        for (const auto& item : view_->accessibilityTextItems(nodeID))
            out.push_back({item.identifier, item.frame, item.value});
        return out;
    }
    std::optional<std::string> liveText(const CanvasNode& node, const std::string& identifier) override {
        const auto& processor = node.processor();
        // The exact type match makes the static_cast below valid, and it turns away classes
        // derived from ChordDetectorProcessor too. The null test must come first, since typeid
        // here dereferences the processor.
        if (!processor || typeid(*processor) != typeid(ChordDetectorProcessor)) return std::nullopt;
        // Read from the processor and not the widget, so the text can be had even once view_ is
        // null.
        const ChordDetectorUIState state = static_cast<const ChordDetectorProcessor&>(*processor).uiState();
        const auto ids = ChordDetectorNodeView::accessibilityIdentifiers(node.id());
        // Paired with ids by index, so both must keep the same order and ids may not outgrow this
        // array: a match at ids[2] gives the pitchClasses text.
        constexpr ChordDetectorAccessibilityTextKind kinds[] = {
            ChordDetectorAccessibilityTextKind::chord, ChordDetectorAccessibilityTextKind::notes,
            ChordDetectorAccessibilityTextKind::pitchClasses, ChordDetectorAccessibilityTextKind::history};
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == identifier) return ChordDetectorNodeView::accessibilityValue(kinds[i], state);
        return std::nullopt;
    }

private:
    QPointer<ChordDetectorNodeView> view_;
};

// The node and engine reach this view through update, not at construction. The text methods keep
// the base defaults, so this kind yields an empty item list and no live text.
class AUv3HostSubview final : public SpecialNodeSubview {
public:
    explicit AUv3HostSubview(QWidget* parent) : view_(new AUv3HostNodeView(nullptr, nullptr, parent)) {}
    QWidget* widget() const override { return view_.data(); }
    void update(const CanvasNode& node, const std::shared_ptr<EngineThread>& engine) override {
        if (view_) view_->configure(node, engine);
    }

private:
    QPointer<AUv3HostNodeView> view_;
};

class NodeViewsFactory final : public SpecialNodeViewFactory {
public:
    std::unique_ptr<SpecialNodeSubview> make(ToolType kind, QWidget* parent) override {
        // A new hosted kind needs its own branch here, or it gets null.
        if (kind == ToolType::chordDetector) return std::make_unique<ChordDetectorSubview>(parent);
        if (kind == ToolType::auv3Host) return std::make_unique<AUv3HostSubview>(parent);
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<SpecialNodeViewFactory> makeDefaultSpecialNodeViewFactory() {
    return std::make_shared<NodeViewsFactory>();
}

}  // namespace qv
