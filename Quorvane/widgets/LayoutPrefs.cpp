/*
 * Ties five stored settings to switches and a picker on two cards, and reports their changes as
 * usage events. A user's change is written to the store, and a change made in the store moves the
 * control; the onChange handler runs either way. The flow setting's handler also adds or removes
 * the clock row, which has its own PrefControls so that it can go without the others. The settings
 * must exist before the handlers and controls that refer to them, and the Studio card before the
 * clock row.
 */
#include "Quorvane/widgets/LayoutPrefs.h"

#include <QComboBox>
#include <QVBoxLayout>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/widgets/PrefBlocks.h"
#include "platform/ui/Switch.h"

namespace qv::widgets {
namespace {

// Any value other than 0 or 1 is reported as the fastest preset: 2 gives very_fast, and so does a
// stray 7.
const char* layoutPresetName(std::int64_t preset) {
    if (preset == 0) return "normal";
    if (preset == 1) return "fast";
    return "very_fast";
}

void trackLayoutToggle(const char* event, bool enabled) {
    trackUsageEvent(event, {{"enabled", enabled}});
}

}  // namespace

LayoutPrefs::LayoutPrefs(QWidget* parent) : LayoutPrefs(PrefsServices::current(), parent) {}

LayoutPrefs::LayoutPrefs(const PrefsServices& given, QWidget* parent) : QWidget(parent) {
    const PrefsServices services = given.resolved();
    setObjectName("prefs.layout");
    const auto& store = services.standard;
    showRadarStrip_ = std::make_unique<PrefSetting<bool>>(store, "showRadarStrip", true);
    defaultToModular_ = std::make_unique<PrefSetting<bool>>(store, "defaultToModular", false);
    refreshPreset_ = std::make_unique<PrefSetting<std::int64_t>>(store, "modularMonitorRefreshPreset", 0);
    showModularParticles_ = std::make_unique<PrefSetting<bool>>(store, "showModularParticles", true);
    showClockParticles_ = std::make_unique<PrefSetting<bool>>(store, "showClockParticles", true);

    controls_.onChange(*showRadarStrip_, [](bool v) { trackLayoutToggle("radar_strip_toggled", v); });
    controls_.onChange(*defaultToModular_, [](bool v) { trackLayoutToggle("default_to_modular_toggled", v); });
    controls_.onChange(*refreshPreset_, [](std::int64_t v) {
        trackUsageEvent("modular_monitor_speed_changed", {{"preset", layoutPresetName(v)}});
    });
    controls_.onChange(*showModularParticles_, [this](bool v) {
        showClockRow(v);
        trackLayoutToggle("modular_particles_toggled", v);
    });
    // Heard even while its row is hidden: the key may change elsewhere.
    controls_.onChange(*showClockParticles_, [](bool v) { trackLayoutToggle("clock_particles_toggled", v); });

    auto* radar = controls_.toggle(*showRadarStrip_);
    radar->setObjectName("prefs.layout.showRadarStrip");
    auto* activity = new PrefCard("Activity");
    activity->add(new PrefRow("Show live route radar", radar));
    activity->add(new PrefHelpText(
        "Displays detected MIDI routes at the bottom of the activity tab as data flows between your devices."));

    auto* modular = controls_.toggle(*defaultToModular_);
    modular->setObjectName("prefs.layout.defaultToModular");
    auto* speed = controls_.picker(*refreshPreset_, {{"Normal", 0}, {"Fast", 1}, {"Very Fast", 2}}, 140);
    speed->setObjectName("prefs.layout.monitorSpeed");
    auto* flow = controls_.toggle(*showModularParticles_);
    flow->setObjectName("prefs.layout.showModularParticles");
    studio_ = new PrefCard("Studio");
    studio_->add(new PrefRow("Open new tabs in Modular view", modular));
    studio_->add(new PrefHelpText("New studio tabs skip directly to the node editor instead of the Chains view."));
    studio_->add(new PrefDivider);
    studio_->add(new PrefRow("Monitor speed", speed));
    studio_->add(new PrefHelpText("Controls live monitor refresh speed in Modular. Higher speeds increase CPU usage."));
    studio_->add(new PrefDivider);
    studio_->add(new PrefRow("Show MIDI flow animation", flow));
    studio_->add(new PrefHelpText(
        "Displays animated circles flowing along cables in the Modular view when MIDI data passes through."));
    // Comes after the card's other rows, since the clock block is added at the card's end, and the
    // handler above covers later changes but not the stored value.
    showClockRow(showModularParticles_->value());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(activity);
    layout->addWidget(studio_);
}

// Members are destroyed in reverse order, so both sets of controls go before the settings they
// were given; the child widgets follow in QWidget's destructor.
LayoutPrefs::~LayoutPrefs() = default;

void LayoutPrefs::showClockRow(bool shown) {
    // The block's existence is the row's state, so asking for the state it already has builds no
    // second row.
    if (shown == (clockBlock_ != nullptr)) return;
    if (!shown) {
        // Dropped before the block, while the switch it made still exists. The setting itself
        // stays, so the clock value survives and its events go on.
        clockControls_.reset();
        // Deleting the widget also takes it out of the card's layout and deletes its children, the
        // switch among them, hence the cleared pointers.
        delete clockBlock_;
        clockBlock_ = nullptr;
        clockToggle_ = nullptr;
        return;
    }
    clockControls_ = std::make_unique<PrefControls>();
    clockToggle_ = clockControls_->toggle(*showClockParticles_);
    clockToggle_->setObjectName("prefs.layout.showClockParticles");
    // One holder for the divider, the row and its help text, so that a single delete removes all
    // three.
    clockBlock_ = new QWidget;
    auto* layout = new QVBoxLayout(clockBlock_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PrefDivider);
    layout->addWidget(new PrefRow("Show timing clock animation", clockToggle_));
    layout->addWidget(
        new PrefHelpText("Timing clock messages fire 24 times per beat. Disable to reduce visual "
                         "noise while keeping other MIDI animation visible."));
    studio_->add(clockBlock_);
}

}  // namespace qv::widgets
