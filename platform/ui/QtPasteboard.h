// Pasteboard over the system clipboard. Plain text is the clipboard's text;
// other types are stored under their own names as MIME formats, so that
// drags (QDrag with mimeData()) carry the same representations.
#pragma once

#include <QString>

#include <memory>

#include "platform/ui/core/Pasteboard.h"

class QMimeData;

namespace qv::ui {

class QtPasteboard : public Pasteboard {
public:
    void clearContents() override;
    void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) override;
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override;
    std::vector<std::string> types() const override;

    // The MIME format of a pasteboard type (plain text is "text/plain").
    static QString mimeType(std::string_view type);
    // Drag data holding one string of a type, for QDrag.
    static std::unique_ptr<QMimeData> mimeData(std::string_view type, std::string_view text);
    // The string of a type in dropped data; absent when it has none.
    static std::optional<std::string> dropString(const QMimeData& data, std::string_view type);
};

}  // namespace qv::ui
