// KSDashboardLayerView: the live state of one channel of one watched device,
// drawn by a fixed tree of plain and text layers over a LayerHost whose root
// has y pointing up, so every frame below is measured from the bottom edge.
// Three rows: twelve pitch-class chips; the CHORD and KEY chips with bend,
// modulation and sustain bars; pressure and aftertouch bars with five slots
// for the latest controllers.
//
// The view never listens to MIDI: its manager calls its render handler when
// something changed, and each call only sets properties of existing layers,
// inside one transaction. Layers are made only when the view is built or
// resized. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "QuorvaneCore/DashboardKey.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/TextLayer.h"

namespace qv {
class EndpointDashboardManager;
class EndpointChannelState;
}  // namespace qv

namespace qv::kestrul {

// A text layer that knows the backing scale it is rendered at.
class KSScaledTextLayer : public ui::TextLayer {
public:
    static std::shared_ptr<KSScaledTextLayer> make() {
        return std::shared_ptr<KSScaledTextLayer>(new KSScaledTextLayer());
    }
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale) { contentsScale_ = scale; }

private:
    KSScaledTextLayer() = default;
    double contentsScale_ = 1;
};

class KSDashboardLayerView : public ui::LayerHost {
    Q_OBJECT
public:
    struct NoteChip {
        std::shared_ptr<ui::Layer> bg;
        std::shared_ptr<KSScaledTextLayer> text;
        std::shared_ptr<ui::Layer> velBar;
    };
    struct Chip {
        std::shared_ptr<ui::Layer> bg;
        std::shared_ptr<KSScaledTextLayer> label;
        std::shared_ptr<KSScaledTextLayer> value;
    };
    struct Control {
        std::shared_ptr<KSScaledTextLayer> label;
        std::shared_ptr<KSScaledTextLayer> value;
        std::shared_ptr<ui::Layer> barTrack;
        std::shared_ptr<ui::Layer> barFill;
    };

    KSDashboardLayerView(std::shared_ptr<EndpointDashboardManager> manager, std::optional<DashboardKey> forceKey,
                         QWidget* parent = nullptr);
    ~KSDashboardLayerView() override;

    // The next render call uses it.
    void setForceKey(std::optional<DashboardKey> key) { forceKey_ = std::move(key); }
    const std::optional<DashboardKey>& forceKey() const { return forceKey_; }
    const std::shared_ptr<EndpointDashboardManager>& manager() const { return manager_; }

    // The render handler.
    void renderFrame();
    // Builds every layer anew, idle, for the current size.
    void rebuildLayers();
    void resetToIdle();

    int idleFrames() const { return idleFrames_; }
    // Render calls that changed layers (each in one transaction).
    int touchCount() const { return touchCount_; }
    const std::vector<NoteChip>& noteChips() const { return noteChips_; }
    const std::optional<Chip>& chordChip() const { return chordChip_; }
    const std::optional<Chip>& keyChip() const { return keyChip_; }
    const std::vector<Control>& row2Controls() const { return row2Controls_; }
    const std::vector<Control>& row3Controls() const { return row3Controls_; }
    const std::vector<Control>& ccSlotLayers() const { return ccSlotLayers_; }

    // The screen's device pixel ratio, 2.0 without a screen; read once.
    static double backingScaleFactor();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateNoteChips(const EndpointChannelState& state);
    void updateRow2(const EndpointChannelState& state);
    void updateRow3(const EndpointChannelState& state);
    Control makeControl(const std::string& caption, double x, double y);
    void idleChip(std::size_t i);

    std::shared_ptr<EndpointDashboardManager> manager_;
    std::optional<DashboardKey> forceKey_;
    int idleFrames_ = 0;
    const void* observerID_ = nullptr;
    std::vector<NoteChip> noteChips_;
    std::optional<Chip> chordChip_;
    std::optional<Chip> keyChip_;
    std::vector<Control> row2Controls_;
    std::vector<Control> row3Controls_;
    std::vector<Control> ccSlotLayers_;
    int touchCount_ = 0;
};

// Embeds a layer view in a section: making the view, and on later refreshes
// handing it the forced key only (the manager is never replaced, nothing is
// rebuilt).
struct KSDashboardLayerBridge {
    std::shared_ptr<EndpointDashboardManager> manager;
    std::optional<DashboardKey> forceKey;

    KSDashboardLayerView* makeView(QWidget* parent) const;
    void updateView(KSDashboardLayerView& view) const { view.setForceKey(forceKey); }
};

}  // namespace qv::kestrul
