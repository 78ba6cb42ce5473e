/*
 * Builds the endpoint picker's widget tree once and then, on refresh, recomputes its lists and
 * pushes them into rows that are kept by key. Changes reported by the MIDI and port managers queue
 * one shared refresh, while hover, rename and remove steps set picker state and refresh at once.
 * Rows hold no decisions of their own: they call back into the picker, which either changes its
 * hover, edit or confirmation state or hands a unique ID to one of the owner's closures. A refresh
 * ends by fitting the height, because rows and sections may have appeared or vanished. The
 * constructor must have built the sections before the first refresh, which it runs itself as its
 * last step.
 */
#include "Quorvane/endpoints/MIDIEndpointPickerView.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "Quorvane/endpoints/EndpointViewParts.h"
#include "Quorvane/endpoints/EndpointViewSymbols.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyedChildren.h"
#include "platform/ui/Theme.h"

namespace qv {

using Lists = MIDIEndpointPickerLists;
using endpoints::CountBadge;
using endpoints::ElidedText;
using endpoints::RowFrame;
using endpoints::SelectionDot;
using endpoints::SymbolButton;
using endpoints::SymbolView;

namespace endpoints {

// A header block and the rows below it, reconciled by id.
class PickerSection {
public:
    // The header is fixed after construction; later changes reach the section through the badge
    // count, the keyed rows and the visibility of the box. A null description or button leaves its
    // place out of the header altogether.
    PickerSection(QWidget* parent, const char* symbol, ui::Color tint, const std::string& title,
                  const char* description, QWidget* addButton) {
        box = new QWidget(parent);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QWidget(box);
        auto* block = new QVBoxLayout(header);
        block->setContentsMargins(10, 12, 10, 4);
        block->setSpacing(2);
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        row->addWidget(new SymbolView(symbol, 10, tint, header), 0, Qt::AlignVCenter);
        QString upper = QString::fromStdString(title).toUpper();
        row->addWidget(makeLabel(upper.toStdString(), ui::Font::system(10, ui::FontWeight::bold),
                                 ui::Theme::secondaryLabel(), header));
        row->addStretch(1);
        if (addButton) {
            // The button arrives without a parent, so the header becomes its owner here.
            addButton->setParent(header);
            row->addWidget(addButton, 0, Qt::AlignVCenter);
        }
        badge = new CountBadge(header);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        block->addLayout(row);
        if (description)
            block->addWidget(makeLabel(description, ui::Font::system(9),
                                       endpoints::readablePickerText(ui::Theme::quaternaryLabel()), header));
        column->addWidget(header);
        // Rows get a layout of their own below the header, so that reconciling them cannot disturb
        // the header block.
        rowsLayout = new QVBoxLayout;
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        column->addLayout(rowsLayout);
        rows = std::make_unique<ui::KeyedChildren>(rowsLayout);
    }

    // The widgets belong to the Qt parent chain that starts at the parent passed in; the section
    // itself owns just the keyed-children helper.
    QWidget* box = nullptr;
    CountBadge* badge = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    std::unique_ptr<ui::KeyedChildren> rows;
};

}  // namespace endpoints

namespace {

constexpr ui::Font kPickerNameFont = ui::Font::system(12);
constexpr ui::Font kPickerSelectedNameFont = ui::Font::system(12, ui::FontWeight::semibold);

// Maps the shared fill decision to colours. Selection is tested first there, so a selected row
// under the pointer stays at accent 0.12 and does not change to the 0.06 hover tint.
ui::Color pickerRowFill(bool selected, bool hovered) {
    switch (Lists::rowFill(selected, hovered)) {
        case Lists::RowFill::selected:
            return ui::Theme::accent().withAlpha(0.12);
        case Lists::RowFill::hovered:
            return endpoints::primaryAt(0.06);
        case Lists::RowFill::clear:
            break;
    }
    return ui::Color::clear();
}

// The line sits in a holder because the inset of 12 on both sides comes from the holder's layout
// margins. With no vertical margins the whole divider is 1 high, a figure that fitHeight relies
// on.
QWidget* pickerDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* pad = new QHBoxLayout(holder);
    pad->setContentsMargins(12, 0, 12, 0);
    auto* line = new QFrame(holder);
    line->setFixedHeight(1);
    // The colour is written with its alpha (#AARRGGBB), which Qt style sheets accept; the plain
    // #RRGGBB form would lose a translucent separator.
    line->setStyleSheet(QString("background: %1;").arg(ui::toQColor(ui::Theme::separator()).name(QColor::HexArgb)));
    pad->addWidget(line);
    return holder;
}

// One endpoint of the device or IAC list.
class PickerEndpointRow : public RowFrame {
public:
    // The row starts blank. Its content comes from show(), which the picker calls after creation
    // and again on later refreshes.
    explicit PickerEndpointRow(QWidget* parent = nullptr) : RowFrame(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 7, 10, 7);
        row->setSpacing(8);
        dot = new SelectionDot(this);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        name = new ElidedText({}, kPickerNameFont, ui::Theme::label(), this);
        subtitle = new ElidedText({}, ui::Font::system(10), ui::Theme::secondaryLabel(), this);
        texts->addWidget(name);
        texts->addWidget(subtitle);
        // The texts take the spare width, which keeps the checkmark at the right edge.
        row->addLayout(texts, 1);
        check = new SymbolView("checkmark", 10, ui::Theme::accent(), this);
        row->addWidget(check, 0, Qt::AlignVCenter);
    }
    // Sets every state-dependent property anew, so a reused row keeps nothing from the item or
    // selection it showed before. The name hides QWidget::show(), so a call on this type needs the
    // item and the hover flag.
    void show(const EndpointItem& item, bool hovered) {
        dot->setSelected(item.isSelected);
        name->setText(item.name);
        ui::setAccessibilityLabel(this, item.name);
        name->setFontSpec(item.isSelected ? kPickerSelectedNameFont : kPickerNameFont);
        // An absent and an empty subtitle count the same: the label is hidden and takes no room,
        // leaving the name centred alone.
        const bool hasSubtitle = item.subtitle && !item.subtitle->empty();
        subtitle->setVisible(hasSubtitle);
        if (hasSubtitle) subtitle->setText(*item.subtitle);
        check->setVisible(item.isSelected);
        setFill(pickerRowFill(item.isSelected, hovered), 6);
    }

    SelectionDot* dot;
    ElidedText* name;
    ElidedText* subtitle;
    SymbolView* check;
};

}  // namespace

// One own virtual port, in one of its three faces.
class MIDIEndpointPickerView::VirtualRow : public QWidget {
public:
    // All three faces are built up front and show() switches between them, so the name field
    // outlives a refresh during editing. The key is fixed for the row's life, since object names
    // and hover identities are derived from it here.
    VirtualRow(MIDIEndpointPickerView& picker, std::string key) : picker_(picker), key_(std::move(key)) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);

        normal_ = new RowFrame(this);
        // The key names the normal face and not the outer row, so a lookup by key yields the frame
        // that takes clicks and hover.
        normal_->setObjectName(QString::fromStdString(key_));
        auto* n = new QHBoxLayout(normal_);
        n->setContentsMargins(10, 7, 10, 7);
        n->setSpacing(8);
        dot_ = new SelectionDot(normal_);
        n->addWidget(dot_, 0, Qt::AlignVCenter);
        name_ = new ElidedText({}, kPickerNameFont, ui::Theme::label(), normal_);
        n->addWidget(name_, 1);
        check_ = new SymbolView("checkmark", 10, ui::Theme::accent(), normal_);
        n->addWidget(check_, 0, Qt::AlignVCenter);
        const ui::Color blue = ui::Theme::systemBlue(), red = ui::Theme::systemRed();
        rename_ = new SymbolButton("pencil.circle.fill", 14, blue.withAlpha(0.45), blue, normal_);
        remove_ = new SymbolButton("xmark.circle.fill", 14, red.withAlpha(0.35), red, normal_);
        rename_->setToolTip("Rename");
        remove_->setToolTip("Remove");
        // The object name equals the hover identity, for example "vi-" plus the port's id plus
        // "-rename", so one string serves both findItem and the hover comparison in show().
        rename_->setObjectName(QString::fromStdString(Lists::hoverID(key_, Lists::kRenameSuffix)));
        remove_->setObjectName(QString::fromStdString(Lists::hoverID(key_, Lists::kDeleteSuffix)));
        n->addWidget(rename_, 0, Qt::AlignVCenter);
        n->addWidget(remove_, 0, Qt::AlignVCenter);
        stack->addWidget(normal_);

        editor_ = new QWidget(this);
        auto* e = new QHBoxLayout(editor_);
        e->setContentsMargins(10, 5, 10, 5);
        e->setSpacing(6);
        editDot_ = new SelectionDot(editor_);
        e->addWidget(editDot_, 0, Qt::AlignVCenter);
        field_ = new endpoints::NameField(ui::Font::system(12), editor_);
        e->addWidget(field_, 1);
        const ui::Color green = ui::Theme::systemGreen();
        save_ = new SymbolButton("checkmark.circle.fill", 14, green.withAlpha(0.7), green, editor_);
        cancel_ =
            new SymbolButton("xmark.circle.fill", 14, ui::Color::white(0.3), ui::Theme::secondaryLabel(), editor_);
        save_->setToolTip("Save");
        cancel_->setToolTip("Cancel");
        save_->setObjectName(QString::fromStdString(Lists::hoverID(key_, Lists::kSaveSuffix)));
        cancel_->setObjectName(QString::fromStdString(Lists::hoverID(key_, Lists::kCancelSuffix)));
        e->addWidget(save_, 0, Qt::AlignVCenter);
        e->addWidget(cancel_, 0, Qt::AlignVCenter);
        stack->addWidget(editor_);

        confirm_ = new QWidget(this);
        auto* c = new QHBoxLayout(confirm_);
        c->setContentsMargins(10, 7, 10, 7);
        c->setSpacing(6);
        prompt_ = new ElidedText({}, ui::Font::system(11), ui::Theme::secondaryLabel(), confirm_);
        c->addWidget(prompt_, 1);
        no_ = new endpoints::TextButton("Cancel", ui::Font::system(10), ui::Theme::secondaryLabel(), confirm_);
        yes_ = new endpoints::TextButton("Remove", ui::Font::system(10, ui::FontWeight::semibold),
                                         ui::Theme::systemRed(), confirm_);
        // The confirmation buttons carry names for lookup but take no part in the picker's hover
        // state.
        no_->setObjectName(QString::fromStdString(key_ + "-confirm-cancel"));
        yes_->setObjectName(QString::fromStdString(key_ + "-confirm-remove"));
        c->addWidget(no_, 0, Qt::AlignVCenter);
        c->addWidget(yes_, 0, Qt::AlignVCenter);
        stack->addWidget(confirm_);

        normal_->setOnHover([this](bool in) { picker_.setHovered(key_, in); });
        // The handlers read uniqueID_ when they run and do not capture its value, so they use the
        // ID from the latest show().
        normal_->setOnClick([this] { picker_.selectVirtual(uniqueID_); });
        const auto hover = [this](SymbolButton* b, const char* suffix) {
            // The identity is composed once and captured by value, because the suffix and the
            // local helper are gone when the pointer arrives.
            b->setOnHover([this, id = Lists::hoverID(key_, suffix)](bool in) { picker_.setHovered(id, in); });
        };
        hover(rename_, Lists::kRenameSuffix);
        hover(remove_, Lists::kDeleteSuffix);
        hover(save_, Lists::kSaveSuffix);
        hover(cancel_, Lists::kCancelSuffix);
        connect(rename_, &QAbstractButton::clicked, this, [this] { picker_.beginRename(key_, portName_); });
        connect(remove_, &QAbstractButton::clicked, this, [this] { picker_.askRemove(key_); });
        connect(save_, &QAbstractButton::clicked, this, [this] { picker_.commitRename(uniqueID_); });
        connect(cancel_, &QAbstractButton::clicked, this, [this] { picker_.cancelRename(); });
        connect(no_, &QAbstractButton::clicked, this, [this] { picker_.cancelRemove(); });
        connect(yes_, &QAbstractButton::clicked, this, [this] { picker_.confirmRemove(uniqueID_); });
        // Submitting in the field takes the same path as the save button, and leaving it the same
        // path as the cancel button.
        field_->setOnSubmit([this] { picker_.commitRename(uniqueID_); });
        field_->setOnExit([this] { picker_.cancelRename(); });
        // The draft lives in the picker, and commitRename reads it from there and not from the
        // field. textChanged also fires for setText, so filling the field in show() writes the
        // same text back.
        connect(field_, &QLineEdit::textChanged, this,
                [this](const QString& text) { picker_.editingName_ = text.toStdString(); });
    }

    // Applies the port's current data together with the picker's edit, confirmation and hover
    // state. It runs on every refresh, even while the user is typing, and so must not disturb the
    // field.
    void show(const std::string& portName, std::int32_t uniqueID, bool selected) {
        portName_ = portName;
        uniqueID_ = uniqueID;
        auto face = Lists::virtualRowFace(key_, picker_.confirmingDeleteID_, picker_.editingItemID_);
        // The face has exactly one of three values, so one of these widgets is visible and the
        // other two give up their space.
        normal_->setVisible(face == Lists::RowFace::normal);
        editor_->setVisible(face == Lists::RowFace::editing);
        confirm_->setVisible(face == Lists::RowFace::confirming);

        dot_->setSelected(selected);
        editDot_->setSelected(selected);
        name_->setText(portName);
        ui::setAccessibilityLabel(normal_, portName);
        name_->setFontSpec(selected ? kPickerSelectedNameFont : kPickerNameFont);
        check_->setVisible(selected);
        // A button is offered just when the owner passed the matching closure for this mode.
        rename_->setVisible(picker_.canRename());
        remove_->setVisible(picker_.canRemove());
        const auto& hovered = picker_.hoveredItem_;
        // hoveredItem_ is optional; when empty it equals no string, so all the buttons fall back
        // to their resting look.
        rename_->setShownHovered(hovered == Lists::hoverID(key_, Lists::kRenameSuffix));
        remove_->setShownHovered(hovered == Lists::hoverID(key_, Lists::kDeleteSuffix));
        save_->setShownHovered(hovered == Lists::hoverID(key_, Lists::kSaveSuffix));
        cancel_->setShownHovered(hovered == Lists::hoverID(key_, Lists::kCancelSuffix));
        normal_->setFill(pickerRowFill(selected, hovered == key_), 6);
        prompt_->setText("Remove \"" + portName + "\"?");
        // The draft is copied in only on the step into editing. Calling setText on each refresh
        // would move the cursor to the end and drop the selection and undo history, for example
        // when a hover change arrives mid-word.
        if (face == Lists::RowFace::editing && !wasEditing_)
            field_->setText(QString::fromStdString(picker_.editingName_));
        // Recorded last, because the test above needs the face of the previous call.
        wasEditing_ = face == Lists::RowFace::editing;
    }

private:
    MIDIEndpointPickerView& picker_;
    const std::string key_;
    // Name and ID are copies from the latest show(), kept for the button handlers; the ID is 0
    // until then.
    std::string portName_;
    std::int32_t uniqueID_ = 0;
    bool wasEditing_ = false;
    RowFrame* normal_;
    SelectionDot* dot_;
    ElidedText* name_;
    SymbolView* check_;
    SymbolButton *rename_, *remove_;
    QWidget* editor_;
    SelectionDot* editDot_;
    endpoints::NameField* field_;
    SymbolButton *save_, *cancel_;
    QWidget* confirm_;
    ElidedText* prompt_;
    endpoints::TextButton *no_, *yes_;
};

// The order matters: sections and rows' containers first, then the subscriptions, then the first
// refresh. The config parameter has been moved from, so the body reads config_.
MIDIEndpointPickerView::MIDIEndpointPickerView(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    ensureEndpointViewSymbols();
    setObjectName("endpoint-picker");
    // A QWidget subclass does not paint a style sheet background without this attribute. The rule
    // below selects by object name, which keeps the background from spreading to child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#endpoint-picker { background: %1; }")
                      .arg(ui::toQColor(ui::Theme::material(ui::Material::ultraThin)).name(QColor::HexArgb)));
    const Mode mode = config_.mode;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    titleRow_ = new QWidget(this);
    auto* title = new QHBoxLayout(titleRow_);
    title->setContentsMargins(16, 12, 16, 8);
    title->setSpacing(6);
    const auto titleFont = ui::Font::system(12, ui::FontWeight::semibold);
    title->addWidget(new SymbolView(Lists::directionSymbol(mode), 12, ui::Theme::secondaryLabel(), titleRow_), 0,
                     Qt::AlignVCenter);
    title->addWidget(endpoints::makeLabel(Lists::title(mode), titleFont, ui::Theme::secondaryLabel(), titleRow_));
    title->addStretch(1);
    column->addWidget(titleRow_);
    column->addWidget(pickerDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFocusPolicy(Qt::NoFocus);  // its rows are the keyboard's stops
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling still works without visible bars, and no bar takes width from the rows.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, so rows fill it and the word-wrapped empty text
    // knows where to break.
    scroll_->setWidgetResizable(true);
    // The viewport and the content would otherwise paint their own background over the picker's
    // material.
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    listContent_ = new QWidget;
    auto* list = new QVBoxLayout(listContent_);
    list->setContentsMargins(6, 0, 6, 8);
    list->setSpacing(0);

    // Created without a parent; the virtual section adopts it below. The pointer is also kept in
    // add_ for addButton().
    auto* add = new SymbolButton("plus.circle.fill", 13, endpoints::sectionPurple().withAlpha(0.7),
                                 endpoints::sectionPurple().withAlpha(0.7));
    add->setToolTip(Lists::addHelp(mode));
    ui::setAccessibilityLabel(add, Lists::addHelp(mode));
    add->setObjectName("add-virtual-port");
    add_ = add;
    connect(add, &QAbstractButton::clicked, this, [this] { addPort(); });

    devices_ = std::make_unique<endpoints::PickerSection>(listContent_, "keyboard", endpoints::sectionBlue(),
                                                          "Devices & Apps", nullptr, nullptr);
    virtuals_ = std::make_unique<endpoints::PickerSection>(listContent_, "point.3.connected.trianglepath.dotted",
                                                           endpoints::sectionPurple(), Lists::virtualSectionTitle(mode),
                                                           Lists::virtualSectionDescription(mode), add);
    iacs_ = std::make_unique<endpoints::PickerSection>(listContent_, "arrow.triangle.branch",
                                                       endpoints::sectionOrange(), "IAC Buses", nullptr, nullptr);
    // The virtual section sits between the other two and is never hidden by refresh, so its add
    // button stays reachable with no ports at all. The device and IAC sections disappear when
    // empty.
    list->addWidget(devices_->box);
    list->addWidget(virtuals_->box);
    list->addWidget(iacs_->box);

    emptyState_ = new QWidget(listContent_);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(6);
    empty->addWidget(new SymbolView("cable.connector.slash", 20, ui::Theme::quaternaryLabel(), emptyState_), 0,
                     Qt::AlignHCenter);
    auto* emptyText = endpoints::makeLabel(Lists::emptyText(mode), ui::Font::system(11),
                                           endpoints::readablePickerText(ui::Theme::quaternaryLabel()), emptyState_);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    empty->addWidget(emptyText);
    list->addWidget(emptyState_);
    // Spare height collects at the bottom and does not stretch the rows apart.
    list->addStretch(1);
    // Done after the layout is in place, as QScrollArea requires for content to be sized properly.
    // The scroll area takes ownership of the content here.
    scroll_->setWidget(listContent_);
    column->addWidget(scroll_, 1);

    bottom_ = new QWidget(this);
    auto* bottom = new QVBoxLayout(bottom_);
    bottom->setContentsMargins(0, 0, 0, 4);
    bottom->setSpacing(0);
    bottom->addWidget(pickerDivider(bottom_));
    auto* disconnect = new RowFrame(bottom_);
    disconnect->setObjectName(Lists::kDisconnectID);
    ui::setAccessibilityLabel(disconnect, "Disconnect");
    auto* d = new QHBoxLayout(disconnect);
    d->setContentsMargins(16, 8, 16, 8);
    d->setSpacing(6);
    d->addWidget(new SymbolView("xmark.circle", 11, ui::Theme::secondaryLabel(), disconnect), 0, Qt::AlignVCenter);
    d->addWidget(endpoints::makeLabel("Disconnect", ui::Font::system(12), ui::Theme::secondaryLabel(), disconnect));
    d->addStretch(1);
    disconnect->setOnHover([this](bool in) { setHovered(Lists::kDisconnectID, in); });
    disconnect->setOnClick([this] {
        if (config_.closures.onSelectNone) config_.closures.onSelectNone();
    });
    // Stored as a plain widget pointer; refresh casts it back to RowFrame, so it must stay one.
    disconnect_ = disconnect;
    bottom->addWidget(disconnect);
    column->addWidget(bottom_);

    if (config_.midiManager) {
        listSubscriptions_.push_back(config_.midiManager->observeSources([this](const auto&) { scheduleRefresh(); }));
        listSubscriptions_.push_back(
            config_.midiManager->observeDestinations([this](const auto&) { scheduleRefresh(); }));
    }
    // Both port lists are watched in either mode. In input mode the virtual inputs are the
    // picker's rows, while the virtual outputs must be left out of the source list; output mode is
    // the mirror case. A changed list also means new port objects whose names need watching.
    if (config_.virtualPortManager) {
        listSubscriptions_.push_back(config_.virtualPortManager->observeInputs([this](const auto&) {
            watchPorts();
            scheduleRefresh();
        }));
        listSubscriptions_.push_back(config_.virtualPortManager->observeOutputs([this](const auto&) {
            watchPorts();
            scheduleRefresh();
        }));
    }
    // Covers ports that existed before the picker; the direct refresh then gives it rows and a
    // size without waiting for the event loop.
    watchPorts();
    refresh();
}

MIDIEndpointPickerView::~MIDIEndpointPickerView() = default;

void MIDIEndpointPickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitHeight();  // the styled sizes are known once shown
}

// Rebuilds the name subscriptions from scratch, clearing first so that a port that stayed is not
// observed twice. The opposite direction's ports are skipped because they are excluded by unique
// ID and their names are not shown here.
void MIDIEndpointPickerView::watchPorts() {
    nameSubscriptions_.clear();
    if (!config_.virtualPortManager) return;
    const auto rebuild = [this](const std::string&) { scheduleRefresh(); };
    if (config_.mode == Mode::input) {
        for (const auto& p : config_.virtualPortManager->inputs())
            nameSubscriptions_.push_back(p->observeName(rebuild));
    } else {
        for (const auto& p : config_.virtualPortManager->outputs())
            nameSubscriptions_.push_back(p->observeName(rebuild));
    }
}

// Merges bursts: if sources, destinations and a port list change in one turn of the event loop,
// the first call queues a refresh and the other two return early. Queuing also lets the notifying
// manager finish before its lists are read. With the picker as context object, Qt drops the call
// if the picker is destroyed first.
void MIDIEndpointPickerView::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a change reported while it runs can queue another
            // one.
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

std::size_t MIDIEndpointPickerView::ownVirtualPortCount() const {
    return config_.virtualPortManager ? Lists::ownVirtualPortCount(config_.mode, *config_.virtualPortManager) : 0;
}

// Uses the item lists of the last refresh but counts the own ports live, so refresh calls it after
// recomputing the lists.
bool MIDIEndpointPickerView::showsEmptyState() const {
    return Lists::showsEmptyState(deviceItems_.size(), iacItems_.size(), ownVirtualPortCount());
}

// Recomputes everything from the managers and the selection, then updates sections, empty state
// and height in that order. It is cheap to reason about because no part of the view is patched
// elsewhere: a state change sets its member and calls this.
void MIDIEndpointPickerView::refresh() {
    // Both managers are needed, since the own ports cannot be left out of the endpoint lists
    // without the port manager. If either is absent, the device and IAC lists are empty.
    if (config_.midiManager && config_.virtualPortManager) {
        deviceItems_ =
            Lists::deviceItems(config_.mode, *config_.midiManager, *config_.virtualPortManager, config_.selection);
        iacItems_ = Lists::iacItems(config_.mode, *config_.midiManager, *config_.virtualPortManager, config_.selection);
    } else {
        deviceItems_.clear();
        iacItems_.clear();
    }
    const auto endpointRows = [this](endpoints::PickerSection& section, const std::vector<EndpointItem>& items) {
        section.box->setVisible(!items.empty());
        section.badge->setCount(items.size());
        std::vector<std::string> ids;
        for (const auto& i : items) ids.push_back(i.id);
        // The first callback builds a row from its id alone and the second fills it from the item.
        // Matching by id lets a row widget survive a refresh, including one triggered by its own
        // hover handler.
        section.rows->reconcile(
            ids,
            [this](const std::string& id) -> std::unique_ptr<QWidget> {
                auto row = std::make_unique<PickerEndpointRow>();
                row->setObjectName(QString::fromStdString(id));
                row->setOnHover([this, id](bool in) { setHovered(id, in); });
                // The unique ID is looked up at click time, in both lists because the handler does
                // not know its section. A click on "src-42" finds the item with that id and passes
                // 42; an id no longer listed leaves uid empty and nothing is called.
                row->setOnClick([this, id] {
                    std::optional<std::int32_t> uid;
                    for (const auto* list : {&deviceItems_, &iacItems_})
                        for (const auto& i : *list)
                            if (i.id == id) uid = i.uniqueID;
                    const auto& select = config_.mode == Mode::input ? config_.closures.onSelectSource
                                                                     : config_.closures.onSelectDestination;
                    if (uid && select) select(*uid);
                });
                return row;
            },
            [this, &items](QWidget& w, const std::string& id) {
                for (const auto& i : items)
                    if (i.id == id) static_cast<PickerEndpointRow&>(w).show(i, hoveredItem_ == id);
            });
    };
    endpointRows(*devices_, deviceItems_);
    endpointRows(*iacs_, iacItems_);
    refreshVirtualRows();
    emptyState_->setVisible(showsEmptyState());
    static_cast<RowFrame*>(disconnect_)
        ->setFill(hoveredItem_ == Lists::kDisconnectID ? endpoints::primaryAt(0.06) : ui::Color::clear(), 5, 6);
    // Last, because the calls above decide which widgets are visible and so count towards the
    // height.
    fitHeight();
}

// Takes a snapshot of the mode's ports first, so the badge, the keys and the row contents all
// describe the same list. Without a port manager the snapshot is empty, which gives a count of 0
// and no rows.
void MIDIEndpointPickerView::refreshVirtualRows() {
    struct Port {
        std::string key, name;
        std::int32_t uniqueID;
    };
    std::vector<Port> ports;
    if (config_.virtualPortManager) {
        if (config_.mode == Mode::input) {
            for (const auto& p : config_.virtualPortManager->inputs())
                ports.push_back({Lists::virtualRowKey(config_.mode, p->id()), p->name(), p->uniqueID()});
        } else {
            for (const auto& p : config_.virtualPortManager->outputs())
                ports.push_back({Lists::virtualRowKey(config_.mode, p->id()), p->name(), p->uniqueID()});
        }
    }
    virtuals_->badge->setCount(ports.size());
    std::vector<std::string> keys;
    for (const auto& p : ports) keys.push_back(p.key);
    virtuals_->rows->reconcile(
        keys, [this](const std::string& key) { return std::make_unique<VirtualRow>(*this, key); },
        [this, &ports](QWidget& w, const std::string& key) {
            // Selection is worked out per port from the owner's selection; edit, confirmation and
            // hover state are read by the row itself from the picker.
            for (const auto& p : ports)
                if (p.key == key)
                    static_cast<VirtualRow&>(w).show(
                        p.name, p.uniqueID, Lists::isVirtualRowSelected(config_.mode, p.uniqueID, config_.selection));
        });
}

// With title and bottom taking 80 and content of 200, the height is 280. Content of 500 would need
// 580, so the cap gives 420 and the list keeps a viewport of 340.
void MIDIEndpointPickerView::fitHeight() {
    // The natural height, at most the cap; beyond it the list scrolls.
    ensurePolished();
    listContent_->ensurePolished();
    // Showing or hiding rows can leave cached size hints behind; invalidating and activating the
    // layout makes the hint below current.
    listContent_->layout()->invalidate();
    listContent_->layout()->activate();
    const int content = listContent_->layout()->totalSizeHint().height();
    // The 1 is the divider under the title, which is a direct child of the outer column. The lower
    // divider is already part of the bottom block's hint.
    const int chrome = titleRow_->sizeHint().height() + 1 + bottom_->sizeHint().height();
    const int height = std::min(static_cast<int>(Lists::kMaxHeight), chrome + content);
    setFixedSize(static_cast<int>(Lists::kWidth), height);
    // An enclosing window, such as a popup, is made to follow the new size. When the picker is
    // itself the window, the fixed size is enough.
    if (QWidget* w = window(); w != this) w->adjustSize();
}

// Looks up the object names, which match the row ids and hover identities. Visibility plays no
// part, so the save button of a row in its normal face is found too; an unknown identity gives
// null.
QWidget* MIDIEndpointPickerView::findItem(const std::string& identity) const {
    if (identity == Lists::kDisconnectID) return disconnect_;
    return findChild<QWidget*>(QString::fromStdString(identity));
}

QWidget* MIDIEndpointPickerView::addButton() const {
    return add_;
}

// One identity is kept for the whole picker, so at most one row, row button or the Disconnect row
// is drawn as hovered.
void MIDIEndpointPickerView::setHovered(const std::string& identity, bool entered) {
    if (entered)
        hoveredItem_ = identity;
    else
        hoveredItem_.reset();
    refresh();
}

// Decides both whether the pencil is visible and whether beginRename does anything, so the two
// cannot disagree.
bool MIDIEndpointPickerView::canRename() const {
    return config_.mode == Mode::input ? bool(config_.closures.onRenameVirtualInput)
                                       : bool(config_.closures.onRenameVirtualOutput);
}

bool MIDIEndpointPickerView::canRemove() const {
    return config_.mode == Mode::input ? bool(config_.closures.onRemoveVirtualInput)
                                       : bool(config_.closures.onRemoveVirtualOutput);
}

// Reports the choice to the owner and leaves config_.selection as it is; the marks do not move by
// this call alone.
void MIDIEndpointPickerView::selectVirtual(std::int32_t uniqueID) {
    const auto& select =
        config_.mode == Mode::input ? config_.closures.onSelectVirtualInput : config_.closures.onSelectVirtualOutput;
    if (select) select(uniqueID);
}

// Starts the draft from the port's present name. There is a single editing key, so beginning on a
// second row closes the first row's editor and replaces its draft.
void MIDIEndpointPickerView::beginRename(const std::string& key, const std::string& name) {
    if (!canRename()) return;
    // The draft must be set before the refresh, because the row copies it into the field as it
    // enters the editing face.
    editingName_ = name;
    editingItemID_ = key;
    refresh();
}

// Closes the editor whatever the draft holds. A draft of "  Bass " is passed on as "Bass", while
// one of spaces alone calls no closure and the port keeps its name.
void MIDIEndpointPickerView::commitRename(std::int32_t uniqueID) {
    const auto name = Lists::committedName(editingName_);
    const auto& rename =
        config_.mode == Mode::input ? config_.closures.onRenameVirtualInput : config_.closures.onRenameVirtualOutput;
    if (name && rename) rename(uniqueID, *name);
    editingItemID_.reset();
    refresh();
}

// The draft is left in editingName_; the next beginRename overwrites it.
void MIDIEndpointPickerView::cancelRename() {
    editingItemID_.reset();
    refresh();
}

// Only marks the row as asking; nothing is removed until confirmRemove. A rename open on another
// row is not touched, so one row can be editing while this one shows its prompt.
void MIDIEndpointPickerView::askRemove(const std::string& key) {
    if (!canRemove()) return;
    confirmingDeleteID_ = key;
    refresh();
}

void MIDIEndpointPickerView::cancelRemove() {
    confirmingDeleteID_.reset();
    refresh();
}

void MIDIEndpointPickerView::confirmRemove(std::int32_t uniqueID) {
    // The confirmation stays until the owner's removal takes the row away.
    const auto& remove =
        config_.mode == Mode::input ? config_.closures.onRemoveVirtualInput : config_.closures.onRemoveVirtualOutput;
    if (remove) remove(uniqueID);
}

// The returned port is discarded and no refresh is made here: the row appears through the port
// list observers. The new port is not selected either.
void MIDIEndpointPickerView::addPort() {
    if (!config_.virtualPortManager) return;
    if (config_.mode == Mode::input)
        (void)config_.virtualPortManager->createInput();
    else
        (void)config_.virtualPortManager->createOutput();
}

}  // namespace qv
