/*
 * Creates switches and combo boxes and ties each to a setting both ways: a signal raised by the
 * user writes the setting, and a stored subscription moves the control when the setting changes.
 * The signal handlers hold the setting by reference, so it must outlive the control.
 */
#include "Quorvane/widgets/PrefControls.h"

#include <QComboBox>
#include <QPointer>

#include "platform/ui/Switch.h"

namespace qv::widgets {

ui::Switch* PrefControls::toggle(PrefSetting<bool>& setting) {
    auto* control = new ui::Switch;
    control->setChecked(setting.value());
    control->setAccessibleName(QString::fromStdString(setting.key()));
    // clicked: only the user's changes write; following the key does not.
    QObject::connect(control, &ui::Switch::clicked, control, [&setting](bool on) { setting.set(on); });
    // The subscription belongs to this object and can outlast the widget; the QPointer turns null
    // when Qt deletes the widget, and the update is then skipped.
    QPointer<ui::Switch> guard = control;
    onChange(setting, [guard](bool on) {
        if (guard) guard->setChecked(on);
    });
    return control;
}

template <typename T>
QComboBox* PrefControls::makePicker(PrefSetting<T>& setting, Options<T> options, int width) {
    auto* control = new QComboBox;
    for (const auto& [text, value] : options) control->addItem(text);
    if (width > 0) control->setFixedWidth(width);
    control->setAccessibleName(QString::fromStdString(setting.key()));
    // Keeps its own copy of the options, since the subscription calls it long after makePicker
    // returns. With values a and b, b gives 1 and an unknown value gives -1, which clears the
    // selection; among duplicates the first wins.
    const auto indexOf = [options](const T& value) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i].second == value) return static_cast<int>(i);
        }
        return -1;
    };
    control->setCurrentIndex(indexOf(setting.value()));
    // activated: the user's choice only.
    QObject::connect(control, &QComboBox::activated, control, [&setting, options](int index) {
        if (index >= 0 && index < static_cast<int>(options.size())) setting.set(options[index].second);
    });
    QPointer<QComboBox> guard = control;
    onChange(setting, [guard, indexOf](const T& value) {
        if (guard) guard->setCurrentIndex(indexOf(value));
    });
    return control;
}

QComboBox* PrefControls::picker(PrefSetting<std::int64_t>& setting, Options<std::int64_t> options, int width) {
    return makePicker(setting, std::move(options), width);
}

QComboBox* PrefControls::picker(PrefSetting<std::string>& setting, Options<std::string> options, int width) {
    return makePicker(setting, std::move(options), width);
}

}  // namespace qv::widgets
