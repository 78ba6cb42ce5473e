/*
 * Keeps one process-wide list that ties layers to views through weak references, and answers
 * lookups by climbing from a layer through its superlayers. Attaching prunes the entries of dead
 * layers, while a lookup just skips what has died and leaves the list unchanged.
 */
#include "Quorvane/controls/ControlHostingView.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/Layer.h"

namespace qv {

namespace {
struct Attachment {
    std::weak_ptr<ui::Layer> layer;
    const ui::Layer* address;
    std::weak_ptr<ControlHostingView> view;
};
std::vector<Attachment>& attachments() {
    static std::vector<Attachment> list;
    return list;
}
}  // namespace

void attachHostingView(const std::shared_ptr<ui::Layer>& layer, std::weak_ptr<ControlHostingView> view) {
    auto& list = attachments();
    // The earlier entry of this layer goes in the same pass, so a layer has at most one view.
    std::erase_if(list, [&](const Attachment& a) { return a.layer.expired() || a.address == layer.get(); });
    if (layer && !view.expired()) list.push_back({layer, layer.get(), std::move(view)});
}

HostingViewLookup findHostingView(const ui::Layer& layer, ui::Point point) {
    const auto& list = attachments();
    for (const ui::Layer* at = &layer; at; at = at->superlayer()) {
        for (const auto& a : list) {
            // The weak layer guards against a new layer at a freed address.
            if (a.address != at || a.layer.lock().get() != at) continue;
            if (auto view = a.view.lock()) return {std::move(view), at, point};
        }
        // The point climbs together with the layer, so it is in the space of `at` when a view is
        // found.
        if (at->superlayer()) point = at->convertToSuperlayer(point);
    }
    return {};
}

}  // namespace qv
