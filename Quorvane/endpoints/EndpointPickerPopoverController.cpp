/*
 * Builds the endpoint picker's popover and carries out what its rows ask for. The constructor lays
 * out the fixed frame once; rebuildContent then reads the row lists, takes the order of the pieces
 * from endpointPopoverPieces and stacks one widget per piece in the scrolled document. The widgets
 * call back into the controller through lambdas that hold a guarded pointer. A pick or a
 * disconnect is reported through onSelect_ and then closes the popover, while adding, renaming or
 * deleting a port changes the live port manager and rebuilds the list with the popover still open.
 * The rows' marks are worked out from selection_ at each rebuild.
 */
#include "Quorvane/endpoints/EndpointPickerPopoverController.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "Quorvane/endpoints/EndpointChoiceRowView.h"
#include "Quorvane/endpoints/EndpointFooterButton.h"
#include "Quorvane/endpoints/EndpointSectionHeaderView.h"
#include "Quorvane/endpoints/EndpointViewParts.h"
#include "Quorvane/endpoints/EndpointViewSymbols.h"
#include "Quorvane/endpoints/EndpointVirtualRowView.h"
#include "Quorvane/endpoints/FlippedContainerView.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

// Shared by the popover, the document and the pieces in it. The scroll area does not resize its
// document, so their widths agree only because all of them use this value.
constexpr int kPopoverWidth = static_cast<int>(kEndpointDocumentWidth);

QLabel* makePlainLabel(QWidget* parent, const QString& text, ui::Font font, ui::Color color) {
    auto* label = new QLabel(text, parent);  // owned by the parent
    label->setFont(ui::Fonts::qfont(font));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::toQColor(color));
    label->setPalette(pal);
    // No layout manages these labels. Callers centre them by width() and height(), which are right
    // only once the label has taken the size of its text.
    label->adjustSize();
    return label;
}

QLabel* makeSymbolLabel(QWidget* parent, const std::string& name, int size, ui::Color tint) {
    auto* icon = new QLabel(parent);  // owned by the parent
    icon->setPixmap(ui::QtPainter::symbolPixmap(name, size, tint));
    icon->resize(size, size);
    return icon;
}

// A one-pixel line inset by 12 on both sides: at a width of 360 the fill runs from 12 to 348.
// Below a width of 24 the fill is clamped to nothing instead of turning negative.
class PopoverSeparator final : public QWidget {
public:
    PopoverSeparator() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(12, 0, std::max(0, width() - 24), height()),
                   ui::toQColor(ui::Theme::separator().withAlpha(0.5)));
    }
};

// Returns the first port with this unique ID, or null when there is none. Rows remember only the
// ID, so an edit looks its port up again and must cope with a port that has gone since the list
// was built. The result is a shared pointer of its own, which keeps the port alive while the
// manager is asked to remove it.
template <typename Port>
std::shared_ptr<Port> findPort(const std::vector<std::shared_ptr<Port>>& ports, std::int32_t uid) {
    for (const auto& p : ports)
        if (p->uniqueID() == uid) return p;
    return nullptr;
}

}  // namespace

EndpointPickerPopoverController::EndpointPickerPopoverController(EndpointPickerMode mode,
                                                                 std::optional<SelectionResult> selection,
                                                                 std::function<void(const SelectionResult&)> onSelect)
    : mode_(mode), selection_(std::move(selection)), onSelect_(std::move(onSelect)) {
    // Comes ahead of makeTitleHeader, which turns its symbol name into a pixmap at once and not at
    // paint time.
    ensureEndpointViewSymbols();
    setObjectName("endpoint-picker-popover");
    setFixedWidth(kPopoverWidth);
    // paintEvent fills only a rounded rectangle; without this attribute the corners outside it
    // would not be see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* stack = new QVBoxLayout(this);  // owned by this widget
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    titleHeader_ = makeTitleHeader();
    stack->addWidget(titleHeader_);
    stack->addWidget(makeSeparator());

    scrollView_ = new QScrollArea(this);
    scrollView_->setFocusPolicy(Qt::NoFocus);  // its rows are the keyboard's stops
    scrollView_->setObjectName("endpoint-picker-scroll");
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // rebuildContent sizes the document itself. Were the scroll area to resize it to the viewport,
    // a long list could lose the height that makes it scroll.
    scrollView_->setWidgetResizable(false);
    scrollView_->setFixedHeight(static_cast<int>(kEndpointScrollHeight));
    // No background of its own: the HUD fill shows through the list.
    scrollView_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scrollView_->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    scrollView_->viewport()->setAutoFillBackground(false);
    documentView_ = new FlippedContainerView;
    documentView_->setObjectName("endpoint-picker-document");
    documentView_->setGeometry(0, 0, kPopoverWidth, static_cast<int>(kEndpointScrollHeight));
    documentView_->setAutoFillBackground(false);
    scrollView_->setWidget(documentView_);  // the scroll area owns it now
    stack->addWidget(scrollView_);

    stack->addWidget(makeSeparator());
    // A QPointer turns null when the popover is destroyed, so an action that fires after that does
    // nothing instead of reaching a dead object.
    QPointer<EndpointPickerPopoverController> weak(this);
    footer_ = new EndpointFooterButton("Disconnect", "xmark.circle", [weak] {
        // This is the class's own disconnect, which hides the QObject functions of that name; it
        // has nothing to do with signals and slots.
        if (weak) weak->disconnect();
    });
    stack->addWidget(footer_);
    // The parts add up to exactly this height: title 44, separator 1, list 334, separator 1 and
    // footer 40 make 420. A change to one of them has to be balanced in another.
    setFixedHeight(static_cast<int>(preferredHeight));

    // Last, because it needs documentView_ as well as mode_ and selection_. Nothing in the
    // constructor calls onClose, so the opener can set it afterwards.
    rebuildContent();
}

EndpointPickerPopoverController::~EndpointPickerPopoverController() = default;

void EndpointPickerPopoverController::paintEvent(QPaintEvent*) {
    // The HUD material with its rounded corners.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    // The opaque dark colour goes down first and the theme's HUD colour over it, so whatever lies
    // behind the popover stays hidden even where the theme colour has some transparency.
    p.fillPath(path, QColor(30, 30, 32));
    p.fillPath(path, ui::toQColor(ui::Theme::material(ui::Material::hudWindow)));
}

QWidget* EndpointPickerPopoverController::makeTitleHeader() {
    auto* header = new QWidget;
    header->setObjectName("endpoint-picker-title");
    header->setFixedHeight(static_cast<int>(kTitleHeight));
    const bool input = mode_ == EndpointPickerMode::input;
    auto* icon =
        makeSymbolLabel(header, input ? "arrow.down.to.line" : "arrow.up.from.line", 14, ui::Theme::secondaryLabel());
    // Centres the 14-pixel icon by hand: 44 / 2 - 7 puts its top at 15.
    icon->move(16, static_cast<int>(kTitleHeight / 2 - 7));
    auto* label = makePlainLabel(header, input ? "Select MIDI Source" : "Select MIDI Destination",
                                 ui::Font::system(12, ui::FontWeight::semibold), ui::Theme::secondaryLabel());
    label->setObjectName("title");
    // Left margin, icon width and gap put the text at x = 36. The 14 has to follow the icon size
    // passed above.
    label->move(16 + 14 + 6, static_cast<int>(kTitleHeight / 2 - label->height() / 2));
    return header;
}

QWidget* EndpointPickerPopoverController::makeSeparator() {
    return new PopoverSeparator;
}

QWidget* EndpointPickerPopoverController::makePlaceholderRow() {
    auto* row = new QWidget;
    row->setObjectName("endpoint-placeholder");
    // Pinning the height makes pieceHeight take it as it is; the row has no layout from which a
    // fitting height could come.
    row->setFixedHeight(static_cast<int>(kEndpointPlaceholderHeight));
    auto* label =
        makePlainLabel(row, "None", ui::Font::system(10), endpoints::readablePickerText(ui::Theme::quaternaryLabel()));
    label->setObjectName("placeholder");
    label->move(12, static_cast<int>(kEndpointPlaceholderHeight / 2 - label->height() / 2));
    return row;
}

QWidget* EndpointPickerPopoverController::makeEmptyState() {
    auto* block = new QWidget;
    block->setObjectName("endpoint-empty-state");
    block->setFixedHeight(static_cast<int>(kEndpointEmptyStateHeight));
    auto* icon = makeSymbolLabel(block, "cable.connector.slash", 24, ui::Theme::quaternaryLabel());
    // Half the icon's 24 pixels is taken off the middle, so in a width of 360 it starts at x =
    // 168.
    icon->move(kPopoverWidth / 2 - 12, 24);
    const bool input = mode_ == EndpointPickerMode::input;
    auto* label = makePlainLabel(block, input ? "No MIDI sources detected" : "No MIDI destinations detected",
                                 ui::Font::system(11), endpoints::readablePickerText(ui::Theme::quaternaryLabel()));
    label->setObjectName("empty-state");
    // Top margin, icon height and gap: the text starts at y = 56, centred by its own measured
    // width.
    label->move(kPopoverWidth / 2 - label->width() / 2, 24 + 24 + 8);
    return block;
}

EndpointRowLists EndpointPickerPopoverController::buildRowModels(EndpointPickerMode mode) {
    // The model is fetched anew on each call, so a rebuild sees the ports that an edit has just
    // added or removed. A missing model is passed on as null.
    const auto model = ActivityViewModel::current();
    return buildEndpointRowModels(mode, model.get());
}

// Turns one piece into a widget without a parent; rebuildContent adopts and places it. The lists
// are used only for the counts in the section headers, as a row piece carries its own model.
QWidget* EndpointPickerPopoverController::makePiece(const EndpointPopoverPiece& piece, const EndpointRowLists& lists) {
    using Kind = EndpointPopoverPiece::Kind;
    QPointer<EndpointPickerPopoverController> weak(this);
    const bool input = mode_ == EndpointPickerMode::input;
    switch (piece.kind) {
        case Kind::devicesHeader:
            return new EndpointSectionHeaderView("Devices & Apps", "keyboard", ui::Theme::systemBlue(),
                                                 static_cast<int>(lists.devices.size()), std::nullopt, nullptr);
        case Kind::virtualHeader:
            // The only header given an add action. The other two pass null and so get no add
            // button, since the application can create virtual ports but not devices or buses.
            return new EndpointSectionHeaderView(
                input ? "Virtual Inputs" : "Virtual Outputs", "point.3.connected.trianglepath.dotted",
                ui::Theme::systemPurple(), static_cast<int>(lists.virtualPorts.size()),
                std::string(input ? "Apps can send MIDI here" : "Apps can receive MIDI here"), [weak] {
                    if (weak) weak->addVirtualPort();
                });
        case Kind::iacHeader:
            return new EndpointSectionHeaderView("IAC Buses", "arrow.triangle.branch", ui::Theme::systemOrange(),
                                                 static_cast<int>(lists.iacBuses.size()), std::nullopt, nullptr);
        case Kind::deviceRow:
        case Kind::iacRow: {
            // Copied, and captured by value below, because the pieces and lists live only while
            // rebuildContent runs and the click comes later. The dereference relies on row pieces
            // always carrying a row.
            const EndpointRowModel row = *piece.row;
            // The mark is fixed when the view is made. A later change of selection_ shows only
            // after the next rebuild.
            return new EndpointChoiceRowView(row, isEndpointRowSelected(row.kind, selection_), [weak, row] {
                if (weak) weak->choose(row);
            });
        }
        case Kind::virtualRow: {
            const EndpointRowModel row = *piece.row;
            return new EndpointVirtualRowView(
                row, isEndpointRowSelected(row.kind, selection_),
                [weak, row] {
                    if (weak) weak->choose(row);
                },
                [weak, row](const std::string& name) {
                    if (weak) weak->renameVirtualPort(row, name);
                },
                [weak, row] {
                    if (weak) weak->deleteVirtualPort(row);
                });
        }
        case Kind::placeholder:
            return makePlaceholderRow();
        case Kind::emptyState:
            return makeEmptyState();
    }
    // Reached only by a kind without a case above; rebuildContent skips a null piece.
    return nullptr;
}

double EndpointPickerPopoverController::pieceHeight(QWidget* piece) {
    if (piece->minimumHeight() == piece->maximumHeight()) return piece->maximumHeight();
    // The final width is set first, so that a size hint that depends on the width is taken for
    // 360. A hint of 18 gives 24, and so does the -1 of a plain widget without a layout.
    piece->resize(kPopoverWidth, 1);
    return std::max(24, piece->sizeHint().height());
}

void EndpointPickerPopoverController::rebuildContent() {
    // The old pieces go on the next turn: one of them may be what asked.
    for (QWidget* child : documentView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Detaching takes the old piece out of the document at once, although the object lives on
        // until the event loop deletes it. Otherwise old and new pieces would both be children of
        // the document for a while.
        child->setParent(nullptr);
        child->deleteLater();
    }
    const EndpointRowLists lists = buildRowModels(mode_);
    double y = 0;
    for (const EndpointPopoverPiece& piece : endpointPopoverPieces(lists)) {
        QWidget* view = makePiece(piece, lists);
        if (!view) continue;
        view->setParent(documentView_);
        const double h = pieceHeight(view);
        view->setGeometry(0, static_cast<int>(y), kPopoverWidth, static_cast<int>(h));
        // Setting a parent hides a widget, and a child added to a parent that is already on screen
        // does not appear by itself, so each piece is shown explicitly.
        view->show();
        y += h;
    }
    // Leaves 8 pixels below the last piece and never goes under the height of the scroll area.
    // Pieces that end at 168 would need 176, so the document stays at 334 and does not scroll.
    documentView_->resize(kPopoverWidth, static_cast<int>(std::max(kEndpointScrollHeight, y + 8)));
}

void EndpointPickerPopoverController::choose(const EndpointRowModel& row) {
    // Worked out before the callbacks run, so the row is not read again after them. The choice is
    // stored first, so selection() already gives the new value when onSelect is called.
    const SelectionResult result = selectionForRow(row);
    selection_ = result;
    if (auto onSelect = onSelect_) onSelect(result);
    // Called through a copy, so a handler that clears or replaces onClose does not destroy the
    // function it is running in.
    if (auto close = onClose) close();
}

// Reports a disconnect even when nothing was chosen, and leaves selection_ as it was, since the
// popover closes right after.
void EndpointPickerPopoverController::disconnect() {
    if (auto onSelect = onSelect_) onSelect(EndpointSelection::Disconnect{});
    if (auto close = onClose) close();
}

// Creates a port in the picker's direction under the manager's default name. The new port is
// neither chosen nor reported; the user picks it from the rebuilt list.
void EndpointPickerPopoverController::addVirtualPort() {
    const auto model = ActivityViewModel::current();
    if (!model || !model->virtualPortManager()) return;
    if (mode_ == EndpointPickerMode::output)
        model->virtualPortManager()->createOutput();
    else
        model->virtualPortManager()->createInput();
    rebuildContent();
}

// Renames the port behind a virtual row. Other kinds of row, or a port that has gone, change no
// port, but the list is still rebuilt and so shows the names the manager really holds. The choice
// survives because rows are matched by unique ID and not by name.
void EndpointPickerPopoverController::renameVirtualPort(const EndpointRowModel& row, const std::string& newName) {
    const auto model = ActivityViewModel::current();
    if (!model || !model->virtualPortManager()) return;
    auto& ports = *model->virtualPortManager();
    if (row.kind.kind == EndpointRowKind::Case::virtualPort) {
        if (mode_ == EndpointPickerMode::output) {
            // The mode decides which of the manager's lists is searched; inputs and outputs have
            // separate rename calls.
            if (auto port = findPort(ports.outputs(), row.kind.uid)) ports.renameOutput(port, newName);
        } else if (auto port = findPort(ports.inputs(), row.kind.uid)) {
            ports.renameInput(port, newName);
        }
    }
    rebuildContent();
}

// Deletes the port behind a virtual row and, if it was the current choice, clears the choice and
// reports a disconnect. The popover stays open either way, because onClose is not called.
void EndpointPickerPopoverController::deleteVirtualPort(const EndpointRowModel& row) {
    const auto model = ActivityViewModel::current();
    if (!model || !model->virtualPortManager()) return;
    if (row.kind.kind != EndpointRowKind::Case::virtualPort) return;
    auto& ports = *model->virtualPortManager();
    if (mode_ == EndpointPickerMode::output) {
        if (auto port = findPort(ports.outputs(), row.kind.uid)) ports.removeOutput(port);
    } else if (auto port = findPort(ports.inputs(), row.kind.uid)) {
        ports.removeInput(port);
    }
    // Only a virtual choice can match. With row ID 7, a chosen Virtual 7 is cleared, while a
    // chosen Endpoint 7 stays, as it names something else.
    const auto* chosen = selection_ ? std::get_if<EndpointSelection::Virtual>(&*selection_) : nullptr;
    if (chosen && chosen->uid == row.kind.uid) {
        // Cleared before reporting, so the handler sees no choice and a second delete of the same
        // row reports nothing.
        selection_.reset();
        if (auto onSelect = onSelect_) onSelect(EndpointSelection::Disconnect{});
    }
    // After the choice is settled, so that the new rows are marked by the final selection_.
    rebuildContent();
}

}  // namespace qv
