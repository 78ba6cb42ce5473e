// BottomAnchoredScrollArea: a vertical scroll area anchored at its bottom
// edge. It opens on the end of its content and follows the content as it
// grows, unless the person has scrolled up to read; scrolling back to the
// bottom anchors it again.
#pragma once

#include <QScrollArea>

namespace qv::ui {

class BottomAnchoredScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit BottomAnchoredScrollArea(QWidget* parent = nullptr);

    bool isAnchoredAtBottom() const { return anchored_; }

private:
    bool anchored_ = true;
    bool adjusting_ = false;
};

}  // namespace qv::ui
