// A TableSurface for tests: rows 30 high in a clip of chosen height, scrolled
// the way a table scrolls (as little as needed to show a row, offsets kept
// within the document), with every call recorded as a short line:
// "insert 0 3", "remove 0 3", "reloadAll", "recount 5", "reload 2 4",
// "scroll 9", "origin 120", "select 1 2".
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Quorvane/monitor/view/TableSurface.h"

namespace qv::testing {

class RecordingTableSurface : public TableSurface {
public:
    static constexpr double kRowHeight = 30;

    explicit RecordingTableSurface(double clipHeight = 300) : clipHeight_(clipHeight) {}

    int rowCount() const override { return rows_; }
    void insertRows(int first, int count) override {
        calls.push_back("insert " + std::to_string(first) + " " + std::to_string(count));
        rows_ += count;
        for (int& r : selection_)
            if (r >= first) r += count;
    }
    void removeRows(int first, int count) override {
        calls.push_back("remove " + std::to_string(first) + " " + std::to_string(count));
        rows_ -= count;
        std::vector<int> kept;
        for (int r : selection_) {
            if (r < first) kept.push_back(r);
            if (r >= first + count) kept.push_back(r - count);
        }
        selection_ = kept;
        clampOffset();
    }
    void reloadAll() override {
        calls.push_back("reloadAll");
        rows_ = rowsSource ? rowsSource() : rows_;
        std::erase_if(selection_, [this](int r) { return r >= rows_; });
        clampOffset();
    }
    void recount(int newCount) override {
        calls.push_back("recount " + std::to_string(newCount));
        rows_ = newCount;
        clampOffset();
    }
    void reloadRows(int first, int count) override {
        calls.push_back("reload " + std::to_string(first) + " " + std::to_string(count));
    }
    RowRange visibleRows() const override {
        if (rows_ == 0) return {};
        const int first = static_cast<int>(offset_ / kRowHeight);
        const int last = std::min(rows_ - 1, static_cast<int>((offset_ + clipHeight_ - 0.001) / kRowHeight));
        return {first, last - first + 1};
    }
    void scrollRowToVisible(int row) override {
        calls.push_back("scroll " + std::to_string(row));
        const double top = row * kRowHeight;
        if (top < offset_) offset_ = top;
        if (top + kRowHeight > offset_ + clipHeight_) offset_ = top + kRowHeight - clipHeight_;
        clampOffset();
    }
    ui::Rect clipBounds() const override { return {{0, offset_}, {400, clipHeight_}}; }
    double documentHeight() const override { return rows_ * kRowHeight; }
    void setBoundsOrigin(ui::Point origin) override {
        calls.push_back("origin " + std::to_string(static_cast<int>(origin.y)));
        offset_ = origin.y;
        clampOffset();
    }
    std::vector<int> selectedRows() const override { return selection_; }
    void selectRows(const std::vector<int>& rows) override {
        std::string line = "select";
        for (int r : rows) line += " " + std::to_string(r);
        calls.push_back(line);
        selection_ = rows;
        if (onSelect) onSelect();
    }

    // The user scrolled to an offset (no call recorded).
    void userScrollTo(double y) {
        offset_ = y;
        clampOffset();
    }
    void scrollToEnd() { userScrollTo(documentHeight()); }
    double offset() const { return offset_; }
    // The user's own selection, not recorded.
    void setSelection(std::vector<int> rows) { selection_ = std::move(rows); }

    std::vector<std::string> calls;
    // What a full reload counts; set to read the coordinator's rows.
    std::function<int()> rowsSource;
    std::function<void()> onSelect;

private:
    void clampOffset() { offset_ = std::clamp(offset_, 0.0, std::max(0.0, documentHeight() - clipHeight_)); }

    int rows_ = 0;
    double clipHeight_;
    double offset_ = 0;
    std::vector<int> selection_;
};

}  // namespace qv::testing
