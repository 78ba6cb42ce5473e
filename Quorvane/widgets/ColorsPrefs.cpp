/*
 * Builds the display preferences from three cards and a reset button, and ties them to their
 * stores. The two pickers write through PrefSetting objects, one in the standard store and one in
 * the shared one, and their change handlers send usage events. The colour rows load and store
 * their own values; this class keeps pointers to them so that a reset can refresh them in place.
 */
#include "Quorvane/widgets/ColorsPrefs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/ActivityColorKey.h"
#include "Quorvane/widgets/ColorRow.h"
#include "Quorvane/widgets/PrefBlocks.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {

using monitor::ActivityColorKey;

ColorsPrefs::ColorsPrefs(QWidget* parent) : ColorsPrefs(PrefsServices::current(), parent) {}

// The resolved services are kept as a member because the settings, the colour rows and resetColors
// take their stores from them.
ColorsPrefs::ColorsPrefs(const PrefsServices& given, QWidget* parent) : QWidget(parent), services_(given.resolved()) {
    setObjectName("prefs.display");
    programChangeBase_ = std::make_unique<PrefSetting<std::int64_t>>(services_.standard, "programChangeBase", 0);
    ccNameDisplayMode_ = std::make_unique<PrefSetting<std::int64_t>>(services_.shared, "ccNameDisplayMode", 0);
    controls_.onChange(*programChangeBase_, [](std::int64_t base) {
        // The event carries the scheme as text: a base of 0 is sent as "0-127" and a base of 1 as
        // "1-128".
        trackUsageEvent("pc_numbering_changed", {{"scheme", base == 0 ? "0-127" : "1-128"}});
    });
    controls_.onChange(*ccNameDisplayMode_, [](std::int64_t mode) {
        trackUsageEvent("cc_name_mode_changed", {{"mode", mode}});
    });

    numbering_ = controls_.picker(*programChangeBase_, {{"0\u2013127", 0}, {"1\u2013128", 1}}, 100);
    numbering_->setObjectName("prefs.display.programChangeBase");
    ccLabels_ = controls_.picker(*ccNameDisplayMode_, {{"Common", 0}, {"Generic", 1}, {"Number", 2}}, 0);
    ccLabels_->setObjectName("prefs.display.ccNameDisplayMode");
    auto* display = new PrefCard("Display");
    display->add(new PrefRow("Program Change numbering", numbering_));
    display->add(new PrefDivider);
    display->add(new PrefRow("CC labels", ccLabels_));
    display->add(
        new PrefHelpText("Common uses friendly assumed names (CC 74 (Cutoff)). Generic uses MIDI-spec "
                         "names (CC 74 (Brightness), the MPE Timbre / Slide axis). Number shows only the "
                         "CC#."));

    // Builds one card with a row for each key, in the order given, and also appends each row to
    // rows_. The voice card is made first, so colorRows() lists its six rows before the three
    // system ones.
    const auto colorCard = [this](const QString& title, std::initializer_list<ActivityColorKey> keys) {
        auto* card = new PrefCard(title);
        bool first = true;
        for (const ActivityColorKey key : keys) {
            // The divider goes in front of each row but the first, so six rows get five dividers
            // and none trails at the end.
            if (!first) card->add(new PrefDivider);
            first = false;
            auto* row = new ColorRow(key, services_);
            rows_.push_back(row);
            card->add(row);
        }
        return card;
    };
    auto* voice = colorCard("Voice Message Colors", {ActivityColorKey::noteOn, ActivityColorKey::noteOff,
                                                     ActivityColorKey::cc, ActivityColorKey::programChange,
                                                     ActivityColorKey::pitchBend, ActivityColorKey::aftertouch});
    auto* system = colorCard("System Message Colors", {ActivityColorKey::sysEx, ActivityColorKey::systemCommon,
                                                       ActivityColorKey::systemRealTime});

    reset_ = new QPushButton("Reset Colors to Defaults");
    reset_->setObjectName("prefs.display.resetColors");
    reset_->setFlat(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setFont(ui::Fonts::qfont(ui::Font::system(12)));
    reset_->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(ui::toQColor(ui::Theme::systemRed()).name()));
    connect(reset_, &QPushButton::clicked, this, [this] { resetColors(); });
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare width and pushes the button to the right edge.
    resetRow->addStretch(1);
    resetRow->addWidget(reset_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The cards were created without a parent; adding them to the layout installed on this widget
    // makes them its children, which then deletes them.
    layout->addWidget(display);
    layout->addWidget(voice);
    layout->addWidget(system);
    layout->addLayout(resetRow);
}

// Members are destroyed in reverse order of declaration, so controls_ goes before the two settings
// it was given.
ColorsPrefs::~ColorsPrefs() = default;

void ColorsPrefs::resetColors() {
    trackUsageEvent("colors_reset");
    monitor::resetActivityColors(*services_.standard);
    // The rows read the store again, so this has to follow the removal above; in the other order
    // they would keep showing the customised colours.
    for (auto* row : rows_) row->reload();
}

}  // namespace qv::widgets
