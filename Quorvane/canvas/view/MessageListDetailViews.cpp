#include "Quorvane/canvas/view/MessageListDetailViews.h"

#include <memory>
#include <vector>

#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/monitor/view/MessageDetailView.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

void installMessageListDetailViews() {
    static const bool installed = [] {
        MessageListControl::setDetailViewFactory([](const MessagePtr& message, int) -> std::unique_ptr<QWidget> {
            if (!message) return nullptr;
            static ui::QtPasteboard pasteboard;
            // One message, no zones and no hex copy button; the view reads the
            // controller naming itself and follows its changes.
            auto view = std::make_unique<monitor::MessageDetailView>(
                std::vector<MessagePtr>{message}, std::nullopt, false, ui::MainQueueScheduler::shared(), pasteboard);
            view->setObjectName("message-list-detail-view");
            return view;
        });
        return true;
    }();
    (void)installed;
}

}  // namespace qv
