// LayoutPrefs: the Layout section, what the activity tabs and the studio
// canvas show and how fast the canvas's message lists refresh. Five keys of
// the standard defaults; the clock animation's row shows only while the flow
// animation is on.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "Quorvane/widgets/PrefControls.h"
#include "Quorvane/widgets/PrefsServices.h"

class QComboBox;

namespace qv::ui {
class Switch;
}

namespace qv::widgets {

class PrefCard;

class LayoutPrefs : public QWidget {
    Q_OBJECT
public:
    explicit LayoutPrefs(QWidget* parent = nullptr);
    explicit LayoutPrefs(const PrefsServices& services, QWidget* parent = nullptr);
    ~LayoutPrefs() override;

    PrefCard* studioCard() const { return studio_; }
    // Null while the flow animation is off.
    ui::Switch* clockToggle() const { return clockToggle_; }

private:
    void showClockRow(bool shown);

    std::unique_ptr<PrefSetting<bool>> showRadarStrip_;
    std::unique_ptr<PrefSetting<bool>> defaultToModular_;
    std::unique_ptr<PrefSetting<std::int64_t>> refreshPreset_;
    std::unique_ptr<PrefSetting<bool>> showModularParticles_;
    std::unique_ptr<PrefSetting<bool>> showClockParticles_;
    PrefControls controls_;
    PrefCard* studio_ = nullptr;
    QWidget* clockBlock_ = nullptr;
    ui::Switch* clockToggle_ = nullptr;
    std::unique_ptr<PrefControls> clockControls_;
};

}  // namespace qv::widgets
