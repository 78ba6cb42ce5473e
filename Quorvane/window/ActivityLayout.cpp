/*
 * Fills the pane with a single ActivityMainContent: the zero margins let it reach the edges, and
 * as a child widget it is deleted with the layout.
 */
#include "Quorvane/window/ActivityLayout.h"

#include <QVBoxLayout>

#include "Quorvane/window/ActivityMainContent.h"

namespace qv::window {

ActivityLayout::ActivityLayout(ActivityViewModel& viewModel, std::shared_ptr<AppTab> tab, QWidget* parent)
    : QWidget(parent) {
    setObjectName("activity-layout");
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    content_ = new ActivityMainContent(viewModel, std::move(tab), this);
    fill->addWidget(content_);
}

}  // namespace qv::window
