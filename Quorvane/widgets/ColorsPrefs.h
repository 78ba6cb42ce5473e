// ColorsPrefs: the section titled "Display", the numbering of Program Change
// values, the labels of controller numbers (in the suite shared with the
// helper, as every reader of it looks there) and the colour of each message
// kind, with a reset to the default colours.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "Quorvane/widgets/PrefControls.h"
#include "Quorvane/widgets/PrefsServices.h"

class QComboBox;
class QPushButton;

namespace qv::widgets {

class ColorRow;

class ColorsPrefs : public QWidget {
    Q_OBJECT
public:
    explicit ColorsPrefs(QWidget* parent = nullptr);
    explicit ColorsPrefs(const PrefsServices& services, QWidget* parent = nullptr);
    ~ColorsPrefs() override;

    // "Reset Colors to Defaults": sends "colors_reset", removes the nine
    // colour keys, and the rows on screen show the defaults at once.
    void resetColors();

    const std::vector<ColorRow*>& colorRows() const { return rows_; }
    QComboBox* numberingPicker() const { return numbering_; }
    QComboBox* ccLabelsPicker() const { return ccLabels_; }
    QPushButton* resetButton() const { return reset_; }

private:
    PrefsServices services_;
    std::unique_ptr<PrefSetting<std::int64_t>> programChangeBase_;
    std::unique_ptr<PrefSetting<std::int64_t>> ccNameDisplayMode_;
    PrefControls controls_;
    std::vector<ColorRow*> rows_;
    QComboBox* numbering_ = nullptr;
    QComboBox* ccLabels_ = nullptr;
    QPushButton* reset_ = nullptr;
};

}  // namespace qv::widgets
