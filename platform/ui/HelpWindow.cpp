/*
 * Each page id gets one controller, made on the first show and reused after that. The controller
 * is given a function that builds the window: a text browser filling it, loaded from a file or a
 * resource, with its size taken from the page or from the kept frame. The order inside matters,
 * since centring needs the final size.
 */
#include "platform/ui/HelpWindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/WindowController.h"

namespace qv::ui {

HelpWindow::HelpWindow(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}

HelpWindow::~HelpWindow() = default;

QWidget* HelpWindow::window(const std::string& pageId) const {
    const auto it = windows_.find(pageId);
    return it == windows_.end() ? nullptr : it->second->window();
}

void HelpWindow::show(const HelpPage& page) {
    // An unknown id gets an empty slot here, filled just below.
    auto& controller = windows_[page.id];
    if (!controller) {
        // The page is captured by copy because the function may outlive this call's reference. A
        // later show with the same id keeps the first page's title, path and size.
        controller = std::make_unique<WindowController>([page, defaults = defaults_] {
            auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
            window->setWindowTitle(QString::fromStdString(page.title));
            setAccessibilityIdentifier(window.get(), "help_window_" + page.id);
            auto* layout = new QVBoxLayout(window.get());  // owned by the window
            layout->setContentsMargins(0, 0, 0, 0);
            auto* browser = new QTextBrowser;  // owned by the window once added
            browser->setObjectName("help_browser");
            browser->setOpenExternalLinks(true);
            layout->addWidget(browser);
            const QString path = QString::fromStdString(page.path);
            const QFileInfo info(path);
            // A missing page leaves the window blank; it is not reported.
            if (!path.isEmpty() && info.exists()) {
                // Relative images and links are looked up beside the page.
                browser->setSearchPaths({info.absolutePath()});
                // A resource path such as ":/help/a.html" becomes "qrc:/help/a.html"; other paths
                // become file URLs.
                browser->setSource(path.startsWith(':') ? QUrl(QStringLiteral("qrc") + path)
                                                        : QUrl::fromLocalFile(info.absoluteFilePath()));
            }
            window->resize(static_cast<int>(page.size.width), static_cast<int>(page.size.height));
            // The kept frame gives the size; the window is centred each time it is built.
            if (!page.frameAutosaveName.empty()) {
                auto* autosave = new FrameAutosave(window.get(), page.frameAutosaveName, defaults);  // window-owned
                // When nothing usable is stored, the size set above stands.
                autosave->restore();
            }
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                // Moving the centre leaves the size alone, so a restored size survives while the
                // restored position is replaced.
                QRect frame(QPoint(), window->size());
                frame.moveCenter(screen->availableGeometry().center());
                window->move(frame.topLeft());
            }
            return window;
        });
    }
    controller->show();
}

}  // namespace qv::ui
