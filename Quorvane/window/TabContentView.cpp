#include "Quorvane/window/TabContentView.h"

namespace qv {

TabContentView::TabContentView(AppTab* appTab, ActivityViewModel& viewModel, QWidget* parent)
    : QWidget(parent), appTab_(appTab), viewModel_(viewModel) {
    (void)viewModel_;
}

TabContentView::~TabContentView() = default;

}  // namespace qv
