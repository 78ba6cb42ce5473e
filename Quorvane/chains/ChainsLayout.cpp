#include "Quorvane/chains/ChainsLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Quorvane/chains/ChainsToolChip.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"

namespace qv {

ChainsLayout::ChainsLayout(std::shared_ptr<Modular> modular, QWidget* parent)
    : QWidget(parent), modular_(std::move(modular)) {
    setObjectName("chains-layout");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    auto* title = new QLabel(QString::fromStdString(modular_->name()), this);
    title->setObjectName("chains-title");
    QFont f = title->font();
    f.setPointSizeF(15);
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 8, 0, 0);
    list_->setSpacing(14);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    orderSubscription_ = modular_->observeChainOrder([this](const auto&) { scheduleRefresh(); });
    expandedSubscription_ = modular_->observeExpandedNodeIDs([this](const std::set<UUID>& ids) {
        for (const auto& [id, chip] : chips_) chip->setExpanded(ids.count(id) > 0);
    });
    refresh();
}

ChainsToolChip* ChainsLayout::chip(const UUID& node) const {
    const auto it = chips_.find(node);
    return it == chips_.end() ? nullptr : it->second;
}

void ChainsLayout::scheduleRefresh() {
    // Also runs from a chip's own handler: the old rows go once it is done.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

void ChainsLayout::toggleExpanded(const UUID& node) {
    auto ids = modular_->expandedNodeIDs();
    if (!ids.erase(node)) ids.insert(node);
    modular_->setExpandedNodeIDs(std::move(ids));
}

void ChainsLayout::refresh() {
    while (auto* item = list_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    chips_.clear();
    lines_.clear();
    if (modular_->canvasState()) {
        const auto graph = graphSnapshot(*modular_);
        for (const auto& anchor : modular_->chainOrder()) {
            const auto chain = resolveChain(anchor, graph);
            if (!chain) continue;
            std::string line;
            for (const auto& node : chain->allNodes()) {
                if (!line.empty()) line += "  \u2192  ";
                line += std::string(displayName(node.toolType));
            }
            lines_.push_back(line);

            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(8);
            rowLayout->addWidget(new QLabel(QString::fromStdString(chain->midiInNode.name)), 0, Qt::AlignTop);
            for (const auto& tool : chain->userToolNodes) {
                const UUID id = tool.id;
                auto* chip = new ChainsToolChip(
                    tool, modular_, modular_->expandedNodeIDs().count(id) > 0, [this, id] { toggleExpanded(id); },
                    [this, id, anchor] {
                        if (!remover_) return;
                        remover_(id, anchor);
                        scheduleRefresh();
                    });
                chips_[id] = chip;
                rowLayout->addWidget(chip, 0, Qt::AlignTop);
            }
            rowLayout->addWidget(new QLabel(QString::fromStdString(chain->midiOutNode.name)), 0, Qt::AlignTop);
            rowLayout->addStretch(1);
            list_->addWidget(row);
        }
    }
    if (lines_.empty()) {
        lines_.push_back("No chains yet");
        list_->addWidget(new QLabel(QString::fromStdString(lines_.front())));
    }
    list_->addStretch(1);
}

}  // namespace qv
