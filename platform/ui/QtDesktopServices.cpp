/*
 * Hands URLs and absolute paths of existing files to the desktop through QDesktopServices; a
 * failed check returns false before the desktop is asked.
 */
#include "platform/ui/QtDesktopServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace qv::ui {

bool QtDesktopServices::openUrl(std::string_view url) {
    if (!isOpenableUrl(url)) return false;
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    return QDesktopServices::openUrl(parsed);
}

bool QtDesktopServices::openFile(std::string_view path) {
    const QString p = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    const QFileInfo info(p);
    // A relative path would depend on the process's working directory, so it is refused.
    if (!info.isAbsolute() || !info.exists()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

}  // namespace qv::ui
