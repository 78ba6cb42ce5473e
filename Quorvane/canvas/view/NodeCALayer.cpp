/*
 * Shows one canvas node as a tree of layers: a clipped card holds the header, live bar and
 * controls, while ports, selection outline and grip hang on the node layer itself. make() builds
 * the tree once and then runs update(), which places everything from the node's size and position
 * and ends in updateRuntime() for live values. Once controls are installed, update() also writes
 * to the node, raising or fitting its height to what they need. Hit tests on header buttons read
 * the frames that the last update() set, so they are only as current as that call.
 */
#include "Quorvane/canvas/view/NodeCALayer.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/view/CanvasSceneGeometry.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Font.h"
#include "platform/ui/core/Path.h"

namespace qv {

namespace {

constexpr double kButtonSize = 18;
constexpr double kButtonStep = 20;  // 18 wide and a 2-point gap
constexpr double kPortSize = 8;

// A symbol as the layer's contents; a name without a glyph leaves the layer as it was.
void setSymbol(ui::Layer& layer, std::string_view name, ui::Color tint) {
    const std::string key(name);
    if (!ui::Symbols::isAvailable(key)) return;
    layer.setSymbolContents(ui::Layer::SymbolContents{key, tint});
}

ui::Color categoryTint(ToolType type) {
    const RGBColor c = rgb(AppPalette::colorForCategory(category(type)));
    return ui::Color::rgb(c.red, c.green, c.blue, c.alpha);
}

// The radius of 4 is half of kPortSize, which makes the square layer a circle.
std::shared_ptr<ui::Layer> makePortDot(ui::Color color) {
    auto dot = ui::Layer::make();
    dot->setCornerRadius(4);
    dot->setBackgroundColor(color);
    return dot;
}

}  // namespace

// These kinds keep the height stored in the node and only grow when their controls need more. The
// other kinds have their height fitted to the controls in update().
bool NodeCALayer::isResizableKind(ToolType type) {
    switch (type) {
        case ToolType::messageList:
        case ToolType::notes:
        case ToolType::script:
        case ToolType::chordDetector:
        case ToolType::auv3Host:
        case ToolType::playheads:
            return true;
        default:
            return false;
    }
}

// A kind listed here gets the menu button, which moves help one step to the left and leaves the
// name less room.
bool NodeCALayer::isHeaderMenuKind(ToolType type) {
    switch (type) {
        case ToolType::midiOut:
        case ToolType::transpose:
        case ToolType::split:
        case ToolType::looper:
        case ToolType::playheads:
        case ToolType::noteSequencer:
        case ToolType::bounceArp:
        case ToolType::velocityModifier:
        case ToolType::clockDivider:
        case ToolType::controlSplit:
        case ToolType::toggle:
        case ToolType::ccMap:
        case ToolType::ccSequencer:
        case ToolType::lfo:
        case ToolType::timingClock:
        case ToolType::delay:
            return true;
        default:
            return false;
    }
}

bool NodeCALayer::isMonitorKind(ToolType type) {
    return rawValue(type) == "MessageList";
}

// Controls 30 and 20 high give kHeaderHeight + 4 + 50. Without controls the result is
// kMinimumHeight, not the bare header.
double NodeCALayer::neededHeight(const std::vector<std::shared_ptr<NodeControl>>& controls) {
    if (controls.empty()) return kMinimumHeight;
    double sum = 0;
    for (const auto& control : controls) sum += control->height();
    return kHeaderHeight + 4 + sum;
}

std::shared_ptr<NodeCALayer> NodeCALayer::make(const CanvasNode& node) {
    auto layer = std::shared_ptr<NodeCALayer>(new NodeCALayer(node));
    layer->setupLayers(node);
    // The cast holds only because update() writes to the node solely inside its controlHost_
    // branch, and no host exists yet. A write added outside that branch would change a node the
    // caller passed as const.
    CanvasNode& mutableNode = const_cast<CanvasNode&>(node);
    // The first layout only places things: with no host installed it writes nothing.
    layer->update(mutableNode, CanvasRuntimeStore::NodeState{});
    return layer;
}

// The three port layers made here are replaced by coloured dots in setupLayers(), before anything
// is added to the tree.
NodeCALayer::NodeCALayer(const CanvasNode& node)
    : backgroundLayer_(ui::Layer::make()),
      selectionBorderLayer_(ui::ShapeLayer::make()),
      headerLayer_(ui::Layer::make()),
      iconLayer_(ui::Layer::make()),
      nameLayer_(ui::TextLayer::make()),
      outputPortLayer_(ui::Layer::make()),
      inputPortLayer_(ui::Layer::make()),
      valueOutputPortLayer_(ui::Layer::make()),
      filterButtonLayer_(ui::Layer::make()),
      clearButtonLayer_(ui::Layer::make()),
      helpButtonLayer_(ui::Layer::make()),
      menuButtonLayer_(ui::Layer::make()),
      powerButtonLayer_(ui::Layer::make()),
      resizeHandleLayer_(ui::ShapeLayer::make()),
      liveValueBarLayer_(ui::Layer::make()),
      liveValueFillLayer_(ui::Layer::make()),
      nodeID_(node.id()),
      toolType_(node.toolType()),
      isResizable_(isResizableKind(node.toolType())),
      horizontalOnlyResize_(node.toolType() == ToolType::playheads) {}

NodeCALayer::~NodeCALayer() {
    if (controlHost_) controlHost_->removeAllControls();
}

void NodeCALayer::setupLayers(const CanvasNode& node) {
    setName("node");
    backgroundLayer_->setName("card");
    backgroundLayer_->setCornerRadius(8);
    backgroundLayer_->setBackgroundColor(ui::Theme::windowBackground());
    backgroundLayer_->setBorderColor(ui::Color::rgb(0.5, 0.5, 0.5, 0.3));
    backgroundLayer_->setBorderWidth(0.5);
    // Clips the card's children to the rounded corners. Ports lie outside the card's edges, so
    // they must be sublayers of the node and not of the card.
    backgroundLayer_->setMasksToBounds(true);

    selectionBorderLayer_->setName("selection");
    selectionBorderLayer_->setFillColor(ui::Color::clear());
    selectionBorderLayer_->setLineWidth(1);
    selectionBorderLayer_->setHidden(true);

    headerLayer_->setName("header");
    headerLayer_->setBackgroundColor(ui::Theme::label().withAlpha(0.04));

    iconLayer_->setName("icon");
    setSymbol(*iconLayer_, iconName(node.toolType()), categoryTint(node.toolType()));

    nameLayer_->setName("name");
    nameLayer_->setFont(ui::Font::system(13, ui::FontWeight::semibold));
    nameLayer_->setForegroundColor(ui::Theme::label());
    nameLayer_->setAlignment(ui::TextAlignment::left);
    nameLayer_->setTruncation(ui::Truncation::tail);
    nameLayer_->setString(node.name());

    filterButtonLayer_->setName("filter");
    setSymbol(*filterButtonLayer_, "line.3.horizontal.decrease.circle", ui::Theme::secondaryLabel());
    clearButtonLayer_->setName("clear");
    setSymbol(*clearButtonLayer_, "trash", ui::Theme::secondaryLabel());
    helpButtonLayer_->setName("help");
    setSymbol(*helpButtonLayer_, "questionmark.circle.fill", ui::Theme::systemYellow().withAlpha(0.85));
    menuButtonLayer_->setName("menu");
    setSymbol(*menuButtonLayer_, "line.3.horizontal", ui::Theme::systemBlue().withAlpha(0.9));
    powerButtonLayer_->setName("power");
    // Set before the call below, which picks its tint from isEnabled_. Later updates redraw the
    // symbol only when this cached value differs from the node's.
    isEnabled_ = node.isEnabled();
    renderPowerSymbol();

    outputPortLayer_ = makePortDot(ui::Theme::systemGreen());
    outputPortLayer_->setName("out");
    outputPortLayer_->setHidden(!node.hasOutput());
    inputPortLayer_ = makePortDot(ui::Theme::systemGreen());
    inputPortLayer_->setName("in");
    inputPortLayer_->setHidden(!node.hasInput());
    valueOutputPortLayer_ = makePortDot(ui::Theme::systemBlue());
    valueOutputPortLayer_->setName("value-out");
    valueOutputPortLayer_->setHidden(!node.hasValueOutput());

    liveValueBarLayer_->setName("live-bar");
    liveValueBarLayer_->setBackgroundColor(ui::Color::white(0.05));
    liveValueBarLayer_->setHidden(true);
    liveValueFillLayer_->setName("live-fill");
    liveValueFillLayer_->setBackgroundColor(ui::Theme::systemBlue().withAlpha(0.6));
    // As a child of the bar, the fill is hidden and shown along with it.
    liveValueBarLayer_->addSublayer(liveValueFillLayer_);

    resizeHandleLayer_->setName("grip");
    resizeHandleLayer_->setFillColor(ui::Color::clear());
    resizeHandleLayer_->setStrokeColor(ui::Theme::secondaryLabel().withAlpha(0.5));
    resizeHandleLayer_->setLineWidth(1.5);
    resizeHandleLayer_->setLineCap(ui::LineCap::round);
    resizeHandleLayer_->setHidden(!isResizable_);

    // Sublayers added later draw above earlier ones at equal z position, so the order of these
    // calls is the stacking order.
    addSublayer(backgroundLayer_);
    addSublayer(selectionBorderLayer_);
    addSublayer(outputPortLayer_);
    addSublayer(inputPortLayer_);
    addSublayer(valueOutputPortLayer_);
    // Runs before the grip is added, so the dots are simply appended and the grip then lands above
    // them.
    rebuildValueInputPorts(node);
    addSublayer(resizeHandleLayer_);
    // The braced list needs one element type, hence the explicit conversion of the text layer's
    // pointer.
    for (const auto& layer :
         {headerLayer_, iconLayer_, std::shared_ptr<ui::Layer>(nameLayer_), filterButtonLayer_, clearButtonLayer_,
          helpButtonLayer_, menuButtonLayer_, powerButtonLayer_, liveValueBarLayer_})
        backgroundLayer_->addSublayer(layer);
}

void NodeCALayer::renderPowerSymbol() {
    setSymbol(*powerButtonLayer_, "power", isEnabled_ ? ui::Theme::systemGreen() : ui::Color::white(0.35));
}

// Drops the old dots from both the layer tree and the vector, then makes one per port in port
// order. The new dots have no frame until update() places them.
void NodeCALayer::rebuildValueInputPorts(const CanvasNode& node) {
    for (const auto& dot : valueInputPortLayers_) dot->removeFromSuperlayer();
    valueInputPortLayers_.clear();
    // update() likewise counts zero ports for this kind; if the two disagreed, it would rebuild on
    // every call.
    if (node.toolType() == ToolType::playheads) return;
    for (const auto& port : node.valueInputPorts()) {
        auto dot = makePortDot(ui::Theme::systemBlue());
        dot->setName("value-in " + port.id);
        // Below the grip, above the other dots, as when the node was built.
        const auto& subs = sublayers();
        // Looked up again for each dot because every insertion moves the grip. With the grip at
        // index 5, the first dot goes to 5 and the grip to 6, so the second dot goes to 6, above
        // the first.
        const auto grip = std::find(subs.begin(), subs.end(), std::static_pointer_cast<ui::Layer>(resizeHandleLayer_));
        if (grip == subs.end())
            addSublayer(dot);
        else
            insertSublayer(dot, static_cast<std::size_t>(grip - subs.begin()));
        valueInputPortLayers_.push_back(std::move(dot));
    }
}

ui::Layer& NodeCALayer::headerButtonLayer(HeaderButton button) const {
    switch (button) {
        case HeaderButton::power:
            return *powerButtonLayer_;
        case HeaderButton::help:
            return *helpButtonLayer_;
        case HeaderButton::menu:
            return *menuButtonLayer_;
        case HeaderButton::filter:
            return *filterButtonLayer_;
        case HeaderButton::clear:
            return *clearButtonLayer_;
    }
    // Reached only by a value outside the enumerators; a reference must still be returned.
    return *powerButtonLayer_;
}

// The order matters: the frame comes first, then the controls, which may change the height, and
// only then the ports and grip, which hang on the final height.
void NodeCALayer::update(CanvasNode& node, const CanvasRuntimeStore::NodeState& runtime) {
    const CanvasSize size = node.size();
    const double w = size.width;
    // The node's position is its centre. At (200, 100) with size 160 by 80 the origin is (120,
    // 60).
    setFrame({node.position().x - w / 2, node.position().y - size.height / 2, w, size.height});
    backgroundLayer_->setFrame({0, 0, w, size.height});
    headerLayer_->setFrame({0, 0, w, kHeaderHeight});
    iconLayer_->setFrame({10, 7.5, 13, 13});

    const bool headerMenu = isHeaderMenuKind(node.toolType());
    // Room kept free on the right for the buttons. At width 200 the name gets 200 - 28 - 54 = 118,
    // or 100 with a menu button; on narrow nodes it stays at least 20.
    const double reserved = headerMenu ? 72 : 54;
    nameLayer_->setFrame({28, 6.5, std::max(20.0, w - 28 - reserved), 17});
    nameLayer_->setString(node.name());

    // Buttons are placed from the right edge inwards, and x moves only for those shown. At width
    // 200 power is at 172, menu at 152 and help at 132; without a menu, help takes 152. A monitor
    // without a menu has clear at 132 and filter at 112.
    double x = w - 28;
    powerButtonLayer_->setFrame({x, 5, kButtonSize, kButtonSize});
    menuButtonLayer_->setHidden(!headerMenu);
    if (headerMenu) {
        x -= kButtonStep;
        menuButtonLayer_->setFrame({x, 5, kButtonSize, kButtonSize});
    }
    x -= kButtonStep;
    helpButtonLayer_->setFrame({x, 5, kButtonSize, kButtonSize});
    const bool monitor = isMonitorKind(node.toolType());
    clearButtonLayer_->setHidden(!monitor);
    filterButtonLayer_->setHidden(!monitor);
    if (monitor) {
        x -= kButtonStep;
        clearButtonLayer_->setFrame({x, 5, kButtonSize, kButtonSize});
        x -= kButtonStep;
        filterButtonLayer_->setFrame({x, 5, kButtonSize, kButtonSize});
    }

    if (node.isEnabled() != isEnabled_) {
        isEnabled_ = node.isEnabled();
        renderPowerSymbol();
    }

    isSelected_ = node.isSelected();
    // Kept as a lambda because it reads bounds() when called: it runs again below if fitting the
    // controls changes the height. The z position lifts the outline above the ports and grip.
    const auto placeSelection = [&] {
        const ui::Rect b = bounds();
        selectionBorderLayer_->setFrame(b);
        selectionBorderLayer_->setPath(ui::Path::roundedRect({0, 0, b.size.width, b.size.height}, 8));
        selectionBorderLayer_->setStrokeColor(ui::Color::white(0.5));
        selectionBorderLayer_->setZPosition(10);
    };
    selectionBorderLayer_->setHidden(!isSelected_);
    if (isSelected_) placeSelection();

    if (controlHost_) {
        // A local copy; changes reach the node only through setSize().
        CanvasSize stored = node.size();
        // A body that takes the node's height (the message list) is given it
        // first, so that its last height does not decide the node's.
        if (isResizable_)
            for (const auto& control : controlHost_->controls())
                if (auto* aware = dynamic_cast<BodyHeightAwareControl*>(control.get()))
                    aware->setBodyHeight(stored.height - kHeaderHeight - 4);
        // Measured after the body heights are handed out, since those can change what the controls
        // report.
        const double needed = neededHeight(controlHost_->controls());
        // Kinds without resizing follow their controls both up and down, and the tolerance ignores
        // differences up to half a point. Going from 120 to 150 keeps the centre, so the top edge
        // rises by 15. The other branch only ever raises the height, mainly for resizable kinds,
        // and leaves this pass's frame alone.
        if (!isResizable_ && std::abs(needed - stored.height) > 0.5) {
            stored.height = needed;
            node.setSize(stored);
            setFrame({node.position().x - w / 2, node.position().y - needed / 2, w, needed});
            backgroundLayer_->setFrame({0, 0, w, needed});
            if (isSelected_) placeSelection();
        } else if (needed > stored.height) {
            // The layout follows at the next update.
            stored.height = needed;
            node.setSize(stored);
        }
        // Taken from the frame, not the node: after growth in the second branch the node is
        // already taller than what is drawn in this pass.
        const double h = frame().size.height;
        controlHost_->containerLayer()->setFrame({0, kHeaderHeight, w, h - kHeaderHeight});
        controlHost_->layout({w, h - kHeaderHeight});
    }

    // Read again after the control block, so that the lower ports and the grip sit on the new
    // bottom edge.
    const double h = frame().size.height;
    // Outputs start at the right edge and inputs end at the left one, so the dots touch the card
    // from outside.
    outputPortLayer_->setFrame({w, 14, kPortSize, kPortSize});
    outputPortLayer_->setHidden(!node.hasOutput());
    inputPortLayer_->setFrame({-8, 14, kPortSize, kPortSize});
    inputPortLayer_->setHidden(!node.hasInput());
    valueOutputPortLayer_->setFrame({w, h - 12, kPortSize, kPortSize});
    valueOutputPortLayer_->setHidden(!node.hasValueOutput());
    // Only a change in the number of ports rebuilds the dots; otherwise the existing layers are
    // just moved.
    const std::size_t ports = node.toolType() == ToolType::playheads ? 0 : node.valueInputPorts().size();
    if (ports != valueInputPortLayers_.size()) rebuildValueInputPorts(node);
    const std::size_t n = valueInputPortLayers_.size();
    // Apart enough to tell and hit one by one where the node's height allows.
    const double spacing = canvasgeometry::valueInputSpacing(n, h);
    // The last port sits lowest, at h - 12, and earlier ones stack upwards. With three ports, a
    // spacing of 14 and h = 120, the tops are at 80, 94 and 108. Since i < n, the unsigned
    // subtraction cannot wrap.
    for (std::size_t i = 0; i < n; ++i)
        valueInputPortLayers_[i]->setFrame(
            {-8, h - 12 - spacing * static_cast<double>(n - 1 - i), kPortSize, kPortSize});

    if (isResizable_) {
        resizeHandleLayer_->setFrame({w - 12, h - 12, 12, 12});
        ui::Path grip;
        // Three diagonals in a 12 by 12 box, each running from the bottom edge to the right edge,
        // with the longest reaching furthest in.
        grip.addLine({9, 12}, {12, 9}).addLine({6, 12}, {12, 6}).addLine({3, 12}, {12, 3});
        resizeHandleLayer_->setPath(std::move(grip));
    }

    // Comes last because the live bar takes its width from the bounds set above.
    updateRuntime(runtime);
}

// Refreshes the controls and the live bar without touching the node or the rest of the layout, so
// it can run by itself between updates.
void NodeCALayer::updateRuntime(const CanvasRuntimeStore::NodeState& runtime) {
    if (controlHost_) controlHost_->updateRuntime(runtime);
    const double w = bounds().size.width;
    if (!runtime.liveValues.empty() && w > 0) {
        // Only the first entry drives the bar, on a scale from 0 to 127. A value of 64 at width
        // 200 fills about 100.8 points; values outside the range are clamped to an empty or full
        // bar.
        const double value = runtime.liveValues.begin()->second;
        double f = value / 127.0;
        if (!(f > 0)) f = 0;  // NaN shows nothing
        if (f > 1) f = 1;
        liveValueBarLayer_->setHidden(false);
        liveValueBarLayer_->setFrame({0, kHeaderHeight, w, 3});
        liveValueFillLayer_->setFrame({0, 0, f * w, 3});
    } else {
        liveValueBarLayer_->setHidden(true);
    }
}

// The controls leave the host and its container leaves the card before the host itself is
// destroyed. Does nothing when no host is installed.
void NodeCALayer::removeControls() {
    if (!controlHost_) return;
    controlHost_->removeAllControls();
    controlHost_->containerLayer()->removeFromSuperlayer();
    controlHost_.reset();
}

void NodeCALayer::installControls(std::vector<std::shared_ptr<NodeControl>> controls,
                                  std::optional<std::int64_t> signature) {
    // View state has to be copied while the old host still holds its controls, and before the new
    // ones are moved into their host below.
    if (controlHost_) {
        carryViewState(controlHost_->controls(), controls);  // a rebuilt panel keeps selection and scroll
        controlHost_->removeAllControls();
        controlHost_->containerLayer()->removeFromSuperlayer();
    }
    controlHost_ = std::make_unique<NodeControlHost>();
    controlHost_->setControls(std::move(controls));
    // Added last, so the controls draw above the header and live bar layers. The container gets
    // its frame from the next update(), not here.
    backgroundLayer_->addSublayer(controlHost_->containerLayer());
    dynamicInlineControlSignature_ = signature;
}

// Takes a point in the node's own coordinates, which match the card's because the card sits at the
// origin. Each frame is widened by 4 on all sides, so neighbours 2 apart overlap and the order of
// the list decides. At width 200 power accepts x from 168 to 194 and the button at 152 accepts 148
// to 174, so x = 171 goes to power.
std::optional<NodeCALayer::HeaderButton> NodeCALayer::headerButtonAt(ui::Point p) const {
    for (const HeaderButton button :
         {HeaderButton::power, HeaderButton::help, HeaderButton::menu, HeaderButton::filter, HeaderButton::clear}) {
        const ui::Layer& layer = headerButtonLayer(button);
        // A hidden button keeps whatever frame it last had and must not catch clicks. Power and
        // help skip the test, as this class does not hide them.
        if (button != HeaderButton::power && button != HeaderButton::help && layer.isHidden()) continue;
        const ui::Rect f = layer.frame();
        if (p.x >= f.minX() - 4 && p.x <= f.maxX() + 4 && p.y >= f.minY() - 4 && p.y <= f.maxY() + 4) return button;
    }
    return std::nullopt;
}

// Gives the plain frame without the 4-point margin of the hit test, and does not check whether the
// button is hidden.
ui::Rect NodeCALayer::headerButtonFrame(HeaderButton button) const {
    return headerButtonLayer(button).frame();
}

}  // namespace qv
