// The message table's six columns and their stored widths. Qt-free.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct MessageTableColumn {
    const char* identifier;
    const char* title;
    double width;     // default, points
    double minWidth;  // points; no column has a maximum
    const char* reuseIdentifier;
};

inline constexpr const char* kMessageTableColumnWidthsKey = "messageTableColumnWidths";
inline constexpr double kMessageTableRowHeight = 30;

const std::array<MessageTableColumn, 6>& messageTableColumns();
// The column's index, or -1.
int messageTableColumnIndex(const std::string& identifier);

// One width per column from the stored dictionary (identifier to points):
// a missing entry, or one that is no finite number, gives the default; a
// width below the column's minimum is raised to it. Malformed text gives the
// defaults.
std::vector<double> restoredColumnWidths(const std::optional<std::string>& storedJson);
// The dictionary as stored: every column's identifier with its width.
std::string columnWidthsJson(const std::vector<double>& widths);

}  // namespace qv
