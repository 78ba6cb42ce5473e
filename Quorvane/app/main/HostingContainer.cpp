#include "Quorvane/app/main/HostingContainer.h"

#include <QVBoxLayout>

namespace qv::app {

HostingContainer::HostingContainer(std::unique_ptr<QWidget> content) : hostingView_(content.release()) {
    setObjectName("hostingContainer");
    auto* layout = new QVBoxLayout(this);  // owned by the container
    layout->setContentsMargins(0, 0, 0, 0);
    // The content's minimum stays its own business, not the window's.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    hostingView_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(hostingView_);
}

}  // namespace qv::app
