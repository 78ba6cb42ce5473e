// DashboardLayerView: the live state of one dashboard key (an endpoint and
// channel, or an MPE group) as one fixed-width row of layers over a LayerHost
// whose root has y growing upward: twelve note chips, the chord and key chips,
// five controller rows and eight CC slots, each row with a history chart drawn
// into its own kept bitmap.
//
// The view never reads MIDI: the manager's render timer calls its render pass,
// which restyles existing layers (a key's layers are built once) and stops
// drawing after 30 passes without live activity. Teardown (leaving the window,
// the bridge going away, destruction) runs once and leaves the view inert.
// Main thread only.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QuorvaneCore/DashboardKey.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/core/Color.h"

class QImage;

namespace qv {
class EndpointDashboardManager;
class EndpointChannelState;
}  // namespace qv

namespace qv::ui {
class ImageLayer;
class TextLayer;
}  // namespace qv::ui

namespace qv::monitor {

struct ChipLayers {
    std::shared_ptr<ui::Layer> container, background, border;
    std::shared_ptr<ui::TextLayer> text;
    std::shared_ptr<ui::Layer> velTrack, velBar, releaseGlow;
};

struct ControlRowLayers {
    std::shared_ptr<ui::Layer> container;
    std::shared_ptr<ui::TextLayer> label, valueText;
    std::shared_ptr<ui::Layer> barTrack, barFill;
    std::shared_ptr<ui::ImageLayer> chartLayer;
    ui::Color color;
    bool isBipolar = false;
    // The row's own chart bitmap, reused for every redraw; null when it could not be made.
    std::shared_ptr<QImage> chartCtx;
    // Its twin: the layer shows the one drawn last while the next redraw goes
    // into the other, so no redraw has to copy pixels the layer still holds.
    std::shared_ptr<QImage> chartSpare;
    // What the chart layer shows was drawn from a history with this key (0 =
    // nothing drawn): a pass whose history, colour and form are unchanged
    // keeps the image, since redrawing it would give the same pixels.
    std::uint64_t chartKey = 0;
};

struct RowLayers {
    std::shared_ptr<ui::Layer> container;
    std::array<ChipLayers, 12> chips;
    std::array<ControlRowLayers, 5> controls;
    std::array<ControlRowLayers, 8> ccSlots;
    std::shared_ptr<ui::Layer> controlDivider;
    std::shared_ptr<ui::Layer> chordChip;
    std::shared_ptr<ui::TextLayer> chordText;
    std::shared_ptr<ui::Layer> scaleChip;
    std::shared_ptr<ui::TextLayer> scaleText;
};

// The fixed colours, names and scale of the dashboard, computed once per process.
struct Palette {
    struct NoteColorSet {
        ui::Color activeBg, activeBorder, idleBorder, idleText, releaseText, color06, activeVelocityBar;
    };
    std::array<ui::Color, 12> noteColors;
    std::array<NoteColorSet, 12> noteSets;
    std::array<ui::Color, 8> ccSlotColors;
    std::array<ui::Color, 5> controllerColors;
    // The texts over them, each at its colour where it reads as drawn on the
    // Activity tab's surface (or a held chip's fill), lifted just enough where
    // it does not: the captions (the row colour at 0.7) and a held note's name.
    std::array<ui::Color, 8> ccSlotLabels;
    std::array<ui::Color, 5> controllerLabels;
    std::array<ui::Color, 12> heldNoteTexts;
    std::array<const char*, 12> noteNames;
    // The contents scale of text and chart layers: the main screen's, 2 without one.
    double contentsScale = 2;

    static const Palette& shared();
};

class DashboardLayerView : public ui::LayerHost {
    Q_OBJECT
public:
    static constexpr double rowWidth = 1076;
    static constexpr int idleFrameLimit = 30;

    DashboardLayerView(std::shared_ptr<EndpointDashboardManager> manager, std::optional<DashboardKey> forceKey,
                       QWidget* parent = nullptr);
    ~DashboardLayerView() override;

    // Stored only; the next render pass picks the new key up.
    void setForceKey(std::optional<DashboardKey> key) { forceKey_ = std::move(key); }
    const std::optional<DashboardKey>& forceKey() const { return forceKey_; }

    // The render observer's handler.
    void renderPass();
    // Runs once: leaves the manager's observers, drops the row, ignores later passes.
    void teardown();

    const std::shared_ptr<EndpointDashboardManager>& manager() const { return manager_; }
    const std::optional<RowLayers>& activeRow() const { return activeRow_; }
    const std::optional<DashboardKey>& lastActiveKey() const { return lastActiveKey_; }
    std::uint64_t lastChartGeneration() const { return lastChartGeneration_; }
    int idleFrames() const { return idleFrames_; }
    bool isInvalidated() const { return isInvalidated_; }
    // Passes that drew (updated chips and rows).
    int drawnPasses() const { return drawnPasses_; }
    // The chord and key chips for assistive technology: invisible texts over
    // them named "Chord: …" and "Key: …" as the chips read; hidden without a row.
    QWidget* chordReadout() const { return chordReadout_; }
    QWidget* keyReadout() const { return keyReadout_; }
    // The same over each note chip that names octaves ("Note: C 4", held or
    // fading); hidden while the chip shows its bare note name.
    QWidget* noteReadout(std::size_t pitchClass) const { return noteReadouts_.at(pitchClass); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void syncRow();
    void placeRow();
    void takeSurface();
    RowLayers buildRow(double height) const;
    void updateChips(EndpointChannelState& state, std::uint64_t now);
    void updateControls(EndpointChannelState& state, std::uint64_t now);
    bool animationPending(const EndpointChannelState& state, std::uint64_t now) const;
    void syncReadouts();

    std::shared_ptr<EndpointDashboardManager> manager_;
    std::optional<DashboardKey> forceKey_;
    std::optional<RowLayers> activeRow_;
    std::optional<DashboardKey> lastActiveKey_;
    std::uint64_t lastChartGeneration_ = 0;
    int idleFrames_ = 0;
    bool isInvalidated_ = false;
    int drawnPasses_ = 0;
    QWidget* chordReadout_;  // children of this view
    QWidget* keyReadout_;
    std::array<QWidget*, 12> noteReadouts_{};
    // The names the readouts were given last: chord, key, then the notes.
    std::array<std::string, 14> readoutNames_{};
};

// The embedding widget: makes the view with the manager and forced key, hands
// later forced keys to it without redrawing, and tears it down when it goes.
class DashboardLayerBridge : public QWidget {
    Q_OBJECT
public:
    DashboardLayerBridge(std::shared_ptr<EndpointDashboardManager> manager, std::optional<DashboardKey> forceKey,
                         QWidget* parent = nullptr);
    ~DashboardLayerBridge() override;

    void setForceKey(std::optional<DashboardKey> key);
    DashboardLayerView* view() const { return view_; }

private:
    DashboardLayerView* view_;
};

}  // namespace qv::monitor
