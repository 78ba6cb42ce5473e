// ToolHelpPopoverController: the help card of one tool kind, a dark column
// of fixed width inside a vertical scroll area. It lays out the kind's
// ToolHelpEntry: header, summary, then the controls, header-menu, MIDI-learn
// and value-input sections that the entry has. Hosts make a new card for
// every showing, so help always opens at the top.
#pragma once

#include <QPointer>
#include <QWidget>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/nodeviews/ToolHelpEntry.h"
#include "platform/ui/core/Color.h"

class QScrollArea;

namespace qv {

class ToolHelpPopoverController : public QWidget {
    Q_OBJECT
public:
    static constexpr int preferredWidth = 348;
    static constexpr int preferredHeight = 440;
    static constexpr int columnWidth = 320;
    // The note of a MIDI-learn section whose list has no general entry.
    static constexpr std::string_view standardMidiLearnNote =
        "A yellow dot marks learnable controls, but it is not a button. Right-click any learnable control and "
        "choose 'MIDI Learn' from the menu, then move any CC knob to bind. Right-click again to view or remove "
        "the binding. Some fields also have an antenna icon button for one-shot capture: click it, then press a "
        "note or CC to set that value directly.";

    explicit ToolHelpPopoverController(ToolType toolType, QWidget* parent = nullptr);
    // Shows `entry` in place of the kind's own (tests of entries the table lacks).
    ToolHelpPopoverController(ToolType toolType, const ToolHelpEntry& entry, QWidget* parent = nullptr);

    ToolType toolType() const { return toolType_; }
    ui::Color accentColor() const { return accentColor_; }
    QScrollArea* scrollView() const;
    // The content column inside the scroll area.
    QWidget* column() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(const ToolHelpEntry& entry);

    ToolType toolType_;
    ui::Color accentColor_;
    ui::Color backgroundColor_ = ui::Color::rgb(0.15, 0.15, 0.15);
    ui::Color primaryTextColor_ = ui::Color::rgb(0.94, 0.94, 0.94);
    ui::Color secondaryTextColor_ = ui::Color::rgb(0.78, 0.78, 0.78);
    QPointer<QScrollArea> scrollView_;
    QPointer<QWidget> column_;
    bool didSetInitialScrollPosition_ = false;
};

}  // namespace qv
