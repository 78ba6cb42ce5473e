/*
 * Shows one or two columns of checkboxes for choosing which MIDI endpoints and virtual ports are
 * monitored, and keeps them in step with the model. The constructor builds the fixed frame once;
 * the rows come and go in refresh(), which reads the lists again and reconciles the rows by key.
 * Notices from the model and the managers only queue a refresh, so a burst of them costs one pass.
 * A click takes the other path: it changes the model first and then refreshes at once, so the
 * boxes show what the model holds.
 */
#include "Quorvane/endpoints/SourcesPopoverView.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "Quorvane/endpoints/EndpointViewParts.h"
#include "Quorvane/endpoints/EndpointViewSymbols.h"
#include "Quorvane/endpoints/SourcesPopoverLists.h"
#include "Quorvane/endpoints/VirtualPortRow.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/KeyedChildren.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace endpoints {

// A section header and its rows, reconciled by id; the virtual sections show
// "None" in place of rows when they have none.
class SourcesSection {
public:
    // Whether an add button is passed decides the kind of section: with one, it gets the button in
    // its header and the "None" label; without one, it has neither.
    SourcesSection(QWidget* parent, const char* symbol, ui::Color tint, const std::string& title, QWidget* add) {
        box = new QWidget(parent);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QWidget(box);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(10, 10, 10, 4);
        row->setSpacing(5);
        row->addWidget(new SymbolView(symbol, 10, tint, header), 0, Qt::AlignVCenter);
        row->addWidget(makeLabel(QString::fromStdString(title).toUpper().toStdString(),
                                 ui::Font::system(10, ui::FontWeight::bold), ui::Theme::secondaryLabel(), header));
        row->addStretch(1);
        if (add) {
            // The button arrives without a parent. Giving it the header as parent hands it over to
            // Qt, which deletes it with the section.
            add->setParent(header);
            row->addWidget(add, 0, Qt::AlignVCenter);
        }
        column->addWidget(header);
        rowsLayout = new QVBoxLayout;
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        column->addLayout(rowsLayout);
        // The rows get a layout of their own, so reconciling them leaves the header above and the
        // "None" label below alone.
        rows = std::make_unique<ui::KeyedChildren>(rowsLayout);
        if (add) {
            none = makeLabel("None", ui::Font::system(10), endpoints::readablePickerText(ui::Theme::quaternaryLabel()),
                             box);
            none->setContentsMargins(12, 0, 12, 4);
            column->addWidget(none);
        }
        // Kept as it was passed, while the header shows it in capitals. The lists of shown items
        // report this form.
        this->title = title;
    }

    std::string title;
    QWidget* box = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    std::unique_ptr<ui::KeyedChildren> rows;
    // Null in the device and IAC sections, so test it before use.
    QLabel* none = nullptr;
};

}  // namespace endpoints

namespace {

using endpoints::SourcesSection;

constexpr const char* kVirtualSymbol = "point.3.connected.trianglepath.dotted";

// The key does two jobs: it identifies the row when reconciling, and it is the checkbox's object
// name for later lookup. The prefix keeps a source and a destination with the same number apart,
// as in "src-31" and "dst-31".
std::string sourceKey(std::int32_t id) {
    return "src-" + std::to_string(id);
}
std::string destinationKey(std::int32_t id) {
    return "dst-" + std::to_string(id);
}

const char* usageFlag(bool on) {
    return on ? "true" : "false";
}

// A checkbox drawn in the popover's look: a rounded box, accent-filled with
// a check when on, and its label cut at the tail; the label clicks too.
class SourcesCheckBox : public QCheckBox {
public:
    explicit SourcesCheckBox(QWidget* parent) : QCheckBox(parent) {
        ui::makeKeyboardStop(this);
        setFont(ui::Fonts::qfont(kToggleFont));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Without text the width is the box alone, 14 + 1 = 15. With a label 50.2 wide it is 14 + 6 +
    // 50.2 = 70.2, rounded up to 71, plus 1 = 72. The height is that of the box or of a text line,
    // whichever is larger.
    QSize sizeHint() const override {
        const double text =
            this->text().isEmpty() ? 0 : kGap + ui::Fonts::textWidth(this->text().toStdString(), kToggleFont);
        return {static_cast<int>(std::ceil(kBox + text)) + 1,
                static_cast<int>(std::ceil(std::max(kBox, ui::Fonts::lineHeight(kToggleFont))))};
    }
    // Lets a layout squeeze the checkbox down to its box. A long name then loses its tail when
    // painted and does not widen the column.
    QSize minimumSizeHint() const override { return {static_cast<int>(kBox), sizeHint().height()}; }

protected:
    // The box and label are painted here and not by the style, so the whole widget takes the click
    // in place of the area the style would work out.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) p.setOpacity(0.4);
        // The half-pixel inset keeps the one-pixel outline sharp and inside the box. At a height
        // of 20 the top is (20 - 14) / 2 + 0.5 = 3.5 and the side 13, so the stroke covers 3 to
        // 17.
        const QRectF box(0.5, (height() - kBox) / 2 + 0.5, kBox - 1, kBox - 1);
        QPainterPath shape;
        shape.addRoundedRect(box, 3, 3);
        if (isChecked()) {
            p.fillPath(shape, ui::toQColor(ui::Theme::accent()));
            ui::QtPainter::paintSymbol(p, "checkmark", box.adjusted(2, 2, -2, -2), Qt::white);
        } else {
            p.fillPath(shape, ui::toQColor(ui::Color::white(0.06)));
            p.setPen(QPen(ui::toQColor(ui::Color::white(0.35)), 1));
            p.drawPath(shape);
        }
        // The checkboxes in front of virtual ports have no text and end here.
        if (text().isEmpty()) return;
        const double x = kBox + kGap;
        p.setFont(font());
        p.setPen(ui::toQColor(ui::Theme::label()));
        // The room for text is the width less 20, the box and its gap. The full name stays in
        // text(); only the drawn string is cut.
        const auto shown = ui::Fonts::truncated(text().toStdString(), kToggleFont, width() - x, ui::Truncation::tail);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(shown));
    }

private:
    static constexpr ui::Font kToggleFont = ui::Font::system(11);
    static constexpr double kBox = 14, kGap = 6;
};

QCheckBox* sourcesCheckBox(QWidget* parent) {
    return new SourcesCheckBox(parent);
}

// A checkbox labelled with the endpoint's name, then space.
class EndpointToggleRow : public QWidget {
public:
    // The callback carries no state: it runs after the box has changed, and the model decides what
    // the new state is.
    EndpointToggleRow(const std::string& key, std::function<void()> onToggle) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 3, 10, 3);
        toggle = sourcesCheckBox(this);
        toggle->setObjectName(QString::fromStdString(key));
        // The box and the name take clicks; the space after them does not.
        row->addWidget(toggle);
        row->addStretch(1);
        // Toggled, not clicked: a screen reader's toggle changes the box without a click.
        QObject::connect(toggle, &QCheckBox::toggled, this, [f = std::move(onToggle)] { f(); });
    }
    void show(const std::string& name, bool checked) {
        toggle->setText(QString::fromStdString(name));
        // Without the block, setChecked would emit toggled and run the row's callback. That would
        // flip the selection in the model and start another refresh inside the current one.
        const QSignalBlocker quiet(toggle);  // showing the state is no toggle
        toggle->setChecked(checked);
    }
    QCheckBox* toggle;
};

// A checkbox without a label in front of the port's row.
class VirtualToggleRow : public QWidget {
public:
    VirtualToggleRow(const std::string& key, std::function<void()> onToggle) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 0, 6, 0);
        row->setSpacing(4);
        toggle = sourcesCheckBox(this);
        toggle->setObjectName(QString::fromStdString(key));
        ui::setAccessibilityLabel(toggle, "");
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        // Toggled, not clicked: a screen reader's toggle changes the box without a click.
        QObject::connect(toggle, &QCheckBox::toggled, this, [f = std::move(onToggle)] { f(); });
        layout = row;
    }
    // Separate from the constructor because the port row is created with this widget as its
    // parent, so this widget must exist first. The stretch gives the port row all the width the
    // checkbox leaves.
    void setPortRow(VirtualPortRow* r) {
        portRow = r;
        layout->addWidget(r, 1);
    }
    QCheckBox* toggle;
    // Null until setPortRow has run.
    VirtualPortRow* portRow = nullptr;
    QHBoxLayout* layout;
};

QWidget* sourcesDivider(QWidget* parent, bool vertical) {
    auto* holder = new QWidget(parent);
    auto* pad = new QHBoxLayout(holder);
    // The padding shortens the line at its ends: 12 on the left and right when horizontal, 4 above
    // and below when vertical.
    pad->setContentsMargins(vertical ? 0 : 12, vertical ? 4 : 0, vertical ? 0 : 12, vertical ? 4 : 0);
    auto* line = new QWidget(holder);
    line->setAttribute(Qt::WA_StyledBackground);
    const ui::Color color = vertical ? ui::Theme::quaternaryLabel() : ui::Theme::separator();
    // The colour is written with its alpha; the plain form would drop it and draw these faint
    // lines solid.
    line->setStyleSheet(QString("background: %1;").arg(ui::toQColor(color).name(QColor::HexArgb)));
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    pad->addWidget(line);
    return holder;
}

// Returned without a parent, for SourcesSection to adopt. The spoken label is made from the
// section title, so "Virtual Inputs" gives "Add virtual inputs".
QAbstractButton* addButtonFor(const char* title) {
    const ui::Color tint = endpoints::sectionPurple().withAlpha(0.7);
    auto* add = new endpoints::SymbolButton("plus.circle.fill", 13, tint, tint);
    ui::setAccessibilityLabel(add, "Add " + QString(title).toLower().toStdString());
    return add;
}

}  // namespace

SourcesPopoverView::SourcesPopoverView(ActivityViewModel& viewModel, QWidget* parent)
    : QWidget(parent), model_(viewModel) {
    ensureEndpointViewSymbols();
    setObjectName("sources-popover");
    // A plain QWidget subclass paints no style sheet background unless this is set. The sheet
    // selects by object name, so the background does not spread to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#sources-popover { background: %1; }")
                      .arg(ui::toQColor(ui::Theme::material(ui::Material::ultraThin)).name(QColor::HexArgb)));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(16, 12, 16, 8);
    titleRow->setSpacing(6);
    const auto titleFont = ui::Font::system(12, ui::FontWeight::semibold);
    titleRow->addWidget(new endpoints::SymbolView("cable.connector", 12, ui::Theme::secondaryLabel(), title), 0,
                        Qt::AlignVCenter);
    titleRow->addWidget(endpoints::makeLabel("What to Monitor", titleFont, ui::Theme::secondaryLabel(), title));
    titleRow->addStretch(1);
    stack->addWidget(title);
    stack->addWidget(sourcesDivider(this, false));

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(4, 0, 4, 6);
    columns->setSpacing(0);
    stack->addLayout(columns, 1);

    // A column: its header over a scrolling list; returns the list's content.
    const auto column = [&](const char* heading, const char* subtitle, QWidget*& holder) {
        holder = new QWidget(this);
        auto* col = new QVBoxLayout(holder);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto* header = new QWidget(holder);
        auto* h = new QVBoxLayout(header);
        h->setContentsMargins(10, 8, 10, 2);
        h->setSpacing(1);
        h->addWidget(
            endpoints::makeLabel(heading, ui::Font::system(11, ui::FontWeight::bold), ui::Theme::label(), header));
        h->addWidget(endpoints::makeLabel(subtitle, ui::Font::system(9, ui::FontWeight::medium),
                                          endpoints::readablePickerText(ui::Theme::tertiaryLabel()), header));
        col->addWidget(header);
        auto* scroll = new QScrollArea(holder);
        scroll->setFocusPolicy(Qt::NoFocus);  // its rows are the keyboard's stops
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Makes the content as wide as the column, so long names are cut in their rows; there is
        // no horizontal scroll bar to reach them with.
        scroll->setWidgetResizable(true);
        scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
        // Created without a parent, since setWidget below makes the scroll area its owner.
        auto* content = new QWidget;
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(4, 0, 4, 6);
        list->setSpacing(0);
        scroll->setWidget(content);
        col->addWidget(scroll, 1);
        columns->addWidget(holder, 1);
        return std::pair{content, list};
    };

    // A local is enough for this holder: the receive column is never hidden, so nothing needs it
    // after the constructor.
    QWidget* receive = nullptr;
    auto [receiveList, receiveLayout] = column("Receive From", "Monitor MIDI sources", receive);
    // The add button must exist before its section, whose constructor puts it in the header.
    addInput_ = addButtonFor("Virtual Inputs");
    addInput_->setObjectName("add-virtual-input");
    connect(addInput_, &QAbstractButton::clicked, this, [this] { addVirtualPort(true); });
    deviceSources_ =
        std::make_unique<SourcesSection>(receiveList, "keyboard", endpoints::sectionBlue(), "Devices & Apps", nullptr);
    iacSources_ = std::make_unique<SourcesSection>(receiveList, "arrow.triangle.branch", endpoints::sectionOrange(),
                                                   "IAC Buses", nullptr);
    virtualInputs_ = std::make_unique<SourcesSection>(receiveList, kVirtualSymbol, endpoints::sectionPurple(),
                                                      "Virtual Inputs", addInput_);
    receiveLayout->addWidget(deviceSources_->box);
    receiveLayout->addWidget(iacSources_->box);
    receiveLayout->addWidget(virtualInputs_->box);
    emptyState_ = new QWidget(receiveList);
    auto* empty = new QHBoxLayout(emptyState_);
    empty->setContentsMargins(0, 16, 0, 16);
    auto* emptyStack = new QVBoxLayout;
    emptyStack->setSpacing(4);
    emptyStack->addWidget(
        new endpoints::SymbolView("cable.connector.slash", 16, ui::Theme::quaternaryLabel(), emptyState_), 0,
        Qt::AlignHCenter);
    auto* emptyText = endpoints::makeLabel("No sources detected", ui::Font::system(10),
                                           endpoints::readablePickerText(ui::Theme::quaternaryLabel()), emptyState_);
    emptyText->setObjectName("sources-empty");
    emptyStack->addWidget(emptyText, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    empty->addLayout(emptyStack);
    empty->addStretch(1);
    receiveLayout->addWidget(emptyState_);
    // Takes the spare height, so the sections stay together at the top of the list.
    receiveLayout->addStretch(1);

    divider_ = sourcesDivider(this, true);
    // Only the receive column is in the layout so far, at index 0. Placed at 1, the divider ends
    // up between the two columns once the next one is appended.
    columns->insertWidget(1, divider_);
    auto [listenList, listenLayout] = column("Listen To Output", "Monitor MIDI destinations", listenColumn_);
    addOutput_ = addButtonFor("Virtual Outputs");
    addOutput_->setObjectName("add-virtual-output");
    connect(addOutput_, &QAbstractButton::clicked, this, [this] { addVirtualPort(false); });
    deviceDestinations_ =
        std::make_unique<SourcesSection>(listenList, "keyboard", endpoints::sectionBlue(), "Devices & Apps", nullptr);
    iacDestinations_ = std::make_unique<SourcesSection>(listenList, "arrow.triangle.branch", endpoints::sectionOrange(),
                                                        "IAC Buses", nullptr);
    virtualOutputs_ = std::make_unique<SourcesSection>(listenList, kVirtualSymbol, endpoints::sectionPurple(),
                                                       "Virtual Outputs", addOutput_);
    listenLayout->addWidget(deviceDestinations_->box);
    listenLayout->addWidget(iacDestinations_->box);
    listenLayout->addWidget(virtualOutputs_->box);
    listenLayout->addStretch(1);

    // Takes any argument type and ignores the value, so one function serves observers of different
    // things. The refresh reads the current state itself.
    const auto queue = [this](const auto&) { scheduleRefresh(); };
    subscriptions_.push_back(model_.midiManager()->observeSources(queue));
    subscriptions_.push_back(model_.midiManager()->observeDestinations(queue));
    // A changed port list also changes whose names must be followed, so the name subscriptions are
    // rebuilt before the refresh is queued. The same goes for the outputs.
    subscriptions_.push_back(model_.virtualPortManager()->observeInputs([this](const auto&) {
        watchPorts();
        scheduleRefresh();
    }));
    subscriptions_.push_back(model_.virtualPortManager()->observeOutputs([this](const auto&) {
        watchPorts();
        scheduleRefresh();
    }));
    subscriptions_.push_back(model_.observeTabs(queue));
    subscriptions_.push_back(model_.observeSelectedTabID(queue));
    watchPorts();
    // Called directly and not queued, so the rows and the size are in place when the constructor
    // returns.
    refresh();
}

// Defined here because the members that own SourcesSection objects need the complete type to
// delete them, and that type exists only in this file.
SourcesPopoverView::~SourcesPopoverView() = default;

// Merges notices: if sources, destinations and tabs all change before the event loop runs again,
// the first queues a refresh and the other two return at once.
void SourcesPopoverView::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    // Queuing lets the code that sent the notice finish before the lists are read. With the view
    // as context, Qt drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a change arriving while it runs queues another
            // and is not lost.
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

// Subscribes to the names of all current ports from scratch. Clearing first drops the ports that
// are gone and avoids a second subscription for those that remain.
void SourcesPopoverView::watchPorts() {
    nameSubscriptions_.clear();
    const auto queue = [this](const std::string&) { scheduleRefresh(); };
    for (const auto& p : model_.virtualPortManager()->inputs()) nameSubscriptions_.push_back(p->observeName(queue));
    for (const auto& p : model_.virtualPortManager()->outputs()) nameSubscriptions_.push_back(p->observeName(queue));
}

// Follows the state of whichever tab is selected. It runs at the start of every refresh, and a
// change of tab queues one, so the subscription moves along with the selection.
void SourcesPopoverView::watchState() {
    const auto state = model_.selectedActivityState();
    // Most refreshes find the same state, and the subscription is then left as it is.
    if (state == watchedState_) return;
    watchedState_ = state;
    // With no selected state, an empty subscription replaces the old one, so a tab that was left
    // no longer causes refreshes.
    stateSubscription_ = state ? state->observe([this](ActivityTabState::Property p) {
        using P = ActivityTabState::Property;
        // Only these three properties decide whether a box is ticked; changes to others do not
        // concern the popover.
        if (p == P::selectedSources || p == P::selectedListenerDestinations || p == P::selectedVirtualInputNames)
            scheduleRefresh();
    })
                               : Subscription();
}

// One id serves inputs and outputs alike, so starting to edit one port ends the editing of
// another. It must be stored before the loop, since the rows read it back through their binding.
void SourcesPopoverView::setEditingPortID(std::optional<UUID> id) {
    editingPortID_ = id;
    // The shared value carries no notice of its own: every row reads it again.
    for (auto* section : {virtualInputs_.get(), virtualOutputs_.get()})
        for (const auto& key : section->rows->ids())
            if (auto* row = static_cast<VirtualToggleRow*>(section->rows->child(key)); row && row->portRow)
                row->portRow->refresh();
}

// Brings the whole popover in line with the model. It can run at any time and as often as needed,
// as it reads everything afresh and showing a state triggers no toggle.
void SourcesPopoverView::refresh() {
    watchState();
    showsListen_ = SourcesPopoverLists::showsListenColumn(model_);
    const bool listener = model_.isListenerAvailable();
    const int width = static_cast<int>(SourcesPopoverLists::frameWidth(showsListen_));
    // The height is always 360; the width is 500 with the listen column and 320 without.
    setFixedSize(width, static_cast<int>(SourcesPopoverLists::kHeight));
    listenColumn_->setVisible(showsListen_);
    divider_->setVisible(showsListen_);

    // Fills one device or IAC section. The flag source picks which key prefix, selection and model
    // call are used, so both columns share this code.
    const auto endpointSection = [this](SourcesSection& section, const auto& list, bool shown, bool source) {
        section.box->setVisible(shown && !list.empty());
        std::vector<std::string> keys;
        for (const auto& e : list) keys.push_back(source ? sourceKey(e.uniqueID) : destinationKey(e.uniqueID));
        // A section that is not shown must also give up its rows; otherwise destinationToggle()
        // would still find checkboxes from before the listener went away.
        if (!shown) keys.clear();
        section.rows->reconcile(
            keys,
            [this, source, &list](const std::string& key) -> std::unique_ptr<QWidget> {
                std::int32_t id = 0;
                for (const auto& e : list)
                    if ((source ? sourceKey(e.uniqueID) : destinationKey(e.uniqueID)) == key) id = e.uniqueID;
                // The id is captured by value because the list belongs to the refresh that created
                // the row, and the row lives on after it.
                return std::make_unique<EndpointToggleRow>(key, [this, source, id] {
                    // The row's label names the endpoint as it is listed now.
                    std::string name;
                    if (source) {
                        for (const auto& s : model_.midiManager()->sources())
                            if (s.uniqueID == id) name = s.displayName;
                        // The model is changed before the event is sent, so "enabled" reports the
                        // state after the click.
                        model_.toggleSourceSelection(id);
                        trackUsageEvent("source_toggled",
                                        {{"source", name}, {"enabled", usageFlag(model_.isSourceSelected(id))}});
                    } else {
                        for (const auto& d : model_.midiManager()->destinations())
                            if (d.uniqueID == id) name = d.displayName;
                        model_.toggleListenerDestinationSelection(id);
                        trackUsageEvent(
                            "destination_toggled",
                            {{"destination", name}, {"enabled", usageFlag(model_.isListenerDestinationSelected(id))}});
                    }
                    // Reads the box back from the model at once, so it shows what was really
                    // selected.
                    refresh();
                });
            },
            [this, source, &list](QWidget& w, const std::string& key) {
                for (const auto& e : list) {
                    if ((source ? sourceKey(e.uniqueID) : destinationKey(e.uniqueID)) != key) continue;
                    const bool on =
                        source ? model_.isSourceSelected(e.uniqueID) : model_.isListenerDestinationSelected(e.uniqueID);
                    static_cast<EndpointToggleRow&>(w).show(e.displayName, on);
                }
            });
    };
    const auto deviceSources = SourcesPopoverLists::deviceSources(model_);
    const auto iacSources = SourcesPopoverLists::iacSources(model_);
    endpointSection(*deviceSources_, deviceSources, true, true);
    endpointSection(*iacSources_, iacSources, true, true);
    const auto deviceDestinations = SourcesPopoverLists::deviceDestinations(model_);
    const auto iacDestinations = SourcesPopoverLists::iacDestinations(model_);
    // The column can show without a listener, because of the application's own outputs. With one
    // virtual output and no listener it is there, but holds only the virtual section.
    endpointSection(*deviceDestinations_, deviceDestinations, showsListen_ && listener, false);
    endpointSection(*iacDestinations_, iacDestinations, showsListen_ && listener, false);
    refreshPortRows();
    emptyState_->setVisible(SourcesPopoverLists::showsNoSourcesState(deviceSources.size(), iacSources.size(),
                                                                     model_.virtualPortManager()->inputs().size()));
    // The view has just fixed a new size, and the window around it has to follow. When the view is
    // itself the window, there is nothing more to adjust.
    if (QWidget* w = window(); w != this) w->adjustSize();
}

void SourcesPopoverView::refreshPortRows() {
    const auto& ports = *model_.virtualPortManager();
    // Gives each port row read and write access to the one shared editing id. Writing goes through
    // setEditingPortID, so the other rows are refreshed too.
    const auto editing = ui::Binding<std::optional<UUID>>([this] { return editingPortID_; },
                                                          [this](std::optional<UUID> id) { setEditingPortID(id); });
    // Virtual inputs: monitored by name.
    {
        std::vector<std::string> keys;
        // Rows are keyed by the port's own id and not its name, so a port keeps its row when it is
        // renamed.
        for (const auto& p : ports.inputs()) keys.push_back(p->id().string());
        virtualInputs_->none->setVisible(keys.empty());
        virtualInputs_->rows->reconcile(
            keys,
            [this, &ports, editing](const std::string& key) -> std::unique_ptr<QWidget> {
                VirtualPortManager::InputPtr port;
                for (const auto& p : ports.inputs())
                    if (p->id().string() == key) port = p;
                // The checkbox callback holds the port weakly: if the port has been removed, a
                // late toggle finds nothing and only refreshes.
                std::weak_ptr<VirtualPortManager::VirtualInput> weak = port;
                auto row = std::make_unique<VirtualToggleRow>("vi-" + key, [this, weak] {
                    // Inputs are selected by name, so the name is read at the moment of the click.
                    // A name captured when the row was made would be out of date after a rename.
                    if (const auto p = weak.lock()) model_.toggleVirtualInputSelection(p->name());
                    refresh();
                });
                row->setPortRow(new VirtualPortRow(
                    port, editing,
                    std::function<void(const VirtualPortManager::InputPtr&)>(
                        [this](const VirtualPortManager::InputPtr& p) { model_.removeVirtualInput(p->uniqueID()); }),
                    std::function<void(const VirtualPortManager::InputPtr&, const std::string&)>(
                        [this](const VirtualPortManager::InputPtr& p, const std::string& name) {
                            model_.renameVirtualInput(p->uniqueID(), name);
                        }),
                    row.get()));
                return row;
            },
            [this, &ports](QWidget& w, const std::string& key) {
                auto& row = static_cast<VirtualToggleRow&>(w);
                for (const auto& p : ports.inputs()) {
                    if (p->id().string() != key) continue;
                    // As in the endpoint rows, showing the state must not count as a click.
                    const QSignalBlocker quiet(row.toggle);
                    row.toggle->setChecked(model_.isVirtualInputSelected(p->name()));
                    ui::setAccessibilityLabel(row.toggle, p->name());
                }
                row.portRow->refresh();
            });
    }
    // Virtual outputs: monitored as the sources they are, once listed.
    {
        std::vector<std::string> keys;
        for (const auto& p : ports.outputs()) keys.push_back(p->id().string());
        virtualOutputs_->none->setVisible(keys.empty());
        // An application's virtual output is monitored as an ordinary source, which works only
        // once the MIDI manager lists it under the same unique id.
        const auto listedSource = [this](std::int32_t uid) {
            for (const auto& s : model_.midiManager()->sources())
                if (s.uniqueID == uid) return true;
            return false;
        };
        virtualOutputs_->rows->reconcile(
            keys,
            [this, &ports, editing, listedSource](const std::string& key) -> std::unique_ptr<QWidget> {
                VirtualPortManager::OutputPtr port;
                for (const auto& p : ports.outputs())
                    if (p->id().string() == key) port = p;
                // The keys were taken from this same list just above, so the loop has found the
                // port and the pointer is set.
                const std::int32_t uid = port->uniqueID();
                auto row = std::make_unique<VirtualToggleRow>("vo-" + key, [this, uid, listedSource] {
                    // If the port is not listed as a source, the selection stays untouched and the
                    // refresh sets the box back.
                    if (listedSource(uid)) model_.toggleSourceSelection(uid);
                    refresh();
                });
                const auto manager = model_.virtualPortManager();
                row->setPortRow(new VirtualPortRow(
                    port, editing,
                    std::function<void(const VirtualPortManager::OutputPtr&)>(
                        [this](const VirtualPortManager::OutputPtr& p) { model_.removeVirtualOutput(p->uniqueID()); }),
                    std::function<void(const VirtualPortManager::OutputPtr&, const std::string&)>(
                        [manager](const VirtualPortManager::OutputPtr& p, const std::string& name) {
                            manager->renameOutput(p, name);
                        }),
                    row.get()));
                return row;
            },
            [this, &ports, listedSource](QWidget& w, const std::string& key) {
                auto& row = static_cast<VirtualToggleRow&>(w);
                for (const auto& p : ports.outputs()) {
                    if (p->id().string() != key) continue;
                    ui::setAccessibilityLabel(row.toggle, p->name());
                    const bool listed = listedSource(p->uniqueID());
                    // Until the port is listed its checkbox is disabled, and so drawn faint. The
                    // source observer queues a refresh when the list changes, which then enables
                    // it.
                    row.toggle->setEnabled(listed);
                    const QSignalBlocker quiet(row.toggle);
                    // An unlisted port shows as unticked even if its id is still among the
                    // selected sources.
                    row.toggle->setChecked(listed && model_.isSourceSelected(p->uniqueID()));
                }
                row.portRow->refresh();
            });
    }
}

// Does not refresh by itself: the new row appears through the observers of the port lists, which
// also start following the new port's name.
void SourcesPopoverView::addVirtualPort(bool input) {
    auto& ports = *model_.virtualPortManager();
    if (input)
        (void)ports.createInput();
    else
        (void)ports.createOutput();
    trackUsageEvent("virtual_port_added", {{"type", input ? "input" : "output"}});
}

// Finds the checkbox by object name at any depth. The result is null when the source has no row,
// for example because it is one of the application's own outputs.
QCheckBox* SourcesPopoverView::sourceToggle(std::int32_t uniqueID) const {
    return findChild<QCheckBox*>(QString::fromStdString(sourceKey(uniqueID)));
}
QCheckBox* SourcesPopoverView::destinationToggle(std::int32_t uniqueID) const {
    return findChild<QCheckBox*>(QString::fromStdString(destinationKey(uniqueID)));
}
QCheckBox* SourcesPopoverView::virtualInputToggle(const UUID& portID) const {
    return findChild<QCheckBox*>(QString::fromStdString("vi-" + portID.string()));
}
QCheckBox* SourcesPopoverView::virtualOutputToggle(const UUID& portID) const {
    return findChild<QCheckBox*>(QString::fromStdString("vo-" + portID.string()));
}
// The row is looked up by the bare port id; only the checkbox inside it carries the "vi-" prefix.
// Null when there is no such port.
VirtualPortRow* SourcesPopoverView::virtualInputRow(const UUID& portID) const {
    auto* row = static_cast<VirtualToggleRow*>(virtualInputs_->rows->child(portID.string()));
    return row ? row->portRow : nullptr;
}
VirtualPortRow* SourcesPopoverView::virtualOutputRow(const UUID& portID) const {
    auto* row = static_cast<VirtualToggleRow*>(virtualOutputs_->rows->child(portID.string()));
    return row ? row->portRow : nullptr;
}

// Lists the receive column from top to bottom as the widgets stand, headings first. Visibility is
// asked relative to this view, so the answer is right even before the popover is on screen.
std::vector<std::string> SourcesPopoverView::shownReceiveItems() const {
    std::vector<std::string> out;
    for (auto* s : {deviceSources_.get(), iacSources_.get(), virtualInputs_.get()}) {
        if (!s->box->isVisibleTo(this)) continue;
        out.push_back(s->title);
        if (s->none && s->none->isVisibleTo(this)) out.push_back("None");
    }
    if (emptyState_->isVisibleTo(this)) out.push_back("No sources detected");
    return out;
}

std::vector<std::string> SourcesPopoverView::shownListenItems() const {
    std::vector<std::string> out;
    // With the column hidden, the result is empty whatever its sections hold.
    if (!listenColumn_->isVisibleTo(this)) return out;
    for (auto* s : {deviceDestinations_.get(), iacDestinations_.get(), virtualOutputs_.get()}) {
        if (!s->box->isVisibleTo(this)) continue;
        out.push_back(s->title);
        if (s->none && s->none->isVisibleTo(this)) out.push_back("None");
    }
    return out;
}

}  // namespace qv
