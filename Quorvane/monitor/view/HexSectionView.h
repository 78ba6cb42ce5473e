// HexSectionView: a titled hex dump ("HEX DUMP", the byte count and, when
// asked for, a copy button whose "Copied" confirmation lasts 1.5 s after the
// latest copy). Leaving the screen cancels a pending reset.
#pragma once

#include <QWidget>

#include "Quorvane/monitor/view/HexDump.h"

class QAbstractButton;
class QLabel;

namespace qv::ui {
class Pasteboard;
class Scheduler;
}  // namespace qv::ui

namespace qv::monitor {

class HexView;

class HexSectionView : public QWidget {
    Q_OBJECT
public:
    HexSectionView(Bytes data, bool showCopyButton, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard,
                   QWidget* parent = nullptr);

    // The copy button's action.
    void copyHex();
    const HexCopyFeedback& feedback() const { return feedback_; }
    bool showCopied() const { return feedback_.showCopied(); }
    // Null when the section has no copy button.
    QAbstractButton* copyButton() const { return copyButton_; }
    QLabel* copiedLabel() const { return copied_; }
    QLabel* countLabel() const { return count_; }
    HexView* hexView() const { return hex_; }
    const Bytes& data() const;

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Pasteboard& pasteboard_;
    HexCopyFeedback feedback_;
    QAbstractButton* copyButton_ = nullptr;
    QLabel* copied_ = nullptr;
    QLabel* count_ = nullptr;
    HexView* hex_ = nullptr;
    QWidget* box_ = nullptr;
};

}  // namespace qv::monitor
