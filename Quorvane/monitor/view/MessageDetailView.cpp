/*
 * Shows the selected messages as a scrolling stack of blocks, or a placeholder when there are
 * none. The constructor stores the messages, zones and services, and build() creates the whole
 * widget tree from them; a change of the controller name setting throws that tree away and builds
 * it again. Each block has a header and then either a hex section, for system exclusive and
 * invalid messages, or a card of field rows, with the raw controller messages added for NRPN.
 * Settings callbacks reach the widgets only through the main queue.
 */
#include "Quorvane/monitor/view/MessageDetailView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>
#include <typeinfo>

#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "Quorvane/monitor/view/HexSectionView.h"
#include "Quorvane/monitor/view/MonitorViewSupport.h"
#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::monitor {

namespace {

using ui::Theme;

// A card: rounded fill and inner border in the accent colour, children on top.
class Card : public QWidget {
public:
    Card(ui::Color color, double fillAlpha, double borderAlpha, QWidget* parent)
        : QWidget(parent), color_(color), fill_(fillAlpha), border_(borderAlpha) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        ui::QtPainter painter(qp);
        // The rectangle starts at 0, 0 because the card paints in its own coordinates and fills
        // its full size.
        paintCard(painter, {{0, 0}, {double(width()), double(height())}}, color_, fill_, border_);
    }

private:
    ui::Color color_;
    double fill_, border_;
};

// Builds one label and value line, owned by parent. A screen reader gets the two as one text, for
// example "Channel: 3".
QWidget* makeFieldRow(const FieldRow& row, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(12, 8, 12, 8);
    h->setSpacing(10);
    QLabel* label = makeLabel(row.label, ui::Font::system(11, ui::FontWeight::medium), Theme::secondaryLabel(), w);
    // The fixed width makes the values line up in a column, since every row is a separate widget
    // with its own layout.
    label->setFixedWidth(80);
    h->addWidget(label, 0, Qt::AlignVCenter);
    h->addWidget(makeLabel(row.value, ui::Font::monospaced(13, ui::FontWeight::medium), Theme::label(), w), 0,
                 Qt::AlignVCenter);
    h->addStretch(1);
    w->setObjectName("detail-field");
    ui::setAccessibilityRole(w, ui::AccessibilityRole::staticText);
    ui::setAccessibilityLabel(w, row.label + ": " + row.value);
    return w;
}

QWidget* makeFieldCard(const std::vector<FieldRow>& rows, ui::Color accent, QWidget* parent) {
    auto* card = new Card(accent, 0.06, 0.15, parent);
    card->setObjectName("detail-field-card");
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        v->addWidget(makeFieldRow(rows[i], card));
        // Dividers go between rows and not after the last: four rows get three.
        if (i + 1 < rows.size()) v->addWidget(makeDivider(12, 0, card));
    }
    return card;
}

// Lists the controller messages an NRPN message was assembled from, in stored order, with name,
// value and hex bytes. The names come from ccDisplayName, so they follow the setting that triggers
// a rebuild.
QWidget* makeRawControllerSection(const NRPNMessage& nrpn, ui::Color accent, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 12, 0, 0);
    v->setSpacing(6);
    v->addWidget(makeLabel("RAW CC MESSAGES", ui::Font::system(10, ui::FontWeight::semibold), Theme::tertiaryLabel(),
                           section, 0.5));
    auto* card = new Card(accent, 0.04, 0.1, section);
    card->setObjectName("detail-raw-card");
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto& raw = nrpn.rawMessages();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto& cc = *raw[i];
        auto* row = new QWidget(card);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 7, 12, 7);
        h->setSpacing(10);
        // For a controller message the first data byte is the controller number and the second,
        // shown next to it, the value.
        QLabel* name = makeLabel(ccDisplayName(cc.dataBytes()[0]), ui::Font::system(11, ui::FontWeight::medium),
                                 Theme::secondaryLabel(), row);
        name->setFixedWidth(150);
        h->addWidget(name, 0, Qt::AlignVCenter);
        h->addWidget(makeLabel(std::to_string(cc.dataBytes()[1]), ui::Font::monospaced(13, ui::FontWeight::medium),
                               Theme::label(), row),
                     0, Qt::AlignVCenter);
        h->addStretch(1);
        h->addWidget(makeLabel(messageHexText(cc), ui::Font::monospaced(11), ui::monitorText::detailNote(), row), 0,
                     Qt::AlignVCenter);
        rows->addWidget(row);
        if (i + 1 < raw.size()) rows->addWidget(makeDivider(12, 0, card));
    }
    v->addWidget(card);
    return section;
}

QWidget* makeHeader(const Message& message, ui::Color accent, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    // The accent is captured by value because the painting happens long after this function has
    // returned.
    auto* bar = new PaintedBox([accent](ui::Painter& p, ui::Rect r) { p.fillRoundedRect(r, 3, accent); }, header);
    bar->setFixedSize(4, 36);
    h->addWidget(bar, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    const std::string type = messageTypeName(message);
    titles->addWidget(makeLabel(type, ui::Font::system(14, ui::FontWeight::semibold), accent, header));
    titles->addWidget(
        makeLabel(timestampText(message.timeStamp()), ui::Font::monospaced(11), Theme::tertiaryLabel(), header));
    h->addLayout(titles);
    h->addStretch(1);

    char status[8];
    // A one-byte status prints as four characters, such as 0x90, which fits the buffer with its
    // terminator.
    std::snprintf(status, sizeof status, "0x%02X", message.statusByte());
    QLabel* badge =
        makeLabel(status, ui::Font::monospaced(12, ui::FontWeight::medium), Theme::secondaryLabel(), header);
    badge->setContentsMargins(8, 4, 8, 4);
    badge->setObjectName("detail-status-badge");
    // The tinted background is a separate box around the label, which the zero-margin layout keeps
    // at the size of the badge with its own margins.
    auto* badgeBox = new PaintedBox(
        [accent](ui::Painter& p, ui::Rect r) { p.fillRoundedRect(r, 6, accent.withAlpha(0.1)); }, header);
    auto* badgeLayout = new QHBoxLayout(badgeBox);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(badge);
    h->addWidget(badgeBox, 0, Qt::AlignVCenter);

    header->setObjectName("detail-header");
    ui::setAccessibilityRole(header, ui::AccessibilityRole::staticText);
    // The header is read out as one sentence made of the type name and the status text, so the bar
    // and the badge need no labels of their own.
    ui::setAccessibilityLabel(header, type + " message, status " + status);
    return header;
}

}  // namespace

MessageDetailView::MessageDetailView(std::vector<MessagePtr> messages, DetailZones zones, bool showHexCopyButton,
                                     ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent),
      messages_(std::move(messages)),
      zones_(std::move(zones)),
      showHexCopyButton_(showHexCopyButton),
      mainQueue_(mainQueue),
      pasteboard_(pasteboard) {
    // The layout has to be in place before build(), which adds its widgets through layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    build();
    // The controller labels read the setting on each call: rebuild when it
    // changes. The observer may run on any thread, so it hops to the main queue.
    settings_ = sharedSuiteDefaults();
    // Without a settings store there is no observer, and the view keeps the names it was built
    // with.
    if (settings_) {
        // The posted task may run after the view is gone. It carries a weak reference to a token
        // the view owns, and a failed lock makes it return without touching this. The check works
        // because the view is destroyed on the thread that runs the queue, so it cannot vanish
        // between the lock and build().
        std::weak_ptr<int> alive = alive_;
        // The queue is captured by its own reference, so the callback, on whatever thread it runs,
        // does not read a member of the view.
        settingsObserver_ = settings_->addObserver([this, alive, &queue = mainQueue_](const std::string& key) {
            if (key != kCCNameDisplayModeKey) return;
            queue.post([this, alive] {
                if (alive.lock()) build();
            });
        });
    }
}

MessageDetailView::~MessageDetailView() {
    // Removing the observer stops new callbacks; a rebuild already posted is stopped by the token
    // instead.
    if (settings_) settings_->removeObserver(settingsObserver_);
}

// Replaces the whole widget tree, so pointers to blocks or sections obtained earlier become
// invalid. Hex sections are recreated as well, which ends a "Copied" confirmation that was still
// showing.
void MessageDetailView::build() {
    // On the first call both pointers are null and the deletes do nothing. Later, deleting the
    // scroll area takes the content, blocks and labels inside it along, and Qt removes the deleted
    // widget from the layout.
    delete scroll_;
    delete empty_;
    // The remaining pointers and lists referred to children of the deleted widgets, so they are
    // reset before anything can return early.
    scroll_ = nullptr;
    empty_ = nullptr;
    content_ = nullptr;
    more_ = nullptr;
    blocks_.clear();
    dividers_.clear();

    if (messages_.empty()) {
        empty_ = new QWidget(this);
        empty_->setObjectName("detail-empty");
        auto* v = new QVBoxLayout(empty_);
        v->setSpacing(8);
        v->addStretch(1);
        auto* symbol = new PaintedBox(
            [](ui::Painter& p, ui::Rect r) {
                p.drawSymbol("dot.radiowaves.left.and.right", r, Theme::quaternaryLabel());
            },
            empty_);
        symbol->setFixedSize(32, 32);
        v->addWidget(symbol, 0, Qt::AlignHCenter);
        v->addWidget(makeLabel("Select a message", ui::Font::system(12), ui::monitorText::detailNote(), empty_), 0,
                     Qt::AlignHCenter);
        v->addStretch(1);
        layout()->addWidget(empty_);
        // Leaves scroll_ and content_ null and the lists empty, so the accessors report no blocks
        // for an empty selection.
        return;
    }

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("detail-scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Created without a parent because setWidget below hands its ownership to the scroll area.
    content_ = new QWidget();
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Caps the number of widgets built for a large selection; the messages past the cap are
    // counted in a label instead.
    const std::size_t shown = std::min(maxBlocks, messages_.size());
    const bool more = messages_.size() > maxBlocks;
    for (std::size_t i = 0; i < shown; ++i) {
        QWidget* block = makeBlock(*messages_[i], content_);
        blocks_.push_back(block);
        stack->addWidget(block);
        // The last block gets a divider only when the "more selected" label follows it. With two
        // messages and no overflow the list becomes true, false.
        const bool divider = i + 1 < shown || more;
        dividers_.push_back(divider);
        if (divider) stack->addWidget(makeDivider(14, 14, content_));
    }
    if (more) {
        // The subtraction cannot wrap, as more is true just when the size exceeds maxBlocks. Three
        // messages over the cap read "3 more selected".
        more_ = makeLabel(std::to_string(messages_.size() - maxBlocks) + " more selected", ui::Font::system(12),
                          Theme::tertiaryLabel(), content_);
        more_->setObjectName("detail-more-selected");
        more_->setAlignment(Qt::AlignCenter);
        more_->setContentsMargins(0, 12, 0, 12);
        stack->addWidget(more_);
    }
    // The stretch takes up spare height, so a short stack stays at the top of the resizable
    // content widget.
    stack->addStretch(1);
    scroll_->setWidget(content_);
    layout()->addWidget(scroll_);
}

// Builds the block of one message, owned by parent. The accent is chosen once here and passed
// down, so header, cards and border agree in colour.
QWidget* MessageDetailView::makeBlock(const Message& message, QWidget* parent) {
    const ui::Color accent = accentUIColor(accentColor(message));
    auto* block = new QWidget(parent);
    block->setObjectName("detail-block");
    // The block is identified by its message object.
    block->setProperty("messageID", QVariant::fromValue(reinterpret_cast<quintptr>(message.id())));
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(14);
    v->addWidget(makeHeader(message, accent, block));
    // Exact class tests, as in the field rules: the static casts below depend on them, and a
    // derived class would go to the field rows in the last branch.
    if (typeid(message) == typeid(SystemExclusiveMessage)) {
        const auto& sysex = static_cast<const SystemExclusiveMessage&>(message);
        v->addWidget(new HexSectionView(sysex.fullData(), showHexCopyButton_, mainQueue_, pasteboard_, block));
    } else if (typeid(message) == typeid(InvalidMessage)) {
        const auto& invalid = static_cast<const InvalidMessage&>(message);
        v->addWidget(new HexSectionView(invalid.rawData(), showHexCopyButton_, mainQueue_, pasteboard_, block));
    } else {
        auto* body = new QVBoxLayout();
        body->setSpacing(0);
        // fieldRows gives at least the source row, so this card is never empty.
        body->addWidget(makeFieldCard(fieldRows(message, zones_), accent, block));
        if (typeid(message) == typeid(NRPNMessage))
            body->addWidget(makeRawControllerSection(static_cast<const NRPNMessage&>(message), accent, block));
        v->addLayout(body);
    }
    return block;
}

// Answers false for an index past the last block, so a caller need not check the range first.
bool MessageDetailView::hasDividerAfter(std::size_t i) const {
    return i < dividers_.size() && dividers_[i];
}

// Searches the blocks in display order and skips those without a hex section, so an index in the
// result need not match the block's index. The pointers last until the next build().
std::vector<HexSectionView*> MessageDetailView::hexSections() const {
    std::vector<HexSectionView*> sections;
    for (QWidget* block : blocks_) {
        if (auto* s = block->findChild<HexSectionView*>()) sections.push_back(s);
    }
    return sections;
}

}  // namespace qv::monitor
