// MIDILearnDecorator: the MIDI-learn dot of one port of one node, its ring
// that pulses while the port is being learned, and its menu (learn, stop,
// unbind, trigger mode). Reads the binding store and the coordinator on
// demand and caches neither; owners call setHovered(false) after either
// announces a change. Shared-owned so menu items can hold it weakly.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Quorvane/controls/MIDILearnBindingRegistry.h"
#include "Quorvane/controls/MIDILearnDescriptor.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {
class AnimatedShapeLayer;
class Layer;
class Menu;
class ShapeLayer;
}  // namespace qv::ui

namespace qv {

class MIDILearnDecorator : public std::enable_shared_from_this<MIDILearnDecorator> {
public:
    static constexpr double kSize = 14;
    static constexpr double kPulseDuration = 0.9;

    // Registers the descriptor with the shared registry until released.
    static std::shared_ptr<MIDILearnDecorator> make(MIDILearnDescriptor descriptor);
    // A row's learn state replaced: without a descriptor none, else a new
    // decorator in `row` with its dot at `anchor`, and the port it learns.
    static void install(std::shared_ptr<MIDILearnDecorator>& decorator, std::optional<std::string>& portID,
                        std::optional<MIDILearnDescriptor> descriptor, ui::Layer& row, ui::Rect anchor);
    ~MIDILearnDecorator();
    MIDILearnDecorator(const MIDILearnDecorator&) = delete;
    MIDILearnDecorator& operator=(const MIDILearnDecorator&) = delete;

    const MIDILearnDescriptor& descriptor() const { return descriptor_; }
    const std::shared_ptr<ui::Layer>& containerLayer() const { return container_; }
    const std::shared_ptr<ui::AnimatedShapeLayer>& ringLayer() const { return ring_; }
    const std::shared_ptr<ui::ShapeLayer>& dotLayer() const { return dot_; }
    ui::Rect anchorRect() const { return anchorRect_; }
    bool isHovered() const { return hovered_; }

    // Places the dot at the right edge of `anchor` (owner's layer coordinates).
    void layout(ui::Rect anchor);
    void setHovered(bool hovered);
    std::shared_ptr<ui::Menu> makeMenu();
    // A click on the dot: stop learning this port, else unbind, else learn.
    bool handleDotClick();

    bool isBound() const;
    bool isLearningThisPort() const;

private:
    explicit MIDILearnDecorator(MIDILearnDescriptor descriptor);
    void startLearning();
    void stopLearning();
    void unbind();
    void setTriggerMode(MIDILearnTriggerMode mode);
    void startPulse();
    void stopPulse();

    MIDILearnDescriptor descriptor_;
    std::shared_ptr<ui::Layer> container_;
    std::shared_ptr<ui::AnimatedShapeLayer> ring_;
    std::shared_ptr<ui::ShapeLayer> dot_;
    ui::Rect anchorRect_{};
    bool hovered_ = false;
    MIDILearnBindingRegistry::Token registration_ = 0;
};

}  // namespace qv
