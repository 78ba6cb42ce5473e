// The labels of a picker whose text would not read on the pickers'
// background (below 4.5:1), named with their text and ratio.
#pragma once

#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "Quorvane/endpoints/EndpointViewParts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/core/Contrast.h"

namespace qv::testing {

inline std::vector<std::string> unreadableLabels(const QWidget& root) {
    std::vector<std::string> out;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        label->ensurePolished();  // a style sheet sets its colour here
        if (label->text().isEmpty() || !label->isVisibleTo(root.window())) continue;
        const QColor c = label->palette().color(QPalette::WindowText);
        const ui::Color text = ui::Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF());
        const double ratio = ui::contrastRatio(text, endpoints::pickerBackground());
        if (ratio < ui::kReadableContrast) out.push_back(label->text().toStdString() + " " + std::to_string(ratio));
    }
    return out;
}

}  // namespace qv::testing
