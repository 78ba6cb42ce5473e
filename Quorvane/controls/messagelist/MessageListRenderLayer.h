// The monitor list's drawing: header, six columns, stripes, selection, type
// badges and scrollbar, from what the list's last reload handed over. Only
// the visible rows are drawn.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/messagelist/MessageListRows.h"
#include "platform/ui/Layer.h"

namespace qv {

class MessageListRenderLayer final : public ui::Layer {
public:
    static std::shared_ptr<MessageListRenderLayer> make() {
        return std::shared_ptr<MessageListRenderLayer>(new MessageListRenderLayer());
    }
    const char* typeName() const override { return "MessageListRenderLayer"; }
    bool drawsRetainedContent() const override { return true; }

    struct Contents {
        std::shared_ptr<const std::vector<messagelist::Row>> rows =
            std::make_shared<const std::vector<messagelist::Row>>();
        std::vector<double> columnWidths = messagelist::columnWidths();
        double scrollOffset = 0;
        int visibleRowCapacity = 1;
        std::optional<std::string> selectedMessageKey;
    };
    void setContents(Contents contents);
    const Contents& contents() const { return contents_; }

    // The whole drawing in bounds coordinates, y down.
    void drawContents(ui::Painter& painter) const;

protected:
    void draw(ui::Painter& painter, bool flippedContext) const override;

private:
    MessageListRenderLayer();
    Contents contents_;
};

}  // namespace qv
