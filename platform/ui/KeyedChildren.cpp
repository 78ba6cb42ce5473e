/*
 * A list of ids is matched against the widgets already in a box layout: vanished ones are removed,
 * kept ones are reused and moved if needed, and new ones are made. The rows sit one after another
 * from firstIndex_.
 */
#include "platform/ui/KeyedChildren.h"

#include <QBoxLayout>
#include <QPointer>
#include <QWidget>

#include <unordered_set>

namespace qv::ui {

KeyedChildren::KeyedChildren(QBoxLayout* layout, int firstIndex) : layout_(layout), firstIndex_(firstIndex) {}

KeyedChildren::~KeyedChildren() = default;

QWidget* KeyedChildren::child(const std::string& id) const {
    const auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

void KeyedChildren::reconcile(const std::vector<std::string>& ids, const Make& make, const Update& update) {
    std::vector<std::string> order;
    std::unordered_set<std::string> wanted;
    for (const auto& id : ids) {
        // A repeated id keeps its first place; later copies are dropped.
        if (wanted.insert(id).second) order.push_back(id);
    }
    // Drop vanished rows first: their widgets leave the layout with them.
    for (auto it = widgets_.begin(); it != widgets_.end();) {
        if (!it->second) {
            it = widgets_.erase(it);  // deleted by someone else
        } else if (!wanted.count(it->first)) {
            layout_->removeWidget(it->second);
            // deleteLater() waits for the event loop, so the widget is hidden now.
            it->second->hide();
            it->second->deleteLater();
            it = widgets_.erase(it);
        } else {
            ++it;
        }
    }
    int index = firstIndex_;
    for (const auto& id : order) {
        QWidget* widget = child(id);
        if (!widget) {
            auto made = make ? make(id) : nullptr;
            // An id without a widget takes no index, so the next row moves up into its place.
            if (!made) continue;
            widget = made.release();  // owned by the layout's widget once inserted
            widgets_[id] = widget;
            layout_->insertWidget(index, widget);
        } else if (layout_->indexOf(widget) != index) {
            layout_->removeWidget(widget);
            layout_->insertWidget(index, widget);
        }
        if (update) update(*widget, id);
        ++index;
    }
    std::erase_if(order, [this](const std::string& id) { return !widgets_.count(id); });
    order_ = std::move(order);
}

}  // namespace qv::ui
