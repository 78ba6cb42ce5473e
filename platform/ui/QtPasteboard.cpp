/*
 * Moves typed data between the program's byte vectors and strings and Qt's clipboard and drag
 * data. Type names pass through mimeType on the way in, and types() maps plain text back on the
 * way out. Since setData adds to what the clipboard holds, a caller that wants a fresh set calls
 * clearContents first.
 */
#include "platform/ui/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace qv::ui {

// Only plain text is renamed; other type names serve as the format name unchanged.
QString QtPasteboard::mimeType(std::string_view type) {
    if (type == kPlainTextType) return QStringLiteral("text/plain");
    return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
}

namespace {

QByteArray bytesOf(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::vector<std::uint8_t> vectorOf(const QByteArray& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

void QtPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear();
}

void QtPasteboard::setData(std::string_view type, const std::vector<std::uint8_t>& bytes) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard takes a whole new set: copy what is there and add to it.
    auto next = std::make_unique<QMimeData>();
    if (const QMimeData* current = clipboard->mimeData()) {
        // A format already present under the same name is copied here and then replaced below.
        for (const QString& format : current->formats()) next->setData(format, current->data(format));
    }
    if (type == kPlainTextType) {
        // Straight from the bytes: a large copied table is not copied once more on the way.
        next->setText(
            QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    } else {
        next->setData(mimeType(type), bytesOf(bytes));
    }
    clipboard->setMimeData(next.release());  // the clipboard owns it
}

std::optional<std::vector<std::uint8_t>> QtPasteboard::data(std::string_view type) const {
    const QMimeData* current = QGuiApplication::clipboard()->mimeData();
    // No value means the type is absent; a type present with no bytes gives an empty vector.
    if (!current) return std::nullopt;
    if (type == kPlainTextType) {
        if (!current->hasText()) return std::nullopt;
        // Text passes through QString, so bytes that were not valid UTF-8 do not come back as they
        // were put in.
        return vectorOf(current->text().toUtf8());
    }
    const QString format = mimeType(type);
    if (!current->hasFormat(format)) return std::nullopt;
    return vectorOf(current->data(format));
}

std::vector<std::string> QtPasteboard::types() const {
    std::vector<std::string> out;
    const QMimeData* current = QGuiApplication::clipboard()->mimeData();
    if (!current) return out;
    for (const QString& format : current->formats()) {
        out.push_back(format == QStringLiteral("text/plain") ? std::string(kPlainTextType) : format.toStdString());
    }
    return out;
}

std::unique_ptr<QMimeData> QtPasteboard::mimeData(std::string_view type, std::string_view text) {
    auto data = std::make_unique<QMimeData>();
    // The bytes are copied, so the view may end before the returned object does.
    data->setData(mimeType(type), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return data;
}

std::optional<std::string> QtPasteboard::dropString(const QMimeData& data, std::string_view type) {
    const QString format = mimeType(type);
    // Reads the raw bytes for plain text too, matching how mimeData stores them.
    if (!data.hasFormat(format)) return std::nullopt;
    return data.data(format).toStdString();
}

}  // namespace qv::ui
