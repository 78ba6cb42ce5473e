#include "Quorvane/widgets/PreferencesView.h"

namespace qv {

PreferencesView::PreferencesView(QWidget* parent) : QWidget(parent) {}

PreferencesView::~PreferencesView() = default;

}  // namespace qv
