// HexView: a hex dump of a byte buffer: offsets, the bytes in hex (the one
// selectable text, with a "Copy Hex" context menu that copies the whole
// buffer) and the printable characters, in the monospaced caption font.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "Quorvane/monitor/view/HexDump.h"

class QLabel;

namespace qv::ui {
class Menu;
class Pasteboard;
}  // namespace qv::ui

namespace qv::monitor {

class HexView : public QWidget {
    Q_OBJECT
public:
    HexView(Bytes data, std::size_t bytesPerRow, ui::Pasteboard& pasteboard, QWidget* parent = nullptr);

    const Bytes& data() const { return data_; }
    const std::vector<HexRow>& rows() const { return rows_; }
    // The three columns as shown (offsets and characters one line per row).
    QString offsetColumnText() const;
    QString hexColumnText() const;
    QString asciiColumnText() const;
    QLabel* hexLabel() const { return hex_; }
    // The context menu of the hex text: one item, "Copy Hex"; it changes no
    // state and sends no event.
    std::shared_ptr<ui::Menu> contextMenu() const;

private:
    void showContextMenu(const QPoint& at);

    Bytes data_;
    std::vector<HexRow> rows_;
    ui::Pasteboard& pasteboard_;
    QLabel* offsets_ = nullptr;
    QLabel* hex_ = nullptr;
    QLabel* ascii_ = nullptr;
};

}  // namespace qv::monitor
