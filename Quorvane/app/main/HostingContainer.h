// HostingContainer: holds the main window's root content and reports no size
// of its own, so the content's preferred or minimum size never sizes the
// window: the window's frame and its 800 × 500 minimum decide alone.
#pragma once

#include <QWidget>

#include <memory>

namespace qv::app {

class HostingContainer : public QWidget {
public:
    explicit HostingContainer(std::unique_ptr<QWidget> content);
    QWidget* hostingView() const { return hostingView_; }
    QSize sizeHint() const override { return {}; }
    QSize minimumSizeHint() const override { return {}; }

private:
    QWidget* hostingView_;
};

}  // namespace qv::app
