/*
 * Runs modal QFileDialogs for opening and saving and turns the answers into UTF-8 path strings.
 * Both panels follow one path: work out the start folder, set up mode and filters, block in exec,
 * and on acceptance record the dialog's folder before returning the result. That folder lives in
 * one static string shared by all instances, so each accepted panel influences where the next one
 * starts. A cancelled panel leaves it untouched.
 */
#include "platform/ui/QtFilePanels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace qv::ui {

namespace {

// Builds a single Qt filter: "Images" with {"png", "jpg"} gives "Images (*.png *.jpg)". Extensions
// come without a dot, since "*." is put in front. Both arguments go into one arg call, so a "%2"
// inside the label is not replaced in turn.
QStringList filterOf(const std::string& name, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return {};
    QStringList patterns;
    for (const auto& ext : extensions) patterns << QStringLiteral("*.") + QString::fromStdString(ext);
    const QString label = name.empty() ? QStringLiteral("Files") : QString::fromStdString(name);
    return {QStringLiteral("%1 (%2)").arg(label, patterns.join(' '))};
}

void setNameFilters(QFileDialog& dialog, const std::vector<std::string>& filters) {
    QStringList list;
    for (const auto& f : filters) list << QString::fromStdString(f);
    // With nothing to filter by, the dialog keeps its default instead of getting an empty list.
    if (!list.isEmpty()) dialog.setNameFilters(list);
}

std::string& lastChosen() {
    static std::string folder;  // main thread only, as every panel
    return folder;
}

}  // namespace

// Allowed extensions win and the offered ones are then ignored. With none allowed, the name
// "Tables" and {"csv"} offered, the result is "Tables (*.csv)" followed by "All Files (*)". The
// first entry is the one a dialog starts with, so the order matters.
std::vector<std::string> QtFilePanels::nameFilters(const std::string& filterName,
                                                   const std::vector<std::string>& allowedExtensions,
                                                   const std::vector<std::string>& offeredExtensions) {
    QStringList filters =
        allowedExtensions.empty() ? filterOf(filterName, offeredExtensions) : filterOf(filterName, allowedExtensions);
    if (!filters.isEmpty() && allowedExtensions.empty()) filters << QStringLiteral("All Files (*)");
    std::vector<std::string> out;
    for (const QString& f : filters) out.push_back(f.toStdString());
    return out;
}

std::string QtFilePanels::lastDirectory() {
    return lastChosen();
}

void QtFilePanels::setLastDirectory(std::string folder) {
    lastChosen() = std::move(folder);
}

std::string QtFilePanels::startDirectory(const std::string& asked) {
    // Qt reads XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return panelStartDirectory(asked, lastChosen(), documents.toStdString(), QDir::homePath().toStdString());
}

std::vector<std::string> QtFilePanels::runOpen(const OpenPanelOptions& options) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(options.title),
                       QString::fromStdString(startDirectory(options.directory)));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ShowDirsOnly takes effect only in Directory mode, so the two are set together.
    if (options.canChooseDirectories && !options.canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    setNameFilters(dialog, nameFilters(options.filterName, options.allowedExtensions, options.offeredExtensions));
    // Cancelling gives an empty list, which callers can read as "nothing chosen".
    if (dialog.exec() != QDialog::Accepted) return {};
    lastChosen() = dialog.directory().absolutePath().toStdString();
    std::vector<std::string> out;
    for (const QString& path : dialog.selectedFiles()) out.push_back(path.toStdString());
    return out;
}

std::optional<std::string> QtFilePanels::runSave(const SavePanelOptions& options) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(options.title),
                       QString::fromStdString(startDirectory(options.directory)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!options.canCreateDirectories) dialog.setOption(QFileDialog::ReadOnly);
    // A bare name is resolved against the dialog's folder, which the constructor has already set.
    if (!options.nameFieldValue.empty()) dialog.selectFile(QString::fromStdString(options.nameFieldValue));
    setNameFilters(dialog, nameFilters(options.filterName, options.allowedExtensions));
    if (!options.allowedExtensions.empty()) {
        // Qt adds this suffix only to a typed name that has none: "report" becomes "report.csv"
        // when "csv" is first in the list. A name with some other suffix passes unchanged, which
        // is why the result still goes through withAllowedExtension below.
        dialog.setDefaultSuffix(QString::fromStdString(options.allowedExtensions.front()));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    lastChosen() = dialog.directory().absolutePath().toStdString();
    return withAllowedExtension(dialog.selectedFiles().front().toStdString(), options.allowedExtensions);
}

}  // namespace qv::ui
