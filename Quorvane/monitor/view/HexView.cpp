/*
 * Shows a byte buffer as three labels side by side, each holding its whole column as one
 * multi-line string. The constructor splits the buffer into rows once and derives the column and
 * accessibility texts from it; nothing is recomputed later. A right click on the hex column builds
 * a menu model, mirrors it into a Qt menu and sends the chosen item back to the model, which
 * performs the copy.
 */
#include "Quorvane/monitor/view/HexView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "Quorvane/monitor/view/MonitorViewSupport.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv::monitor {

namespace {
// The caption size of the monospaced system font.
constexpr ui::Font kDumpFont = ui::Font::monospaced(10);
}  // namespace

// rows_ is computed from data_, not from the moved-from parameter, so data_ has to stay declared
// before rows_ in the class.
HexView::HexView(Bytes data, std::size_t bytesPerRow, ui::Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), rows_(HexDump::rows(data_, bytesPerRow)), pasteboard_(pasteboard) {
    std::string offsets, chars;
    for (const HexRow& row : rows_) {
        // offsetText gives at least four digits, so an empty string here means the first row; both
        // columns then get their line breaks in step.
        if (!offsets.empty()) {
            offsets += '\n';
            chars += '\n';
        }
        offsets += HexDump::offsetText(row.offset);
        chars += HexDump::asciiText(row.bytes);
    }
    offsets_ = makeLabel(offsets, kDumpFont, ui::Theme::tertiaryLabel(), this);
    // The hex text needs the same bytesPerRow that split the rows, or its padding would not match
    // them.
    hex_ = makeLabel(HexDump::hexText(rows_, bytesPerRow), kDumpFont, ui::Theme::label(), this);
    ascii_ = makeLabel(chars, kDumpFont, ui::Theme::secondaryLabel(), this);
    hex_->setObjectName("hex-text");
    hex_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With this policy Qt emits the signal connected below instead of opening the label's built-in
    // text menu.
    hex_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(hex_, &QLabel::customContextMenuRequested, this, &HexView::showContextMenu);
    for (QLabel* label : {offsets_, hex_, ascii_}) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(offsets_, 0, Qt::AlignTop);
    row->addWidget(makeLabel("  ", kDumpFont, ui::Theme::label(), this), 0, Qt::AlignTop);
    row->addWidget(hex_, 0, Qt::AlignTop);
    row->addWidget(makeLabel("  ", kDumpFont, ui::Theme::label(), this), 0, Qt::AlignTop);
    row->addWidget(ascii_, 0, Qt::AlignTop);
    row->addStretch(1);

    ui::setAccessibilityRole(this, ui::AccessibilityRole::staticText);
    ui::setAccessibilityLabel(this, HexDump::accessibilityLabel(data_));
    ui::setAccessibilityValue(this, HexDump::accessibilityValue(data_));
}

QString HexView::offsetColumnText() const {
    return offsets_->text();
}
QString HexView::hexColumnText() const {
    return hex_->text();
}
QString HexView::asciiColumnText() const {
    return ascii_->text();
}

std::shared_ptr<ui::Menu> HexView::contextMenu() const {
    // The action holds its own copy of the bytes, so the menu may outlive this view, but it refers
    // to the pasteboard, which must outlive the menu.
    auto menu = std::make_shared<ui::Menu>();
    // The whole buffer, whatever part of the text is selected.
    menu->addAction("Copy Hex", [data = data_, &pasteboard = pasteboard_] { HexDump::copyHex(data, pasteboard); });
    return menu;
}

void HexView::showContextMenu(const QPoint& at) {
    const auto model = contextMenu();
    QMenu menu(this);
    for (const ui::MenuItem& item : model->items()) {
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        // Capturing the shared pointer keeps the model alive as long as the connection, and the
        // key picks the item to perform.
        connect(action, &QAction::triggered, this, [model, key = item.key()] { model->perform(key); });
    }
    menu.exec(hex_->mapToGlobal(at));
}

}  // namespace qv::monitor
