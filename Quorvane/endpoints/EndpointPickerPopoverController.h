// EndpointPickerPopoverController: the content of the endpoint picker's
// popover (360 x 420): a title bar, the scrolling list of the machine's
// sources or destinations ("Devices & Apps"), the application's own virtual
// ports of the direction (with add, rename and delete) and the IAC buses,
// and a "Disconnect" footer. It marks the current choice and reports a pick
// through onSelect. The list is read from the live root model when built and
// rebuilt after each add, rename and delete; it does not follow later
// changes. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "Quorvane/endpoints/EndpointPickerTypes.h"
#include "Quorvane/endpoints/EndpointRowModels.h"

class QScrollArea;

namespace qv {

class FlippedContainerView;
class EndpointFooterButton;

class EndpointPickerPopoverController : public QWidget {
    Q_OBJECT
public:
    static constexpr double preferredHeight = 420;
    static constexpr double kTitleHeight = 44;
    static constexpr double kSeparatorHeight = 1;

    EndpointPickerPopoverController(EndpointPickerMode mode, std::optional<SelectionResult> selection,
                                    std::function<void(const SelectionResult&)> onSelect);
    ~EndpointPickerPopoverController() override;

    // Set by the opener; closes the popover.
    std::function<void()> onClose;

    EndpointPickerMode mode() const { return mode_; }
    const std::optional<SelectionResult>& selection() const { return selection_; }
    QScrollArea* scrollView() const { return scrollView_; }
    FlippedContainerView* documentView() const { return documentView_; }
    EndpointFooterButton* footer() const { return footer_; }
    QWidget* titleHeader() const { return titleHeader_; }

    // The lists of the live root model (none: three empty lists).
    static EndpointRowLists buildRowModels(EndpointPickerMode mode);
    void rebuildContent();

    void choose(const EndpointRowModel& row);
    void disconnect();
    void addVirtualPort();
    void renameVirtualPort(const EndpointRowModel& row, const std::string& newName);
    void deleteVirtualPort(const EndpointRowModel& row);

    // The height a piece pinned itself to, else its fitting height (at least 24).
    static double pieceHeight(QWidget* piece);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeTitleHeader();
    QWidget* makeSeparator();
    QWidget* makePlaceholderRow();
    QWidget* makeEmptyState();
    QWidget* makePiece(const EndpointPopoverPiece& piece, const EndpointRowLists& lists);

    EndpointPickerMode mode_;
    std::optional<SelectionResult> selection_;
    std::function<void(const SelectionResult&)> onSelect_;
    QWidget* titleHeader_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    FlippedContainerView* documentView_ = nullptr;
    EndpointFooterButton* footer_ = nullptr;
};

}  // namespace qv
