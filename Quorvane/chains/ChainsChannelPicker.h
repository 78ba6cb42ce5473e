// ChainsChannelPicker: the popover content of a chain's channel buttons. The
// title "Channel" over a grid of 17 cells in 8 columns: the zero cell, labelled
// by the caller ("All" for the input, "Thru" for the output), then channels 1
// to 16. A cell sets the bound value (0 or its channel); the picker neither
// closes itself nor posts anything. See ChainsChannelTranslations.h for what
// the slots make of the value.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "platform/ui/core/Binding.h"

class QAbstractButton;

namespace qv {

class ChainsChannelPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kPadding = 14;
    static constexpr int kColumns = 8;
    static constexpr int kCellWidth = 30;
    static constexpr int kCellHeight = 26;
    static constexpr int kGridSpacing = 5;

    ChainsChannelPicker(ui::Binding<int> selection, std::string zeroLabel, QWidget* parent = nullptr);

    // Re-reads the binding, for a value changed elsewhere.
    void refresh();

private:
    class Grid;

    ui::Binding<int> selection_;
    std::string zeroLabel_;
    Grid* grid_ = nullptr;
};

}  // namespace qv
