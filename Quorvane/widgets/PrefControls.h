// Controls bound to a PrefSetting: a user change writes the key at once, and
// the control follows the key when it changes elsewhere. The subscriptions
// live in the PrefControls object, which the section view owns.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Quorvane/widgets/PrefSetting.h"
#include "platform/base/Observable.h"

class QComboBox;

namespace qv::ui {
class Switch;
}

namespace qv::widgets {

class PrefControls {
public:
    template <typename T>
    using Options = std::vector<std::pair<QString, T>>;

    // A switch without a title.
    ui::Switch* toggle(PrefSetting<bool>& setting);
    // A pop-up of the options; `width` 0 keeps its natural width. A stored
    // value that is none of the options selects nothing.
    QComboBox* picker(PrefSetting<std::int64_t>& setting, Options<std::int64_t> options, int width);
    QComboBox* picker(PrefSetting<std::string>& setting, Options<std::string> options, int width);

    // Keeps an observer of a setting for as long as the controls live.
    template <typename T, typename Fn>
    void onChange(PrefSetting<T>& setting, Fn fn) {
        subscriptions_.push_back(setting.subscribe(std::move(fn)));
    }

private:
    template <typename T>
    QComboBox* makePicker(PrefSetting<T>& setting, Options<T> options, int width);

    std::vector<Subscription> subscriptions_;
};

}  // namespace qv::widgets
