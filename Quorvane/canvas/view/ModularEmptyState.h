// ModularEmptyState: the hint over a studio canvas without nodes: how to
// start, and one button that opens the template catalogue. It keeps no
// state; the studio layout decides when it shows and supplies the action.
#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace qv {

class ModularEmptyState : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kText = "Drag a module from the palette to start, or load a template.";

    explicit ModularEmptyState(std::function<void()> onBrowseTemplates, QWidget* parent = nullptr);
    QAbstractButton* browseButton() const { return browse_; }

private:
    std::function<void()> onBrowseTemplates_;
    QAbstractButton* browse_;
};

}  // namespace qv
