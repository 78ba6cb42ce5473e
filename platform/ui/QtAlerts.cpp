#include "platform/ui/QtAlerts.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace qv::ui {

namespace {

constexpr const char* kChosenProperty = "qv.alert.chosen";
constexpr const char* kNoticeProperty = "qv.alert.notice";
// Between stacked notices.
constexpr int kNoticeGap = 8;

std::vector<QWidget*> shownNotices(const QWidget* except) {
    std::vector<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != except && top->isVisible() && top->property(kNoticeProperty).toULongLong()) found.push_back(top);
    return found;
}

// How many windows stand between `window` and `base` along its parents; 0
// when `base` is not among them.
int depthOver(const QWidget* window, const QWidget* base) {
    int depth = 0;
    for (const QWidget* w = window; w && w->parentWidget(); w = w->parentWidget()->window()) {
        ++depth;
        if (w->parentWidget()->window() == base) return depth;
    }
    return 0;
}

// Below the newest notice open; where the screen ends, at the top of a new
// column right of them all; where that ends too, a step down and right of
// the newest.
QPoint stackedNoticeOrigin(const QWidget* notice, const std::vector<QWidget*>& open) {
    const QRect frame = notice->frameGeometry();
    const QRect area = notice->screen() ? notice->screen()->availableGeometry() : QRect();
    const auto order = [](const QWidget* w) { return w->property(kNoticeProperty).toULongLong(); };
    const QRect newest = (*std::max_element(open.begin(), open.end(), [&](auto* a, auto* b) {
                             return order(a) < order(b);
                         }))->frameGeometry();
    const QPoint below(newest.left(), newest.bottom() + 1 + kNoticeGap);
    if (area.isNull() || below.y() + frame.height() <= area.bottom() + 1) return below;
    int right = newest.right();
    for (const QWidget* other : open) right = std::max(right, other->frameGeometry().right());
    const QPoint column(right + 1 + kNoticeGap, area.top() + kNoticeGap);
    if (column.x() + frame.width() <= area.right() + 1) return column;
    return newest.topLeft() + QPoint(2 * kNoticeGap, 4 * kNoticeGap);
}

QStyle::StandardPixmap iconFor(Alert::Style style) {
    switch (style) {
        case Alert::Style::informational:
            return QStyle::SP_MessageBoxInformation;
        case Alert::Style::warning:
            return QStyle::SP_MessageBoxWarning;
        case Alert::Style::critical:
            return QStyle::SP_MessageBoxCritical;
    }
    return QStyle::SP_MessageBoxWarning;
}

}  // namespace

QDialog* QtAlerts::makeDialog(const Alert& alert, QWidget* parent) {
    auto* dialog = new QDialog(parent);  // owned by the caller (or the parent window)
    dialog->setObjectName("alert");
    dialog->setWindowTitle(QString());
    dialog->setModal(true);
    std::vector<std::string> buttons = alert.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    const std::size_t dismissal = [&] {
        Alert copy = alert;
        copy.buttons = buttons;
        return dismissalIndex(copy);
    }();
    dialog->setProperty(kChosenProperty, static_cast<qulonglong>(dismissal));

    auto* root = new QHBoxLayout(dialog);  // owned by the dialog
    auto* icon = new QLabel;
    const int extent = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    icon->setPixmap(dialog->style()->standardIcon(iconFor(alert.style), nullptr, dialog).pixmap(extent, extent));
    icon->setAlignment(Qt::AlignTop);
    root->addWidget(icon);
    auto* column = new QVBoxLayout;
    root->addLayout(column);
    auto* message = new QLabel(QString::fromStdString(alert.message));
    message->setObjectName("alert_message");
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    column->addWidget(message);
    if (!alert.informativeText.empty()) {
        auto* info = new QLabel(QString::fromStdString(alert.informativeText));
        info->setObjectName("alert_informative_text");
        info->setWordWrap(true);
        column->addWidget(info);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    column->addLayout(row);
    // Laid out from the trailing end: the first button is rightmost.
    for (std::size_t i = buttons.size(); i-- > 0;) {
        auto* button = new QPushButton(QString::fromStdString(buttons[i]));
        button->setObjectName(QStringLiteral("alert_button_%1").arg(i));
        button->setAutoDefault(false);
        if (i == 0) button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] {
            dialog->setProperty(kChosenProperty, static_cast<qulonglong>(i));
            dialog->accept();
        });
        row->addWidget(button);
    }
    dialog->setMinimumWidth(360);
    return dialog;
}

std::size_t QtAlerts::run(const Alert& alert) {
    // The parent window can close while the alert is up and take the alert
    // with it: then the alert counts as dismissed.
    QPointer<QDialog> dialog(makeDialog(alert, QApplication::activeWindow()));
    const auto dismissal = static_cast<std::size_t>(dialog->property(kChosenProperty).toULongLong());
    dialog->exec();  // Esc rejects and leaves the dismissal answer in place
    if (dialog.isNull()) return dismissal;
    const auto chosen = static_cast<std::size_t>(dialog->property(kChosenProperty).toULongLong());
    delete dialog.data();
    return chosen;
}

void QtAlerts::showNotice(QWidget* notice) {
    static qulonglong shown = 0;  // the order they showed in
    const auto open = shownNotices(notice);
    notice->setProperty(kNoticeProperty, ++shown);
    // Shown first: a box knows its size only then, and Qt centres it over its parent.
    notice->show();
    if (!open.empty()) notice->move(stackedNoticeOrigin(notice, open));
    notice->raise();
    notice->activateWindow();
}

void QtAlerts::raiseWithWindowsOver(QWidget* window) {
    std::vector<std::pair<int, QWidget*>> over;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (const int depth = depthOver(top, window)) over.emplace_back(depth, top);
    std::stable_sort(over.begin(), over.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    window->raise();
    for (const auto& [depth, top] : over) top->raise();
    QWidget* modal = QApplication::activeModalWidget();
    const bool opened = std::any_of(over.begin(), over.end(), [modal](const auto& o) { return o.second == modal; });
    (opened ? modal : window)->activateWindow();
}

}  // namespace qv::ui
