#include "Quorvane/chains/ChainsLayout.h"

#include <QLabel>
#include <QVBoxLayout>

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
    list_ = new QVBoxLayout;
    column->addLayout(list_);
    column->addStretch(1);
    orderSubscription_ = modular_->observeChainOrder([this](const auto&) { refresh(); });
    refresh();
}

void ChainsLayout::refresh() {
    while (auto* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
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
        }
    }
    if (lines_.empty()) lines_.push_back("No chains yet");
    for (const auto& line : lines_) list_->addWidget(new QLabel(QString::fromStdString(line), this));
}

}  // namespace qv
