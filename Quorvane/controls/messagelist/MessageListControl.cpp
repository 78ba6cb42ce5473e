// The list's rules: rows, follow and freeze, wheel, scrollbar, clicks and the
// filter's exchange with the processor. The popovers live in
// MessageListPopovers.cpp, the only part that needs Qt.
#include "Quorvane/controls/messagelist/MessageListControl.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/messagelist/MessageListRenderLayer.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/Menu.h"

namespace qv {

using namespace messagelist;

namespace {
// Twenty low bits. toggleAllTypes and the menu title compare with this exact value, so a single
// cleared bit, as in 0xFFFFE, already turns the menu item into "Show All Types".
constexpr std::uint32_t kAllKinds = 0xFFFFF;
// One bit for each of the sixteen channels. The list does not filter by channel, so any narrower
// mask is widened to this one.
constexpr std::uint16_t kAllChannels = 0xFFFF;
}  // namespace

// The control must be owned by a shared pointer: makeFilterMenu uses weak_from_this, which gives
// an empty pointer for an object that is not, and the menu items would then do nothing.
std::shared_ptr<MessageListControl> MessageListControl::make(const std::shared_ptr<CanvasNode>& node,
                                                             const std::shared_ptr<MessageListProcessor>& processor,
                                                             const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<MessageListControl>(node, processor, engine);
}

double MessageListControl::height() const {
    return std::max(kMinimumBodyHeight, bodyHeight_);
}

int MessageListControl::visibleRowCapacity() const {
    return messagelist::visibleRowCapacity(bodyHeight_);
}

// Reads the height stored by setBodyHeight, so that call has to come first. The rows are reloaded
// because the width decides the columns and the height decides how many rows fit.
void MessageListControl::layout(double y, double width) {
    layer_->setFrame({{0, y}, {width, height()}});
    reloadRows();
}

// NaN is turned into 0 and so ends at the minimum height. Only the number is stored; the layer
// keeps its old frame until the next layout.
void MessageListControl::setBodyHeight(double height) {
    bodyHeight_ = std::max(kMinimumBodyHeight, std::isnan(height) ? 0.0 : height);
}

// The order matters: the filter is synced before the rows are built, or they would be filtered by
// the mask of the update before.
void MessageListControl::updateRuntime(const CanvasRuntimeStore::NodeState& state) {
    runtime_ = state;
    syncFilterFromProcessor();
    reloadRows();
}

// Formats all captured messages from scratch and leaves rows_ alone. Null messages are skipped,
// and without a node or a filter every other message gets a row.
std::vector<MessageListControl::RowModel> MessageListControl::buildRows() const {
    std::vector<MessagePtr> messages;
    messages.reserve(runtime_.capturedMessages.size());
    for (const auto& captured : runtime_.capturedMessages)
        if (captured.message) messages.push_back(captured.message);
    if (auto node = node_.lock())
        if (const auto& filter = node->messageFilter()) messages = filter->apply(messages, std::nullopt, std::nullopt);
    std::vector<RowModel> rows;
    rows.reserve(messages.size());
    for (const auto& m : messages) rows.push_back(makeRow(m));
    return rows;
}

// hasFilter keeps "no filter", which shows everything, apart from a filter whose masks are all
// zero.
MessageListControl::RowsKey MessageListControl::currentRowsKey() const {
    RowsKey key;
    if (auto node = node_.lock()) {
        if (const auto& filter = node->messageFilter()) {
            key.hasFilter = true;
            key.kinds = filter->filterMask().rawValue();
            key.channels = filter->channelMask();
            key.zones = static_cast<int>(filter->mpeZoneFilter().rawValue());
        }
    }
    // The data column names controllers by this setting.
    if (const auto defaults = sharedSuiteDefaults())
        key.ccNaming = defaults->integer(kCCNameDisplayModeKey).value_or(0);
    return key;
}

// Updates rows_ in place where it can. With rows A B C and a capture of B C D, dropped becomes 1,
// B and C match, next stops at D, and then A is erased and only D is formatted.
void MessageListControl::refreshLiveRows() {
    const RowsKey key = currentRowsKey();
    // Rows kept in place are never shared with a frozen list.
    if (!liveRowsKey_ || !(*liveRowsKey_ == key) || rows_ == frozenRows_ || !rows_) {
        // A new vector, so a frozen list that still holds the old one keeps its rows. The first
        // reload after a freeze also comes here, because freezing clears the key.
        rows_ = std::make_shared<std::vector<RowModel>>(buildRows());
        liveRowsKey_ = key;
        return;
    }
    std::shared_ptr<MIDIMessageFilter> filter;
    if (auto node = node_.lock()) filter = node->messageFilter();
    // Must accept the same messages as the filtering in buildRows, or rows updated in place would
    // differ from rows built afresh.
    const auto passes = [&](const MessagePtr& m) {
        return m && (!filter || filter->accepts(*m, std::nullopt, std::nullopt));
    };
    auto& rows = *rows_;
    const auto& captured = runtime_.capturedMessages;
    // The capture drops its oldest messages and adds new ones at the end:
    // find where the kept rows start, check they still match in order, and
    // format only what follows them.
    std::size_t first = 0;
    while (first < captured.size() && !passes(captured[first].message)) ++first;
    // Rows are matched by message address, not by content. If the oldest passing message is in no
    // row, dropped reaches the end, so all rows go and the whole capture is formatted.
    std::size_t dropped = 0;
    if (first < captured.size()) {
        const Message* oldest = captured[first].message.get();
        while (dropped < rows.size() && rows[dropped].message.get() != oldest) ++dropped;
    } else {
        dropped = rows.size();
    }
    std::size_t next = first, kept = dropped;
    // Filtered messages between two rows are stepped over. The loop reaches the end only if the
    // remaining rows all appear in the capture in the same order.
    for (; kept < rows.size(); ++kept) {
        while (next < captured.size() && !passes(captured[next].message)) ++next;
        if (next == captured.size() || captured[next].message.get() != rows[kept].message.get()) break;
        ++next;
    }
    if (kept != rows.size()) {
        // Not a window moving forward (a clear, a reorder): build afresh.
        rows = buildRows();
        return;
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(dropped));
    // next stands just past the last matched message, so what is left has no row yet.
    for (; next < captured.size(); ++next)
        if (passes(captured[next].message)) rows.push_back(makeRow(captured[next].message));
}

// The common last step of layout, updates, scrolling, clicks and filter changes: it picks the
// following or frozen rows, corrects the offset and hands the result to the render layer.
void MessageListControl::reloadRows() {
    if (isAtBottom_) {
        frozenRows_.reset();
        refreshLiveRows();
    } else {
        if (!frozenRows_) {
            refreshLiveRows();
            frozenRows_ = rows_;
        }
        rows_ = frozenRows_;
        liveRowsKey_.reset();  // shared with the frozen list from here on
    }
    const int capacity = visibleRowCapacity();
    const double maxOffset = maxScrollOffset(static_cast<int>(rows_->size()), capacity);
    // Following pins the offset to the end. Frozen, it is kept but clamped: at offset 2, a list
    // cut from 24 rows to 12 with room for 6 has a maximum of 6, so it stays at 2.
    scrollOffset_ = isAtBottom_ ? maxOffset : std::clamp(scrollOffset_, 0.0, maxOffset);
    // Worked out again because a frozen list may have shrunk until the offset is at its end; the
    // next reload then follows the newest rows.
    isAtBottom_ = scrollOffset_ >= maxOffset - kBottomTolerance;
    updateDetailPopover();
    render_->setContents({rows_, columnWidths(), scrollOffset_, capacity, selectedMessageKey_});
}

// A positive delta moves towards older rows. Precise deltas are points and are divided by the row
// height, others count as rows. It returns true even when nothing moves, so the wheel is consumed
// over the list.
bool MessageListControl::scrollWheel(double, double deltaY, bool hasPreciseDeltas) {
    const int n = static_cast<int>(rows_->size());
    const double maxOffset = maxScrollOffset(n, visibleRowCapacity());
    if (maxOffset <= 0 || std::isnan(deltaY)) return true;
    const double d = hasPreciseDeltas ? deltaY / kRowHeight : deltaY;
    const double s = std::clamp(scrollOffset_ - d, 0.0, maxOffset);
    if (std::abs(s - scrollOffset_) <= kMinimumScrollChange) return true;
    // Leaving the bottom freezes the list. The rows are refreshed first so that the frozen copy
    // holds the messages captured up to now.
    if (isAtBottom_ && s < maxOffset - kBottomTolerance) {
        refreshLiveRows();
        frozenRows_ = rows_;
    }
    scrollOffset_ = s;
    isAtBottom_ = s >= maxOffset - kBottomTolerance;
    if (isAtBottom_) frozenRows_.reset();
    reloadRows();
    return true;
}

// Turns the pointer position into a fraction u of the thumb's travel, then into an offset. With 60
// rows and room for 6 the range is 54, so u = 0.5 gives offset 27.
void MessageListControl::dragScrollbar(ui::Point p, ui::Size frame) {
    const int n = static_cast<int>(rows_->size());
    const int capacity = messagelist::visibleRowCapacity(frame.height);
    const auto bar = scrollbarGeometry(frame, n, capacity, scrollOffset_);
    if (!bar) return;
    const double grab = scrollbarDragOffset_.value_or(0);
    double u = 0;
    if (bar->travel > 0) {
        const double top =
            std::min(bar->track.maxY() - bar->thumb.size.height, std::max(bar->track.minY(), p.y - grab));
        u = (top - bar->track.minY()) / bar->travel;
    }
    if (isAtBottom_ && u < 0.999) {
        refreshLiveRows();
        frozenRows_ = rows_;
    }
    const double range = std::max(1.0, static_cast<double>(n - capacity));
    const double s = std::clamp(u * range, 0.0, range);
    scrollOffset_ = s;
    isAtBottom_ = s >= range - kBottomTolerance;
    if (isAtBottom_) frozenRows_.reset();
    reloadRows();
}

// The scrollbar is tested first, then the header, then the rows. Only a press on the header,
// outside the scrollbar's area, returns false.
bool MessageListControl::mouseDown(ui::Point p, ui::Rect frame) {
    const int n = static_cast<int>(rows_->size());
    const int capacity = messagelist::visibleRowCapacity(frame.size.height);
    if (auto bar = scrollbarGeometry(frame.size, n, capacity, scrollOffset_)) {
        // Six points wider on both sides than the drawn track, which makes the thin bar easier to
        // hit.
        const ui::Rect widened{{bar->track.minX() - 6, bar->track.minY()},
                               {bar->track.size.width + 12, bar->track.size.height}};
        if (widened.contains(p)) {
            if (bar->thumb.minY() <= p.y && p.y < bar->thumb.maxY()) {
                scrollbarDragOffset_ = p.y - bar->thumb.minY();
            } else {
                // Grabbing at half the thumb's height centres the thumb on the pointer at once,
                // and a drag that follows keeps that point.
                scrollbarDragOffset_ = bar->thumb.size.height / 2;
                dragScrollbar(p, frame.size);
            }
            return true;
        }
    }
    if (p.y < kHeaderHeight) return false;
    // A fractional offset counts from its whole row: at offset 2.5 the first visible row is row 2.
    const double first = std::floor(scrollOffset_);
    const double r = std::floor((p.y - kHeaderHeight) / kRowHeight) + first;
    if (r >= 0 && r < n) {
        const int row = static_cast<int>(r);
        // A second click on the selected row deselects it. The comparison is by key, since row
        // numbers shift as messages come and go.
        if (selectedMessageKey_ && (*rows_)[static_cast<std::size_t>(row)].selectionKey == *selectedMessageKey_) {
            clearSelection();
        } else {
            selectedMessageKey_ = (*rows_)[static_cast<std::size_t>(row)].selectionKey;
            showDetailPopover(row);
        }
        reloadRows();
    } else if (selectedMessageKey_) {
        clearSelection();
        reloadRows();
    }
    return true;
}

void MessageListControl::mouseDragged(ui::Point to, ui::Rect frame) {
    if (scrollbarDragOffset_) dragScrollbar(to, frame.size);
}

void MessageListControl::mouseUp(ui::Point, ui::Rect) {
    scrollbarDragOffset_.reset();
}

void MessageListControl::clearSelection() {
    selectedMessageKey_.reset();
    dismissDetailPopover();
}

// Finds the selected row again after each reload, as its index may have changed. If two rows share
// a key, the first one gets the popover.
void MessageListControl::updateDetailPopover() {
    if (selectedMessageKey_) {
        for (std::size_t i = 0; i < rows_->size(); ++i) {
            if ((*rows_)[i].selectionKey == *selectedMessageKey_) {
                showDetailPopover(static_cast<int>(i));
                return;
            }
        }
    }
    dismissDetailPopover();  // the key stays, so the row is selected again when it returns
}

// Empties the control's own copy of the runtime state. Following is switched on before the reload,
// so the frozen rows are not shown again.
void MessageListControl::clearMessages() {
    runtime_.capturedMessages.clear();
    runtime_.totalCapturedCount = 0;
    scrollOffset_ = 0;
    selectedMessageKey_.reset();
    isAtBottom_ = true;
    frozenRows_.reset();
    scrollbarDragOffset_.reset();
    dismissDetailPopover();
    reloadRows();
}

// Filter.

void MessageListControl::syncFilterFromProcessor() {
    auto node = node_.lock();
    auto processor = processor_.lock();
    if (!node || !processor) return;
    // As last set: an edit the engine has not applied yet neither flips the
    // list back for an update nor posts the all-channels edit again.
    const MessageListProcessorConfig config = configurationAsLastSet(*processor, nodeID_);
    filterMaskRaw_ = config.filterMaskRaw;
    if (const auto& filter = node->messageFilter()) {
        if (filter->filterMask().rawValue() != config.filterMaskRaw)
            filter->setFilterMask(MessageTypeMask(config.filterMaskRaw));
        if (filter->channelMask() != kAllChannels) filter->setChannelMask(kAllChannels);
    }
    // Once posted, the edit counts as last set, so later updates do not come back here.
    if (config.channelMask != kAllChannels) postAllChannelsEdit();
}

// The node's filter is set before any rows are built, because buildRows reads it and not
// filterMaskRaw_.
void MessageListControl::applyFilterMask(std::uint32_t mask) {
    filterMaskRaw_ = mask;
    if (auto node = node_.lock())
        if (const auto& filter = node->messageFilter(); filter && filter->filterMask().rawValue() != mask)
            filter->setFilterMask(MessageTypeMask(mask));
    postFilterMaskEdit(mask);
    if (!isAtBottom_) {
        // Stays frozen, taken again with the new filter.
        frozenRows_ = std::make_shared<std::vector<RowModel>>(buildRows());
        liveRowsKey_.reset();
    }
    reloadRows();
}

template <typename Change>
void MessageListControl::postEdit(Change&& change) {
    postConfigEdit(processor_.lock(), engine_.lock(), nodeID_, std::forward<Change>(change), false);
}

void MessageListControl::postFilterMaskEdit(std::uint32_t mask) {
    postEdit([mask](MessageListProcessorConfig& config) {
        config.channelMask = kAllChannels;
        config.filterMaskRaw = mask;
    });
}

void MessageListControl::postAllChannelsEdit() {
    postEdit([](MessageListProcessorConfig& config) { config.channelMask = kAllChannels; });
}

// Titles and check marks are fixed when the menu is built, so a new menu is needed after a change.
// The handlers hold the control weakly and do nothing once it is gone.
std::shared_ptr<ui::Menu> MessageListControl::makeFilterMenu() {
    auto menu = std::make_shared<ui::Menu>();
    std::weak_ptr<MessageListControl> weak = weak_from_this();
    ui::MenuItem all;
    all.id = "monitor-filter-all-types";
    all.title = filterMaskRaw_ == kAllKinds ? "Hide All Types" : "Show All Types";
    all.handler = [weak] {
        if (auto self = weak.lock()) self->toggleAllTypes();
    };
    menu->add(std::move(all));
    menu->addSeparator();
    for (const auto& entry : filterEntries()) {
        ui::MenuItem item;
        item.id = entry.identifier;
        item.title = entry.title;
        item.checked = entryIsOn(filterMaskRaw_, entry.mask);
        const std::uint32_t mask = entry.mask;
        item.handler = [weak, mask] {
            if (auto self = weak.lock()) self->toggleType(mask);
        };
        menu->add(std::move(item));
    }
    return menu;
}

void MessageListControl::toggleAllTypes() {
    applyFilterMask(filterMaskRaw_ == kAllKinds ? 0 : kAllKinds);
}

// A mask may hold several bits. If any of them is off, all are switched on; they are cleared only
// when all were on. From 0xFFFFF, mask 0x1 gives 0xFFFFE.
void MessageListControl::toggleType(std::optional<std::uint32_t> mask) {
    if (!mask) return;
    if ((*mask & ~filterMaskRaw_) != 0)
        applyFilterMask(filterMaskRaw_ | *mask);
    else
        applyFilterMask(filterMaskRaw_ & ~*mask);
}

}  // namespace qv
