#include "Quorvane/monitor/view/MessageTableColumns.h"

#include <cmath>

#include "platform/json/Json.h"

namespace qv {

const std::array<MessageTableColumn, 6>& messageTableColumns() {
    static const std::array<MessageTableColumn, 6> columns{{
        // Wide enough for a whole time stamp ("00:00:00.000") in the
        // monospaced DejaVu of a Debian desktop, and for the "Ch" title in
        // its bold face with the header's insets.
        {"time", "Time", 112, 104, "cell_time"},
        // Wide enough for the program's own port names ("Virtual Output 1",
        // "Virtual Input 1 →") in DejaVu Sans; Data, which rarely fills its
        // width, gives up the difference.
        {"source", "Source", 130, 70, "cell_source"},
        // Wide enough for every type's badge ("Song Position" is the widest)
        // in the bold DejaVu Sans of a Debian desktop, the widest of its fonts.
        {"type", "Type", 122, 122, "type_badge"},
        {"ch", "Ch", 34, 30, "cell_ch"},
        {"data", "Data", 270, 180, "rich_data"},
        {"raw", "Raw", 150, 90, "cell_raw"},
    }};
    return columns;
}

int messageTableColumnIndex(const std::string& identifier) {
    const auto& columns = messageTableColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (identifier == columns[i].identifier) return static_cast<int>(i);
    }
    return -1;
}

std::vector<double> restoredColumnWidths(const std::optional<std::string>& storedJson) {
    std::vector<double> widths;
    for (const auto& column : messageTableColumns()) widths.push_back(column.width);
    if (!storedJson) return widths;
    auto parsed = json::parse(*storedJson);
    if (!parsed || !parsed->is_object()) return widths;
    const auto& columns = messageTableColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto it = parsed->find(columns[i].identifier);
        if (it == parsed->end() || !it->is_number()) continue;
        const double stored = it->get<double>();
        if (!std::isfinite(stored)) continue;
        widths[i] = std::max(stored, columns[i].minWidth);
    }
    return widths;
}

std::string columnWidthsJson(const std::vector<double>& widths) {
    json::Json object = json::Json::object();
    const auto& columns = messageTableColumns();
    for (std::size_t i = 0; i < columns.size() && i < widths.size(); ++i) object[columns[i].identifier] = widths[i];
    return json::dump(object);
}

}  // namespace qv
