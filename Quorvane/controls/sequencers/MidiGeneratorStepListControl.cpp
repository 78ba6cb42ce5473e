/*
 * Shows a fixed set of text rows as a scrolling table and reports which row was chosen, by press
 * or by accessibility action, through one callback. The scroll offset is the only state that
 * changes after construction besides the layers. Wheel input and restored view state both clamp it
 * and then call redraw, which discards the old layers and draws from visibleRows. That same
 * function feeds the accessibility items, so they describe the rows on screen. Both rely on the
 * layer's frame for their width, which layout sets.
 */
#include "Quorvane/controls/sequencers/MidiGeneratorStepListControl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

using controls::rect;

namespace {

void styleStepListBox(ui::Layer& layer, ui::Rect frame, double radius, ui::Color fill, ui::Color border) {
    layer.setFrame(frame);
    layer.setCornerRadius(radius);
    layer.setBackgroundColor(fill);
    layer.setBorderColor(border);
    // A clear border gets zero width, so callers pass clear to mean no outline.
    layer.setBorderWidth(border == ui::Color::clear() ? 0 : 0.5);
}

std::shared_ptr<ui::TextLayer> stepListText(const char* name, const std::string& text, ui::Rect frame,
                                            ui::FontWeight weight, ui::Color color,
                                            ui::TextAlignment alignment = ui::TextAlignment::left) {
    auto layer = controls::makeTextLayer(name, 10, weight, color);
    layer->setString(text);
    layer->setFrame(frame);
    layer->setAlignment(alignment);
    return layer;
}

}  // namespace

std::shared_ptr<MidiGeneratorStepListControl> MidiGeneratorStepListControl::make(
    std::vector<Row> rows, std::optional<UUID> selectedStepID, std::function<void(const UUID&)> onSelect) {
    return std::make_shared<MidiGeneratorStepListControl>(std::move(rows), std::move(selectedStepID),
                                                          std::move(onSelect));
}

MidiGeneratorStepListControl::MidiGeneratorStepListControl(std::vector<Row> rows, std::optional<UUID> selectedStepID,
                                                           std::function<void(const UUID&)> onSelect)
    : layer_(controls::makeLayer("midiGeneratorStepList")),
      rows_(std::move(rows)),
      selectedStepID_(std::move(selectedStepID)),
      onSelect_(std::move(onSelect)) {
    layer_->setMasksToBounds(true);
}

ui::Rect MidiGeneratorStepListControl::listFrame(double width) {
    // Leaves 8 on either side and 2 above and below, as 2 + 112 + 2 makes up kHeight. A control
    // narrower than 16 gets an empty width, not a negative one.
    return rect(8, 2, std::max(0.0, width - 16), kListHeight);
}

std::array<ui::Rect, 5> MidiGeneratorStepListControl::columnFrames(ui::Rect list) {
    // The data column takes what the others leave: 186 is the sum of the fixed widths 24, 72, 32
    // and 58, and 20 is the margin of 8 on the left and 12 on the right, where the scroll track
    // runs. A list 300 wide gives 300 - 20 - 186 = 94. Below a list width of 266 the column stays
    // at 60.
    const double data = std::max(60.0, std::max(0.0, list.size.width - 20) - 186);
    const double x = list.minX();
    const double y = list.minY();
    const double h = list.size.height;
    return {rect(x + 8, y, 24, h), rect(x + 32, y, 72, h), rect(x + 104, y, 32, h), rect(x + 136, y, data, h),
            rect(x + 136 + data, y, 58, h)};
}

std::shared_ptr<const void> MidiGeneratorStepListControl::viewState() const {
    // The offset is boxed as a const double, and restoreViewState casts back to exactly that type,
    // so the two must change together.
    return std::make_shared<const double>(scrollOffset_);
}

void MidiGeneratorStepListControl::restoreViewState(const std::shared_ptr<const void>& state) {
    // The cast is unchecked: state must be non-null and come from viewState.
    int offset = static_cast<int>(std::trunc(*std::static_pointer_cast<const double>(state)));
    if (selectedStepID_) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].id != *selectedStepID_) continue;
            const int row = static_cast<int>(i);
            // Moves the window by the least that shows the selected row. With offset 0 and row 6
            // selected, the offset becomes 6 - 4 + 1 = 3 and rows 3 to 6 show; with offset 5 and
            // row 2 selected, it becomes 2.
            if (row < offset) offset = row;
            if (row >= offset + kVisibleRows) offset = row - kVisibleRows + 1;
            break;
        }
    }
    // The saved offset may come from a longer list, so it is clamped to this one. The clamp can't
    // hide the selected row, since the last window always reaches the last row.
    scrollOffset_ = std::max(0, std::min(offset, maximumOffset()));
    redraw(layer_->frame().size.width);
}

int MidiGeneratorStepListControl::maximumOffset() const {
    return std::max(0, static_cast<int>(rows_.size()) - kVisibleRows);
}

void MidiGeneratorStepListControl::layout(double y, double width) {
    // The frame must be set before redraw, because visibleRows takes its width from the layer and
    // not from the argument.
    layer_->setFrame(rect(0, y, width, kHeight));
    redraw(width);
}

std::vector<MidiGeneratorStepListControl::VisibleRow> MidiGeneratorStepListControl::visibleRows() const {
    const ui::Rect list = listFrame(layer_->frame().size.width);
    const auto first = static_cast<std::size_t>(std::trunc(scrollOffset_));
    // Stops at the end of the list when fewer than four rows exist.
    const auto end = std::min(first + kVisibleRows, rows_.size());
    std::vector<VisibleRow> visible;
    for (std::size_t i = first; i < end; ++i) {
        // Rows are placed by their position in the window, not in the list: the first visible one
        // starts at 2 + 24 = 26 and the fourth ends at 114, the list's bottom edge.
        const double y = list.minY() + kHeaderHeight + static_cast<double>(i - first) * kRowHeight;
        visible.push_back({i, rows_[i], rect(list.minX() + 2, y, list.size.width - 4, kRowHeight)});
    }
    return visible;
}

void MidiGeneratorStepListControl::redraw(double width) {
    const auto& palette = NodeControlPalette::shared();
    const ui::Rect list = listFrame(width);
    // Nothing is reused between redraws, so the layers below must be added back to front:
    // background, header, titles, rows, then the scroll bar.
    layer_->removeAllSublayers();

    auto background = controls::makeLayer("background");
    styleStepListBox(*background, list, 5, ui::Color::white(0.045), ui::Color::white(0.1));
    layer_->addSublayer(background);

    // An empty list ends here with only the background and a message, without header or titles.
    if (rows_.empty()) {
        layer_->addSublayer(stepListText("empty", "No steps",
                                         rect(list.minX() + 8, list.minY() + 48, list.size.width - 16, 16),
                                         ui::FontWeight::regular, palette.secondaryText, ui::TextAlignment::center));
        return;
    }

    auto header = controls::makeLayer("header");
    styleStepListBox(*header, rect(list.minX(), list.minY(), list.size.width, kHeaderHeight), 5,
                     ui::Color::white(0.035), ui::Color::clear());
    layer_->addSublayer(header);

    const auto columns = columnFrames(list);
    static const char* const kTitles[5] = {"#", "Type", "Ch", "Data", "Wait"};
    for (std::size_t c = 0; c < columns.size(); ++c)
        layer_->addSublayer(stepListText("title", kTitles[c],
                                         rect(columns[c].minX(), list.minY() + 6, columns[c].size.width, 12),
                                         ui::FontWeight::semibold, palette.secondaryText));

    const ui::Color accent = ui::Theme::accent();
    for (const auto& visible : visibleRows()) {
        const bool selected = selectedStepID_ && *selectedStepID_ == visible.row.id;
        auto rowLayer = controls::makeLayer("row");
        styleStepListBox(*rowLayer, visible.frame, 4, selected ? accent.withAlpha(0.18) : ui::Color::clear(),
                         selected ? accent.withAlpha(0.4) : ui::Color::clear());
        layer_->addSublayer(rowLayer);
        const std::string* texts[5] = {&visible.row.number, &visible.row.type, &visible.row.channel, &visible.row.data,
                                       &visible.row.after};
        for (std::size_t c = 0; c < columns.size(); ++c)
            layer_->addSublayer(stepListText(
                "cell", *texts[c], rect(columns[c].minX(), visible.frame.minY() + 5, columns[c].size.width, 13),
                selected ? ui::FontWeight::semibold : ui::FontWeight::regular,
                selected ? palette.primaryText : palette.secondaryText));
    }

    // Without overflow there is nothing to scroll, so no track is drawn; past this point the count
    // is at least 5.
    if (static_cast<int>(rows_.size()) <= kVisibleRows) return;
    const ui::Rect trackFrame = rect(list.maxX() - 6, list.minY() + 26, 3, kTrackHeight);
    auto track = controls::makeLayer("scrollTrack");
    styleStepListBox(*track, trackFrame, 1.5, ui::Color::white(0.08), ui::Color::clear());
    layer_->addSublayer(track);
    const double count = static_cast<double>(rows_.size());
    // The thumb covers the visible share of the track, but never less than 18. For 8 rows it is 4
    // / 8 * 84 = 42 high, and at offset 2 of 4 it sits 2 / 4 * (84 - 42) = 21 below the track's
    // top. The minimum applies from 19 rows on.
    const double thumbHeight = std::max(18.0, kVisibleRows / count * kTrackHeight);
    const double thumbY =
        trackFrame.minY() + scrollOffset_ / std::max(1.0, count - kVisibleRows) * (kTrackHeight - thumbHeight);
    auto thumb = controls::makeLayer("scrollThumb");
    styleStepListBox(*thumb, rect(trackFrame.minX(), thumbY, 3, thumbHeight), 1.5, ui::Color::white(0.35),
                     ui::Color::clear());
    layer_->addSublayer(thumb);
}

bool MidiGeneratorStepListControl::scrollWheel(double deltaX, double deltaY, bool hasPreciseDeltas) {
    return scroll(hasPreciseDeltas, deltaX, deltaY);
}

bool MidiGeneratorStepListControl::scroll(bool precise, double, double deltaY) {
    // A NaN or infinite delta is dropped here, before it could reach the conversion to int.
    if (static_cast<int>(rows_.size()) <= kVisibleRows || !std::isfinite(deltaY)) return true;
    // Trackpad deltas are points, a row at 22; wheel deltas are lines.
    const double raw = precise ? std::round(deltaY / -kRowHeight) : std::trunc(-deltaY);
    // No step is ever longer than the list.
    const int limit = static_cast<int>(rows_.size());
    // Clamping while still a double keeps the conversion and the addition below within int range
    // for huge deltas.
    const int steps = static_cast<int>(std::clamp(raw, -static_cast<double>(limit), static_cast<double>(limit)));
    if (steps == 0) return true;
    const int offset = static_cast<int>(std::trunc(scrollOffset_)) + steps;
    scrollOffset_ = std::max(0, std::min(offset, maximumOffset()));
    redraw(layer_->frame().size.width);
    return true;
}

bool MidiGeneratorStepListControl::press(ui::Point at) {
    if (at.y < kHeaderHeight) return true;
    const double index = std::trunc((at.y - kHeaderHeight) / kRowHeight) + std::trunc(scrollOffset_);
    // A press below the last row of a short list selects nothing, yet still counts as handled.
    if (index >= 0 && index < static_cast<double>(rows_.size()) && onSelect_) {
        auto onSelect = onSelect_;  // the owner may rebuild the panel and drop this list
        onSelect(rows_[static_cast<std::size_t>(index)].id);
    }
    return true;
}

std::vector<NodeControlAccessibilityTextItem> MidiGeneratorStepListControl::accessibilityTextItems() const {
    std::vector<NodeControlAccessibilityTextItem> items;
    // Identifiers carry the row's index in the whole list, so a row keeps its identifier while the
    // list scrolls.
    for (const auto& v : visibleRows())
        items.push_back(
            {kRowPrefix + std::to_string(v.index), v.frame,
             v.row.number + " " + v.row.type + " Ch " + v.row.channel + " " + v.row.data + " " + v.row.after});
    return items;
}

std::vector<NodeControlAccessibilityActionItem> MidiGeneratorStepListControl::accessibilityActionItems() const {
    std::vector<NodeControlAccessibilityActionItem> items;
    // The identifier counts from 0 and the spoken label from 1: index 4 ends in "4" and reads as
    // step 5.
    for (const auto& v : visibleRows())
        items.push_back({kSelectPrefix + std::to_string(v.index), v.frame,
                         "Select MIDI Generator step " + std::to_string(v.index + 1)});
    return items;
}

bool MidiGeneratorStepListControl::performAccessibilityAction(const std::string& identifier) {
    const std::string prefix = kSelectPrefix;
    if (!identifier.starts_with(prefix)) return false;
    std::string rest = identifier;
    // Removes every occurrence of the prefix, not just the leading one, searching again from the
    // front after each erase.
    for (auto at = rest.find(prefix); at != std::string::npos; at = rest.find(prefix)) rest.erase(at, prefix.size());
    // An optional sign, then decimal digits only.
    const char* first = rest.data();
    const char* last = rest.data() + rest.size();
    // from_chars accepts a minus but no plus, so a plus is skipped by hand.
    if (first != last && *first == '+') ++first;
    long long index = 0;
    const auto [end, error] = std::from_chars(first, last, index);
    // Rejects a number too large for long long, trailing characters such as in "3x", and an
    // identifier with nothing after the prefix.
    if (error != std::errc() || end != last || first == last) return false;
    // The check is against all rows, so a step scrolled out of view can still be selected, while
    // an index past the end is refused.
    if (index < 0 || index >= static_cast<long long>(rows_.size())) return false;
    if (onSelect_) {
        auto onSelect = onSelect_;
        onSelect(rows_[static_cast<std::size_t>(index)].id);
    }
    return true;
}

}  // namespace qv
