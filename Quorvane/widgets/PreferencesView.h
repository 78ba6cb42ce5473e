// PreferencesView: the content of the preferences window, a sidebar of
// sections and the selected section's settings; it starts on General.
#pragma once

#include <QWidget>

namespace qv {

class PreferencesView : public QWidget {
public:
    explicit PreferencesView(QWidget* parent = nullptr);
    ~PreferencesView() override;
};

}  // namespace qv
