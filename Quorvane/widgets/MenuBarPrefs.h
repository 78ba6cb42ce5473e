// MenuBarPrefs: the Menu Bar section, the tray helper on or off, the MIDI
// inputs and outputs it watches with their short labels, and its pill and
// login switches. The view shows MenuBarPrefsModel, which does the work.
//
// Showing the section loads the stored values into the switches without
// acting on them: only the user's own changes store, start the helper or send
// events. The device lists are read once per showing.
#pragma once

#include <QWidget>

#include <string>
#include <string_view>

#include "Quorvane/widgets/MenuBarPrefsModel.h"
#include "Quorvane/widgets/PrefsServices.h"

class QVBoxLayout;

namespace qv::ui {
class Switch;
}

namespace qv::widgets {

class PrefCard;

class MenuBarPrefs : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarPrefs(QWidget* parent = nullptr);
    explicit MenuBarPrefs(const PrefsServices& services, QWidget* parent = nullptr);
    ~MenuBarPrefs() override;

    // Reads the stored state again and redraws.
    void load();
    // The Enable switch turned to `enabled` (as the user's click).
    void setEnabled(bool enabled);
    void persistLists() { model_.persistLists(); }
    void removeSource(const std::string& name);
    std::string iconText(const std::string& deviceKey) const { return model_.iconText(deviceKey); }
    void setIconText(const std::string& deviceKey, std::string_view text) { model_.setIconText(deviceKey, text); }
    static std::string abbreviatedDeviceName(std::string_view name) {
        return MenuBarPrefsModel::abbreviatedDeviceName(name);
    }

    const MenuBarPrefsModel& model() const { return model_; }
    ui::Switch* enableSwitch() const { return enable_; }
    // Null while the helper is off.
    PrefCard* inputsCard() const { return inputs_; }
    PrefCard* outputsCard() const { return outputs_; }

private:
    void rebuild();
    void rebuildDevices();
    PrefCard* makeInputsCard();
    PrefCard* makeOutputsCard();
    QWidget* makeLabelField(const std::string& deviceKey, const std::string& name);

    MenuBarPrefsModel model_;
    ui::Switch* enable_ = nullptr;
    QWidget* enabledPart_ = nullptr;
    QVBoxLayout* enabledLayout_ = nullptr;
    PrefCard* inputs_ = nullptr;
    PrefCard* outputs_ = nullptr;
};

}  // namespace qv::widgets
