// FlippedContainerView: the document view of the endpoint popover's scroll
// area. Widgets are already y-down, so the pieces stack from the top with
// growing y without anything added.
#pragma once

#include <QWidget>

namespace qv {

class FlippedContainerView : public QWidget {
    Q_OBJECT
public:
    explicit FlippedContainerView(QWidget* parent = nullptr) : QWidget(parent) {}
    static constexpr bool isFlipped() { return true; }
};

}  // namespace qv
