// MessageDetailView: the selected monitor messages decoded field by field, at
// most ten blocks (the rest only counted in "N more selected"). System
// exclusive and invalid messages show as hex sections, every other message as
// a card of label and value rows; an NRPN or RPN adds its raw controllers.
// The view keeps no state: hosts build it anew for new inputs. It redraws when
// the controller-name setting changes.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "Quorvane/monitor/view/MessageDetailFields.h"

class QLabel;
class QScrollArea;

namespace qv {
class Defaults;
}

namespace qv::ui {
class Pasteboard;
class Scheduler;
}  // namespace qv::ui

namespace qv::monitor {

class HexSectionView;

class MessageDetailView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t maxBlocks = 10;

    MessageDetailView(std::vector<MessagePtr> messages, DetailZones zones, bool showHexCopyButton,
                      ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard, QWidget* parent = nullptr);
    ~MessageDetailView() override;

    static std::vector<FieldRow> fieldRows(const Message& message, const DetailZones& zones) {
        return MessageDetailFields::fieldRows(message, zones);
    }
    static DetailAccent accentColor(const Message& message) { return MessageDetailFields::accentColor(message); }

    const std::vector<MessagePtr>& messages() const { return messages_; }
    // Null while there are no messages (the empty state shows instead).
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* emptyState() const { return empty_; }
    // One widget per message block, in order; each carries its message.
    const std::vector<QWidget*>& blocks() const { return blocks_; }
    // Whether a divider follows block i.
    bool hasDividerAfter(std::size_t i) const;
    // Null with ten messages or fewer.
    QLabel* moreSelectedLabel() const { return more_; }
    // The hex sections of the blocks, in block order.
    std::vector<HexSectionView*> hexSections() const;

private:
    void build();
    QWidget* makeBlock(const Message& message, QWidget* parent);

    std::vector<MessagePtr> messages_;
    DetailZones zones_;
    bool showHexCopyButton_;
    ui::Scheduler& mainQueue_;
    ui::Pasteboard& pasteboard_;
    QScrollArea* scroll_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<QWidget*> blocks_;
    std::vector<bool> dividers_;
    QLabel* more_ = nullptr;
    std::shared_ptr<Defaults> settings_;
    std::uint64_t settingsObserver_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv::monitor
