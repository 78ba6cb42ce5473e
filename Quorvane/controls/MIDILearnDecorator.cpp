/*
 * Draws the learn dot and ring of one port, and turns clicks and menu actions into calls on the
 * learn coordinator and the binding store. The choice of what to show is made in setHovered, which
 * reads both again, so the same call serves as the refresh after a change. Objects come from make,
 * which adds the registration that the destructor takes back and gives the shared ownership that
 * the menu's weak references need. Learning ends in a callback that writes to the store without
 * the decorator.
 */
#include "Quorvane/controls/MIDILearnDecorator.h"

#include <string>
#include <utility>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/midi/MIDILearnCoordinator.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/ui/AnimatedShapeLayer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

namespace {

// Looks the port up afresh on each call and returns a copy, so a caller can edit the result and
// must store it again for the change to count.
std::optional<MIDILearnBinding> bindingOf(const MIDILearnDescriptor& d) {
    const auto bindings = midiLearnBindingsForNode(d.nodeID);
    const auto it = bindings->find(d.portID);
    if (it == bindings->end()) return std::nullopt;
    return it->second;
}

// Both circles are centred on (7, 7), the middle of a box of kSize 14: 2 + 10 / 2 for the ring and
// 4.5 + 5 / 2 for the dot. The numbers are fixed, so they have to change together with kSize.
void setLayerPaths(ui::ShapeLayer& ring, ui::ShapeLayer& dot) {
    ring.setPath(ui::Path::ellipse({{2, 2}, {10, 10}}));
    dot.setPath(ui::Path::ellipse({{4.5, 4.5}, {5, 5}}));
}

}  // namespace

std::shared_ptr<MIDILearnDecorator> MIDILearnDecorator::make(MIDILearnDescriptor descriptor) {
    // The constructor is private, so std::make_shared could not call it.
    auto decorator = std::shared_ptr<MIDILearnDecorator>(new MIDILearnDecorator(std::move(descriptor)));
    // The registry gets a copy, and the token lets the destructor remove exactly this entry even
    // if a rebuilt row has registered the same port since.
    decorator->registration_ = MIDILearnBindingRegistry::shared().add(decorator->descriptor_);
    return decorator;
}

void MIDILearnDecorator::install(std::shared_ptr<MIDILearnDecorator>& decorator, std::optional<std::string>& portID,
                                 std::optional<MIDILearnDescriptor> descriptor, ui::Layer& row, ui::Rect anchor) {
    // The old decorator is let go first, so that if this was its last owner its dot has left the
    // row before a new one is added.
    decorator.reset();
    portID.reset();
    if (!descriptor) return;
    // Has to be copied before the next line moves the descriptor away.
    portID = descriptor->portID;
    decorator = make(std::move(*descriptor));
    row.addSublayer(decorator->containerLayer());
    decorator->layout(anchor);
}

MIDILearnDecorator::MIDILearnDecorator(MIDILearnDescriptor descriptor)
    : descriptor_(std::move(descriptor)),
      container_(ui::Layer::make()),
      ring_(ui::AnimatedShapeLayer::make()),
      dot_(ui::ShapeLayer::make()) {
    container_->setName("midiLearnDot");
    const ui::Rect bounds{{0, 0}, {kSize, kSize}};
    container_->setFrame(bounds);
    ring_->setFrame(bounds);
    ring_->setFillColor(ui::Color::clear());
    ring_->setStrokeColor(ui::Theme::systemYellow().withAlpha(0.5));
    ring_->setLineWidth(1.5);
    // The ring takes its time from the node control scheduler, so replacing that scheduler also
    // controls the pulse.
    ring_->setClock([] { return nodeControlScheduler().now(); });
    dot_->setFrame(bounds);
    dot_->setFillColor(ui::Theme::systemYellow().withAlpha(0.7));
    setLayerPaths(*ring_, *dot_);
    container_->addSublayer(ring_);
    container_->addSublayer(dot_);
    // Starts hidden without looking at the store: a port that is already bound shows its dot only
    // after the first setHovered.
    container_->setHidden(true);
}

MIDILearnDecorator::~MIDILearnDecorator() {
    if (registration_) MIDILearnBindingRegistry::shared().remove(registration_);
    // The row's layer can outlive the decorator, so the dot is taken off it here.
    container_->removeFromSuperlayer();
}

void MIDILearnDecorator::layout(ui::Rect anchor) {
    anchorRect_ = anchor;
    // The 7 is half of kSize, which centres the dot on the anchor's right edge plus the offset.
    // With an edge at 60 and an offset of -2, x is 51.
    const double x = anchor.maxX() + midiLearnDotOffset(descriptor_.placement) - 7;
    double y = anchor.minY() + 2;
    // The negated test also turns a NaN into 0, which y <= 0 would let through.
    if (!(y > 0)) y = 0;
    container_->setFrame({{x, y}, {kSize, kSize}});
    const ui::Rect bounds = container_->bounds();
    ring_->setFrame(bounds);
    dot_->setFrame(bounds);
    setLayerPaths(*ring_, *dot_);
}

bool MIDILearnDecorator::isBound() const {
    return bindingOf(descriptor_).has_value();
}

bool MIDILearnDecorator::isLearningThisPort() const {
    auto& coordinator = MIDILearnCoordinator::shared();
    const auto& active = coordinator.activeLearnID().get();
    // The identifier has to match as well, so a session for another port does not light this dot.
    return coordinator.isLearning().get() && active && *active == descriptor_.learnIdentifier();
}

void MIDILearnDecorator::setHovered(bool hovered) {
    // Remembered so that handleDotClick can refresh the dot without knowing where the pointer is.
    hovered_ = hovered;
    const bool bound = isBound();
    const bool learning = isLearningThisPort();
    const bool hidden = !hovered && !bound && !learning;
    container_->setHidden(hidden);
    if (hidden) {
        stopPulse();
        return;
    }
    // Comes before the bound case, so a port that is bound and being learned again pulses too.
    if (learning) {
        dot_->setFillColor(ui::Theme::systemYellow());
        ring_->setHidden(false);
        startPulse();
        return;
    }
    dot_->setFillColor(bound ? ui::Theme::systemYellow() : ui::Theme::systemYellow().withAlpha(0.7));
    ring_->setHidden(true);
    stopPulse();
}

void MIDILearnDecorator::startPulse() {
    if (ring_->animation("pulseScale")) return;  // never stacked
    ui::Animation scale;
    scale.property = ui::Animation::Property::scale;
    scale.from = 1.0;
    scale.to = 1.35;
    scale.duration = kPulseDuration;
    scale.autoreverses = true;
    scale.repeatCount = ui::Animation::repeatForever;
    scale.timing = ui::Animation::Timing::easeInEaseOut;
    // Copying the finished scale animation gives both the same duration, reversal and timing, so
    // they stay in step; a full pulse takes 2 * 0.9 = 1.8.
    ui::Animation opacity = scale;
    opacity.property = ui::Animation::Property::opacity;
    opacity.from = 0.9;
    opacity.to = 0.25;
    ring_->addAnimation("pulseScale", scale);
    ring_->addAnimation("pulseOpacity", opacity);
}

void MIDILearnDecorator::stopPulse() {
    ring_->removeAnimation("pulseScale");
    ring_->removeAnimation("pulseOpacity");
}

// Builds the menu from the state at this moment, and the menu is not updated afterwards. Its
// handlers may therefore run when learning has ended or the binding has gone, and have to cope
// with that.
std::shared_ptr<ui::Menu> MIDILearnDecorator::makeMenu() {
    auto menu = std::make_shared<ui::Menu>();
    const std::weak_ptr<MIDILearnDecorator> weak = weak_from_this();
    // Each action does nothing once the decorator is gone.
    auto act = [weak](void (MIDILearnDecorator::*fn)()) {
        return [weak, fn] {
            if (auto self = weak.lock()) ((*self).*fn)();
        };
    };
    if (isLearningThisPort()) {
        menu->addAction("Stop Learning", act(&MIDILearnDecorator::stopLearning));
        return menu;
    }
    const auto binding = bindingOf(descriptor_);
    if (!binding) {
        menu->addAction("MIDI Learn " + descriptor_.displayName, act(&MIDILearnDecorator::startLearning));
        return menu;
    }
    const std::string cc = std::to_string(binding->ccNumber);
    ui::MenuItem info;
    info.title = descriptor_.displayName + ": CC " + cc;
    info.enabled = false;
    menu->add(std::move(info));
    menu->addAction("Unbind CC " + cc, act(&MIDILearnDecorator::unbind));
    // A continuous binding gets no mode entries, so this menu cannot switch it to another mode.
    if (binding->triggerMode != MIDILearnTriggerMode::continuous) {
        menu->addSeparator();
        auto modes = std::make_shared<ui::Menu>("Trigger Mode");
        for (auto [title, mode] : {std::pair{"Momentary", MIDILearnTriggerMode::momentary},
                                   std::pair{"Toggle", MIDILearnTriggerMode::toggle}}) {
            ui::MenuItem item;
            item.title = title;
            item.checked = binding->triggerMode == mode;
            item.handler = [weak, mode] {
                if (auto self = weak.lock()) self->setTriggerMode(mode);
            };
            modes->add(std::move(item));
        }
        menu->addSubmenu(std::move(modes));
    }
    return menu;
}

bool MIDILearnDecorator::handleDotClick() {
    if (isLearningThisPort()) {
        trackUsageEvent("midi_learn_cancelled");
        MIDILearnCoordinator::shared().cancelLearning();
    } else if (isBound()) {
        unbind();
    } else {
        startLearning();
    }
    // Each branch above changes what the dot should show, so it is refreshed at once with the last
    // known hover state.
    setHovered(hovered_);
    return true;
}

void MIDILearnDecorator::startLearning() {
    // The completion needs only the descriptor: the binding outlives the row.
    MIDILearnCoordinator::shared().startLearning(
        LearnType::ccNumber, descriptor_.learnIdentifier(), [descriptor = descriptor_](std::uint8_t cc) {
            // Read when the controller number arrives, not when learning starts, so a mode chosen
            // in between is kept. The range, in contrast, is taken from the descriptor each time.
            const auto existing = bindingOf(descriptor);
            MIDILearnBinding binding;
            binding.ccNumber = cc;
            binding.portID = descriptor.portID;
            binding.rangeLow = descriptor.range.lower;
            binding.rangeHigh = descriptor.range.upper;
            binding.triggerMode = existing ? existing->triggerMode : descriptor.defaultTriggerMode;
            setMIDILearnBinding(binding, descriptor.nodeID);
        });
}

void MIDILearnDecorator::stopLearning() {
    auto& coordinator = MIDILearnCoordinator::shared();
    // The menu may be older than the end of the session, so a cancel is recorded only if learning
    // is still on. handleDotClick has already checked this when it records its own.
    if (coordinator.isLearning().get()) trackUsageEvent("midi_learn_cancelled");
    coordinator.cancelLearning();
}

void MIDILearnDecorator::unbind() {
    removeMIDILearnBinding(descriptor_.nodeID, descriptor_.portID);
    // Runs after the removal, and is skipped when the descriptor brought no callback.
    if (descriptor_.clearLiveValue) descriptor_.clearLiveValue();
}

void MIDILearnDecorator::setTriggerMode(MIDILearnTriggerMode mode) {
    auto binding = bindingOf(descriptor_);
    // The binding may have gone while the menu was open; storing one here would bind the port
    // again.
    if (!binding) return;
    binding->triggerMode = mode;
    setMIDILearnBinding(*binding, descriptor_.nodeID);
}

}  // namespace qv
