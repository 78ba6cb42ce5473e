// The processors' headers come before Qt's, whose `emit` macro would rewrite
// their members.
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

#include "Quorvane/chains/ChainsEndpointSlots.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "Quorvane/chains/ChainsChannelPicker.h"
#include "Quorvane/chains/ChainsChannelTranslations.h"
#include "Quorvane/chains/ChainsEndpointSlotLabels.h"
#include "Quorvane/endpoints/MIDIEndpointButtonView.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

using Role = ChainsEndpointSlotChrome::Role;
using ui::Font;
using ui::FontWeight;

constexpr Font kSlotTitleFont = Font::system(10, FontWeight::semibold);
// Used both to measure and to draw the channel button, so that the size hint fits the painted
// text.
constexpr Font kChannelFont = Font::system(12, FontWeight::medium);

QColor slotPrimary(double opacity) {
    return ui::toQColor(ui::Theme::label().withAlpha(opacity));
}

QString slotText(const std::string& text) {
    return QString::fromStdString(text);
}

// Without a manager the list is empty, so a hardware endpoint then shows as offline.
std::vector<std::int32_t> sourceIDs(const MIDIManager* manager) {
    std::vector<std::int32_t> ids;
    if (manager)
        for (const auto& s : manager->sources()) ids.push_back(s.uniqueID);
    return ids;
}

std::vector<std::int32_t> destinationIDs(const MIDIManager* manager) {
    std::vector<std::int32_t> ids;
    if (manager)
        for (const auto& d : manager->destinations()) ids.push_back(d.uniqueID);
    return ids;
}

// Null and inactive ports are left out, so finding an id here is enough to call the port online.
// Ids are cast to the signed 32-bit type the configurations store; portName casts the same way,
// and the two must agree for a stored id to match.
template <typename Ports>
std::vector<std::int32_t> activePortIDs(const Ports& ports) {
    std::vector<std::int32_t> ids;
    for (const auto& port : ports)
        if (port && port->isActive()) ids.push_back(static_cast<std::int32_t>(port->uniqueID()));
    return ids;
}

// Looks through inactive ports as well, unlike activePortIDs, so an offline port can still be
// named. With no match the caller falls back to the name it already has.
template <typename Ports>
std::optional<std::string> portName(const Ports& ports, std::int32_t uniqueID) {
    for (const auto& port : ports)
        if (port && static_cast<std::int32_t>(port->uniqueID()) == uniqueID) return port->name();
    return std::nullopt;
}

template <typename Endpoints>
std::optional<std::string> endpointName(const Endpoints& endpoints, std::int32_t uniqueID) {
    for (const auto& e : endpoints)
        if (e.uniqueID == uniqueID) return e.displayName;
    return std::nullopt;
}

// The encoded configuration, or none when it does not encode.
template <typename Processor>
std::optional<std::vector<std::uint8_t>> encoded(const Processor* processor,
                                                 const typename Processor::ConfigType& config) {
    // Without a live processor a scratch one encodes: the same coding either way.
    const auto result = processor ? processor->encodeConfiguration(config) : Processor().encodeConfiguration(config);
    // postConfig takes none as nothing to send, so a failed encoding skips that command while the
    // rest of the choice goes on.
    if (!result) return std::nullopt;
    return *result;
}

}  // namespace

// --- Chrome ----------------------------------------------------------------------------------

class ChainsEndpointSlotChrome::ChannelButton final : public QAbstractButton {
public:
    explicit ChannelButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::ArrowCursor);
        ui::makeKeyboardStop(this);
    }
    // The label is stored twice: label_ is what sizeHint and paintEvent use, and the button's own
    // text is what Qt offers to accessibility. The size hint depends on the label, so the layout
    // has to be told when it changes.
    void set(std::string label, std::string icon) {
        label_ = std::move(label);
        icon_ = std::move(icon);
        setText(slotText(label_));
        updateGeometry();
        update();
    }
    // Width is 8 of padding, the 12 wide icon, a gap of 5, the text and 8 again: text 40 wide
    // gives 73. Height is the taller of icon and text line plus 5 above and below, so at least 22.
    // paintEvent repeats these numbers, and both must change together.
    QSize sizeHint() const override {
        const double h = 5 + std::max(12.0, ui::Fonts::lineHeight(kChannelFont)) + 5;
        return {static_cast<int>(8 + 12 + 5 + ui::Fonts::textWidth(label_, kChannelFont) + 8),
                static_cast<int>(std::ceil(h))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        // Inset by half of the 0.5 pen, so the outline falls wholly inside the widget and isn't
        // clipped at the edge.
        plate.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
        p.fillPath(plate, slotPrimary(isDown() ? 0.07 : 0.035));
        p.setPen(QPen(slotPrimary(0.08), 0.5));
        p.drawPath(plate);
        const QColor secondary = ui::toQColor(ui::Theme::secondaryLabel());
        const double iconSide = 12;
        const QRectF icon(8, (height() - iconSide) / 2, iconSide, iconSide);
        ui::QtPainter::paintSymbol(p, icon_, icon, secondary);
        p.setFont(ui::Fonts::qfont(kChannelFont));
        p.setPen(secondary);
        // The icon ends at 20, so the text starts at 25. In a button 158 wide that leaves 158 - 25
        // - 8 = 125 for the text; a longer label is cut with an ellipsis. The lower bound of 0
        // keeps a very narrow button from getting a negative width.
        const double x = icon.right() + 5;
        const QRectF text(x, 0, std::max(0.0, width() - x - 8), height());
        p.drawText(
            text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(ui::Fonts::qfont(kChannelFont)).elidedText(slotText(label_), Qt::ElideRight, text.width()));
    }

private:
    std::string label_;
    std::string icon_;
};

ui::Color ChainsEndpointSlotChrome::roleColor(Role role) {
    return role == Role::input ? ui::Color::rgb(0.2, 0.78, 0.54) : ui::Color::rgb(0.95, 0.58, 0.24);
}

std::string ChainsEndpointSlotChrome::title(Role role) {
    return role == Role::input ? "MIDI Input" : "MIDI Output";
}

// For an input with nothing chosen this gives "MIDI Input, None, offline". The title keeps its
// mixed case here; only the visible label is put in capitals.
std::string ChainsEndpointSlotChrome::accessibilityText(Role role, const std::string& endpointLabel, bool isOnline) {
    return title(role) + ", " + endpointLabel + ", " + (isOnline ? "online" : "offline");
}

ChainsEndpointSlotChrome::ChainsEndpointSlotChrome(Role role, QWidget* parent) : QWidget(parent), role_(role) {
    // 170 less the margins of 6 on each side leaves 158, so the 150 wide picker fits with 4 to
    // spare on either side.
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(5);

    title_ = new QLabel(slotText(title(role)).toUpper(), this);
    title_->setFont(ui::Fonts::qfont(kSlotTitleFont));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(roleColor(role)));
    title_->setPalette(palette);
    column->addWidget(title_, 0, Qt::AlignLeft);

    // An empty holder that keeps the picker's place between the title and the channel button.
    // setEndpointPicker can then swap pickers without touching the order of the column.
    pickerSlot_ = new QWidget(this);
    pickerSlot_->setFixedWidth(kPickerWidth);
    auto* pickerRow = new QHBoxLayout(pickerSlot_);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pickerSlot_, 0, Qt::AlignHCenter);

    channelButton_ = new ChannelButton(this);
    const bool input = role == Role::input;
    ui::setAccessibilityIdentifier(channelButton_,
                                   input ? "chains_input_channel_button" : "chains_output_channel_button");
    channelButton_->setToolTip(input ? "Choose input channels" : "Choose output channel");
    // The action is looked up at the click, not now, so it can be set or replaced after
    // construction; until then a click does nothing.
    connect(channelButton_, &QAbstractButton::clicked, this, [this] {
        if (channelAction_) channelAction_();
    });
    column->addWidget(channelButton_);
}

QWidget* ChainsEndpointSlotChrome::channelButton() const {
    return channelButton_;
}

// Changes only what accessibility reports for the slot. The visible name and state belong to the
// endpoint button, which refresh replaces separately.
void ChainsEndpointSlotChrome::setEndpoint(const std::string& endpointLabel, bool isOnline) {
    ui::setAccessibilityLabel(this, accessibilityText(role_, endpointLabel, isOnline));
}

void ChainsEndpointSlotChrome::setChannel(const std::string& label, const std::string& icon) {
    channelLabel_ = label;
    channelButton_->set(label, icon);
}

// Passing the current picker again must change nothing, or it would be hidden and queued for
// deletion while still in use. Null removes the picker and leaves the place empty.
void ChainsEndpointSlotChrome::setEndpointPicker(QWidget* picker) {
    if (picker_ == picker) return;
    if (picker_) {
        // Deletion waits for the event loop, so the old picker is hidden at once; otherwise it
        // would show beside its successor until then.
        picker_->hide();
        picker_->deleteLater();  // it may be running the choice that replaced it
    }
    picker_ = picker;
    if (picker_) {
        picker_->setParent(pickerSlot_);
        pickerSlot_->layout()->addWidget(picker_);
        // Qt hides a widget when its parent changes, so it has to be shown again.
        picker_->show();
    }
}

void ChainsEndpointSlotChrome::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // Half of the 0.75 pen, which keeps the border inside the widget.
    plate.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 10, 10);
    p.fillPath(plate, slotPrimary(0.025));
    p.setPen(QPen(ui::toQColor(roleColor(role_).withAlpha(0.28)), 0.75));
    p.drawPath(plate);
}

// --- Shared slot ------------------------------------------------------------------------------

ChainsEndpointSlot::ChainsEndpointSlot(Role role, UUID nodeID, std::shared_ptr<EngineThread> engine,
                                       std::shared_ptr<MIDIManager> midiManager,
                                       std::shared_ptr<VirtualPortManager> virtualPortManager, QWidget* parent)
    : QWidget(parent),
      nodeID_(nodeID),
      engine_(std::move(engine)),
      midiManager_(std::move(midiManager)),
      virtualPortManager_(std::move(virtualPortManager)) {
    // Sets up only what needs no help from the derived slot. The labels and the button come from
    // pure virtual methods that can't be called during this constructor, so each derived
    // constructor ends with the first refresh.
    const bool input = role == Role::input;
    ui::setAccessibilityIdentifier(this, input ? "chains_input_slot" : "chains_output_slot");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    chrome_ = new ChainsEndpointSlotChrome(role, this);
    layout->addWidget(chrome_);
    chrome_->setChannelAction([this] { setShowingChannelPicker(true); });
    // The popover holds no state of its own that counts: it reads showingChannelPicker_ through
    // the first function and reports opening or closing through the second. The third builds the
    // picker's content when the popover asks for it.
    channelPopover_ = new ui::Popover(
        this, [this] { return showingChannelPicker_; }, [this](bool shown) { setShowingChannelPicker(shown); },
        [this, input]() -> std::unique_ptr<QWidget> {
            // The picker's binding tracks the slot weakly. If the slot is deleted first, reads
            // give 0 and writes are ignored.
            QPointer<ChainsEndpointSlot> self(this);
            ui::Binding<int> selection([self] { return self ? self->channelSelection() : 0; },
                                       [self](int value) {
                                           if (self) self->chooseChannel(value);
                                       });
            return std::make_unique<ChainsChannelPicker>(selection, input ? "All" : "Thru");
        },
        ui::Edge::bottom);
    // The observers only queue a refresh for the event loop, so even a notification sent on
    // subscribing would not reach the pure virtual methods before construction ends.
    watchLists();
}

ChainsEndpointSlot::~ChainsEndpointSlot() = default;

// Both the channel button and the popover come through here. The early return stops the popover's
// own report of a state already recorded from causing another sync. The flag is set before the
// sync because the popover reads it from here.
void ChainsEndpointSlot::setShowingChannelPicker(bool shown) {
    if (showingChannelPicker_ == shown) return;
    showingChannelPicker_ = shown;
    channelPopover_->sync();
}

// The processor's configuration may have changed while the slot was hidden. It is copied first,
// since refresh takes the endpoint's label and state from that copy.
void ChainsEndpointSlot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reloadConfig();
    refresh();
}

// Clearing first means that a repeated call replaces the subscriptions instead of doubling them.
// The callbacks capture the slot directly, so the subscriptions are kept as its members and must
// not outlive it.
void ChainsEndpointSlot::watchLists() {
    subscriptions_.clear();
    if (midiManager_) {
        subscriptions_.push_back(midiManager_->observeSources([this](const auto&) { scheduleRefresh(); }));
        subscriptions_.push_back(midiManager_->observeDestinations([this](const auto&) { scheduleRefresh(); }));
    }
    if (virtualPortManager_) {
        subscriptions_.push_back(virtualPortManager_->observeInputs([this](const auto&) { scheduleRefresh(); }));
        subscriptions_.push_back(virtualPortManager_->observeOutputs([this](const auto&) { scheduleRefresh(); }));
    }
}

// Merges a burst of notifications into one refresh: if three lists change before the event loop
// runs, the first queues it and the other two return early. The delay also matters because refresh
// clears the port subscriptions, and running it directly from a port's callback would drop the
// subscription being served.
void ChainsEndpointSlot::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    // With the slot as the timer's context, Qt drops the call if the slot is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a change reported while it runs queues another one
        // instead of being lost.
        refreshQueued_ = false;
        refresh();
    });
}

// Watches the current ports anew, updates the chrome, then builds a candidate button and swaps it
// in only if it would differ from the one on show. Derived slots must have their configuration in
// place before calling this.
void ChainsEndpointSlot::refresh() {
    // A port's activity is observed one by one; the set of ports may have changed.
    portSubscriptions_.clear();
    if (virtualPortManager_) {
        for (const auto& port : virtualPortManager_->inputs())
            if (port) portSubscriptions_.push_back(port->observeIsActive([this](const bool&) { scheduleRefresh(); }));
        for (const auto& port : virtualPortManager_->outputs())
            if (port) portSubscriptions_.push_back(port->observeIsActive([this](const bool&) { scheduleRefresh(); }));
    }
    const std::string label = endpointLabel();
    const bool online = isOnline();
    chrome_->setEndpoint(label, online);
    chrome_->setChannel(channelLabel(),
                        chrome_->role() == Role::input ? "slider.horizontal.3" : "arrow.triangle.branch");

    // The candidate is built in full just to compare its values. When they match, it is destroyed
    // on return and the live button stays, along with anything it has open.
    auto next = makeButton();
    const auto& c = next->config();
    const auto opt = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    // Holds the values on which a rebuild depends. An online source 42 named "Keys" gives
    // "Keys|1|42|-|-|-"; the dash tells an unset id from a number. The channel is absent because
    // setChannel above has already updated it, so a new channel alone keeps the button. A new
    // value that should cause a rebuild has to be added here.
    const std::string key = c.label + "|" + (c.isOnline ? "1" : "0") + "|" + opt(c.selection.sourceUID) + "|" +
                            opt(c.selection.virtualInputID) + "|" + opt(c.selection.destUID) + "|" +
                            opt(c.selection.virtualOutputID);
    // The first refresh has no button yet and goes on whatever the key says.
    if (button_ && key == buttonKey_) return;
    buttonKey_ = key;
    // Ownership passes to Qt's parent tree: setEndpointPicker puts the new button under the chrome
    // and queues the old one for deletion. button_ already points to the new one by then, so it
    // isn't left on a widget about to go.
    button_ = next.release();
    chrome_->setEndpointPicker(button_);
}

// Does nothing without an engine or without encoded bytes; the view and the processor keep the
// change either way.
void ChainsEndpointSlot::postConfig(std::optional<std::vector<std::uint8_t>> data) {
    if (!data || !engine_) return;
    postEngineCommand(EngineCommand::ApplyToolConfigData{nodeID_, std::move(*data), false}, engine_);
}

// The arguments select the command: a hardware id binds that endpoint, otherwise the virtual
// port's id is sent, and with neither the port command carries none, which is how a cleared choice
// is posted. Call it after applyConfig, so that the new configuration is posted before the
// rebinding.
void ChainsEndpointSlot::finishChoice(std::optional<std::int32_t> endpointUniqueID,
                                      std::optional<std::string> virtualPortID, const char* event,
                                      const char* endpointKind, const std::function<void()>& onEndpointChanged) {
    if (engine_) {
        // Through the one road for panel edits: the endpoint is saved with the document.
        if (endpointUniqueID)
            postEngineCommand(EngineCommand::ConfigureMidiEndpoint{nodeID_, *endpointUniqueID}, engine_);
        else
            postEngineCommand(EngineCommand::ConfigureVirtualPort{nodeID_, std::move(virtualPortID)}, engine_);
    }
    trackUsageEvent(event, {{"endpointKind", std::string(endpointKind)}});
    // The button is rebuilt once its own choice has finished.
    scheduleRefresh();
    // Runs before the refresh above, which is only queued.
    if (onEndpointChanged) onEndpointChanged();
}

// --- Input ------------------------------------------------------------------------------------

ChainsInputSlot::ChainsInputSlot(Inputs inputs, QWidget* parent)
    : ChainsEndpointSlot(Role::input, inputs.nodeID, std::move(inputs.engine), std::move(inputs.midiManager),
                         std::move(inputs.virtualPortManager), parent),
      processor_(std::move(inputs.processor)),
      channelFilterProcessor_(std::move(inputs.channelFilterProcessor)),
      onEndpointChanged_(std::move(inputs.onEndpointChanged)),
      onChannelChanged_(std::move(inputs.onChannelChanged)),
      config_(std::move(inputs.config)) {
    // Must come last: by now the members are set and the calls to this class's overrides work,
    // which they would not in the base constructor.
    refresh();
}

std::string ChainsInputSlot::endpointLabel() const {
    return chainsEndpointLabel(config_.endpointName);
}

// Judges the view's copy of the configuration against the current lists. A missing manager counts
// as an empty list, so its endpoints are offline.
bool ChainsInputSlot::isOnline() const {
    return chainsEndpointIsOnline(
        config_.endpointUniqueID, config_.selectedVirtualInputID, sourceIDs(midiManager_.get()),
        virtualPortManager_ ? activePortIDs(virtualPortManager_->inputs()) : std::vector<std::int32_t>{});
}

// Read from the live filter at each call, not from config_, which describes the endpoint only. A
// chain without a filter node shows "All ch".
std::string ChainsInputSlot::channelLabel() const {
    if (!channelFilterProcessor_) return chainsInputChannelLabel(std::nullopt);
    return chainsInputChannelLabel(channelFilterProcessor_->configuration().channelMask);
}

// Without a processor the configuration given at construction, or the last one applied, stays.
void ChainsInputSlot::reloadConfig() {
    if (processor_) config_ = processor_->configuration();
}

int ChainsInputSlot::channelSelection() const {
    return inputChannelSelection(channelFilterProcessor_.get());
}

// The picker's value is turned into a channel mask first, and a value that has none is ignored.
// The filter itself isn't changed here: the row's callback receives the mask.
void ChainsInputSlot::chooseChannel(int value) {
    if (const auto mask = inputChannelMask(value); mask && onChannelChanged_) onChannelChanged_(*mask);
}

// Builds a button for the current configuration without touching the one on show, since refresh
// may throw the result away.
std::unique_ptr<MIDIEndpointButtonView> ChainsInputSlot::makeButton() {
    MIDIEndpointButtonView::Config c;
    c.label = endpointLabel();
    c.isOnline = isOnline();
    c.mode = MIDIEndpointButtonView::Mode::input;
    c.midiManager = midiManager_;
    c.virtualPortManager = virtualPortManager_;
    // An id of 0 leaves the source unset, so the picker gets no hardware selection instead of an
    // endpoint numbered 0.
    if (config_.endpointUniqueID != 0) c.selection.sourceUID = config_.endpointUniqueID;
    c.selection.virtualInputID = config_.selectedVirtualInputID;
    // The closures hold the slot weakly and do nothing once it is gone. They are stored in the
    // button, whose deletion may be delayed.
    QPointer<ChainsInputSlot> self(this);
    c.closures.onSelectSource = [self](std::int32_t id) {
        if (self) self->selectSource(id);
    };
    c.closures.onSelectVirtualInput = [self](std::int32_t id) {
        if (self) self->selectVirtualInput(id);
    };
    c.closures.onSelectNone = [self] {
        if (self) self->selectNone();
    };
    auto button = std::make_unique<MIDIEndpointButtonView>(std::move(c));
    button->setFixedWidth(ChainsEndpointSlotChrome::kPickerWidth);
    return button;
}

// Replaces the whole configuration in the view, the processor and the engine. It doesn't rebind
// the node; the select methods follow it with finishChoice for that.
void ChainsInputSlot::applyConfig(const MidiInProcessorConfig& config) {
    config_ = config;
    if (processor_) processor_->modifyConfiguration([&](MidiInProcessorConfig& c) { c = config; });
    // Encodes the argument, not a fresh read of the processor, so the engine is sent exactly what
    // was chosen.
    postConfig(encoded(processor_.get(), config));
}

// Starts from a default configuration, so an earlier virtual input choice falls away without being
// reset by name. If the source is no longer listed, or there is no manager, the previous name is
// kept.
void ChainsInputSlot::selectSource(std::int32_t uniqueID) {
    MidiInProcessorConfig next;
    next.endpointUniqueID = uniqueID;
    next.endpointName =
        (midiManager_ ? endpointName(midiManager_->sources(), uniqueID) : std::nullopt).value_or(config_.endpointName);
    applyConfig(next);
    finishChoice(uniqueID, std::nullopt, "chains_input_endpoint_changed", "hardware", onEndpointChanged_);
}

// The hardware id keeps its default because the configuration is new. The port's id is stored as a
// number but sent to the engine as text, so 7 becomes "7".
void ChainsInputSlot::selectVirtualInput(std::int32_t uniqueID) {
    MidiInProcessorConfig next;
    next.endpointName = (virtualPortManager_ ? portName(virtualPortManager_->inputs(), uniqueID) : std::nullopt)
                            .value_or(config_.endpointName);
    next.selectedVirtualInputID = uniqueID;
    applyConfig(next);
    finishChoice(std::nullopt, std::to_string(uniqueID), "chains_input_endpoint_changed", "virtual",
                 onEndpointChanged_);
}

// A default configuration clears both kinds of choice at once, and finishChoice then gets neither
// id.
void ChainsInputSlot::selectNone() {
    applyConfig(MidiInProcessorConfig{});
    finishChoice(std::nullopt, std::nullopt, "chains_input_endpoint_changed", "none", onEndpointChanged_);
}

// --- Output -----------------------------------------------------------------------------------

ChainsOutputSlot::ChainsOutputSlot(Inputs inputs, QWidget* parent)
    : ChainsEndpointSlot(Role::output, inputs.nodeID, std::move(inputs.engine), std::move(inputs.midiManager),
                         std::move(inputs.virtualPortManager), parent),
      processor_(std::move(inputs.processor)),
      channelRouterProcessor_(std::move(inputs.channelRouterProcessor)),
      onEndpointChanged_(std::move(inputs.onEndpointChanged)),
      onChannelChanged_(std::move(inputs.onChannelChanged)),
      config_(std::move(inputs.config)) {
    // Last for the same reason as in the input slot: refresh calls this class's overrides and
    // needs config_.
    refresh();
}

std::string ChainsOutputSlot::endpointLabel() const {
    return chainsEndpointLabel(config_.endpointName);
}

// Same test as for the input, but against the destinations and the virtual outputs.
bool ChainsOutputSlot::isOnline() const {
    return chainsEndpointIsOnline(
        config_.endpointUniqueID, config_.selectedVirtualOutputID, destinationIDs(midiManager_.get()),
        virtualPortManager_ ? activePortIDs(virtualPortManager_->outputs()) : std::vector<std::int32_t>{});
}

std::string ChainsOutputSlot::channelLabel() const {
    return chainsOutputChannelLabel(routedChannel(channelRouterProcessor_.get()));
}

void ChainsOutputSlot::reloadConfig() {
    if (processor_) config_ = processor_->configuration();
}

// Uses the same reading as channelLabel, so the picker's selection and the button's text agree; 0
// is "Thru" in both.
int ChainsOutputSlot::channelSelection() const {
    return routedChannel(channelRouterProcessor_.get());
}

// Passed on as it is, with 0 for Thru; the output needs no conversion to a mask. The row's
// callback does the routing.
void ChainsOutputSlot::chooseChannel(int value) {
    if (onChannelChanged_) onChannelChanged_(value);
}

std::unique_ptr<MIDIEndpointButtonView> ChainsOutputSlot::makeButton() {
    MIDIEndpointButtonView::Config c;
    c.label = endpointLabel();
    c.isOnline = isOnline();
    c.mode = MIDIEndpointButtonView::Mode::output;
    c.midiManager = midiManager_;
    c.virtualPortManager = virtualPortManager_;
    // As for the input, 0 leaves the hardware selection unset.
    if (config_.endpointUniqueID != 0) c.selection.destUID = config_.endpointUniqueID;
    c.selection.virtualOutputID = config_.selectedVirtualOutputID;
    QPointer<ChainsOutputSlot> self(this);
    c.closures.onSelectDestination = [self](std::int32_t id) {
        if (self) self->selectDestination(id);
    };
    c.closures.onSelectVirtualOutput = [self](std::int32_t id) {
        if (self) self->selectVirtualOutput(id);
    };
    c.closures.onSelectNone = [self] {
        if (self) self->selectNone();
    };
    auto button = std::make_unique<MIDIEndpointButtonView>(std::move(c));
    button->setFixedWidth(ChainsEndpointSlotChrome::kPickerWidth);
    return button;
}

// Works like the input slot's version, with the view first, then the processor, then the engine.
void ChainsOutputSlot::applyConfig(const MidiOutProcessorConfig& config) {
    config_ = config;
    if (processor_) processor_->modifyConfiguration([&](MidiOutProcessorConfig& c) { c = config; });
    postConfig(encoded(processor_.get(), config));
}

// Starts from the current configuration, so that the output's other settings survive a change of
// endpoint. What belongs to the old choice must therefore be cleared by hand.
void ChainsOutputSlot::selectDestination(std::int32_t uniqueID) {
    MidiOutProcessorConfig next = config_;
    next.endpointUniqueID = uniqueID;
    next.endpointName = (midiManager_ ? endpointName(midiManager_->destinations(), uniqueID) : std::nullopt)
                            .value_or(config_.endpointName);
    // A virtual id left here would win in chainsEndpointIsOnline, and the state shown would be
    // that of the old port.
    next.selectedVirtualOutputID.reset();
    applyConfig(next);
    finishChoice(uniqueID, std::nullopt, "chains_output_endpoint_changed", "hardware", onEndpointChanged_);
}

void ChainsOutputSlot::selectVirtualOutput(std::int32_t uniqueID) {
    MidiOutProcessorConfig next = config_;
    // Clears the old hardware choice, so makeButton selects only the virtual port.
    next.endpointUniqueID = 0;
    next.endpointName = (virtualPortManager_ ? portName(virtualPortManager_->outputs(), uniqueID) : std::nullopt)
                            .value_or(config_.endpointName);
    next.selectedVirtualOutputID = uniqueID;
    applyConfig(next);
    finishChoice(std::nullopt, std::to_string(uniqueID), "chains_output_endpoint_changed", "virtual",
                 onEndpointChanged_);
}

// Clears the id, the name and the virtual port one by one and keeps the other settings, where the
// input slot resets its whole configuration. The empty name makes the label "None", and the slot
// reads as offline.
void ChainsOutputSlot::selectNone() {
    MidiOutProcessorConfig next = config_;
    next.endpointUniqueID = 0;
    next.endpointName.clear();
    next.selectedVirtualOutputID.reset();
    applyConfig(next);
    finishChoice(std::nullopt, std::nullopt, "chains_output_endpoint_changed", "none", onEndpointChanged_);
}

}  // namespace qv
