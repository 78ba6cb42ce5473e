// GeneralPrefs: the General section, the mode a new window starts in and the
// size of the message buffer, both in the standard defaults.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "Quorvane/widgets/PrefControls.h"
#include "Quorvane/widgets/PrefsServices.h"

class QComboBox;

namespace qv::widgets {

class EditableStepper;

class GeneralPrefs : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDefaultAppModeKey = "defaultAppMode";
    static constexpr const char* kMaxMessagesKey = "maxMessages";

    explicit GeneralPrefs(QWidget* parent = nullptr);
    explicit GeneralPrefs(const PrefsServices& services, QWidget* parent = nullptr);
    ~GeneralPrefs() override;

    QComboBox* modePicker() const { return modePicker_; }
    EditableStepper* maxMessagesStepper() const { return stepper_; }

private:
    std::unique_ptr<PrefSetting<std::string>> defaultAppMode_;
    std::unique_ptr<PrefSetting<std::int64_t>> maxMessages_;
    PrefControls controls_;
    QComboBox* modePicker_ = nullptr;
    EditableStepper* stepper_ = nullptr;
};

}  // namespace qv::widgets
