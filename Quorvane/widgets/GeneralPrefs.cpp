/*
 * Builds two cards of controls over stored settings, one for the starting mode and one for the
 * message limit. The settings are created first, since the picker, the stepper's binding and the
 * change handlers all refer to them. A number entered in the stepper goes through the binding into
 * maxMessages_, whose handler then refreshes the stepper and reports the usage event.
 */
#include "Quorvane/widgets/GeneralPrefs.h"

#include <QComboBox>
#include <QVBoxLayout>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/widgets/EditableStepper.h"
#include "Quorvane/widgets/PrefBlocks.h"

namespace qv::widgets {

namespace {
// The row's label, also what a screen reader calls its stepper.
constexpr const char* kMaxMessagesRow = "Max messages in buffer";
}  // namespace

GeneralPrefs::GeneralPrefs(QWidget* parent) : GeneralPrefs(PrefsServices::current(), parent) {}

GeneralPrefs::GeneralPrefs(const PrefsServices& given, QWidget* parent) : QWidget(parent) {
    const PrefsServices services = given.resolved();
    setObjectName("prefs.general");
    // "activity" is the fallback here and must stay one of the picker's values below.
    defaultAppMode_ = std::make_unique<PrefSetting<std::string>>(services.standard, kDefaultAppModeKey, "activity");
    maxMessages_ = std::make_unique<PrefSetting<std::int64_t>>(services.standard, kMaxMessagesKey, 1000);

    modePicker_ = controls_.picker(*defaultAppMode_, {{"Activity", "activity"}, {"Modular", "modular"}}, 120);
    modePicker_->setObjectName("prefs.general.defaultMode");
    controls_.onChange(*defaultAppMode_, [](const std::string& mode) {
        trackUsageEvent("default_mode_changed", {{"mode", mode}});
    });

    PrefSetting<std::int64_t>* max = maxMessages_.get();
    // The binding keeps no number of its own: reads and writes go straight to the setting. The
    // range is 100 to 100000 in steps of 100, without suffix or plus sign. The onChange slot stays
    // empty because the setting's handler below does the reporting.
    stepper_ = new EditableStepper(
        ui::Binding<std::int64_t>([max] { return max->value(); }, [max](std::int64_t v) { max->set(v); }),
        {100, 100000, 100, {}, false, {}});
    stepper_->setObjectName("prefs.general.maxMessages");
    stepper_->setLabel(kMaxMessagesRow);
    stepper_->setFixedWidth(160);
    controls_.onChange(*maxMessages_, [this](std::int64_t value) {
        // The binding is just a getter and a setter, so the stepper has to be told that the stored
        // number changed.
        stepper_->valueChanged();
        trackUsageEvent("max_messages_changed", {{"value", value}});
    });

    auto* startup = new PrefCard("Startup");
    startup->add(new PrefRow("Default mode", modePicker_));
    auto* messages = new PrefCard("Messages");
    messages->add(new PrefRow(kMaxMessagesRow, stepper_));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The cards were made without a parent; adding them to this widget's layout makes them its
    // children, which Qt deletes with it.
    layout->addWidget(startup);
    layout->addWidget(messages);
}

GeneralPrefs::~GeneralPrefs() = default;

}  // namespace qv::widgets
