/*
 * Keeps one content view for the controller's whole life and lends it to a window that is built
 * when needed and destroyed on closing. show() stores the callback, binds the view to the node and
 * then opens or raises the window, so the first picture already has the node's text. Closing runs
 * the other way: the view is detached from its node, then taken out of the window, ready for the
 * next one.
 */
#include "Quorvane/scripteditor/ScriptEditorWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "Quorvane/scripteditor/ScriptCodeTextView.h"
#include "Quorvane/scripteditor/ScriptEditorContentView.h"
#include "Quorvane/scripteditor/ScriptEditorTheme.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

namespace {

// The editor's window. It borrows the controller's content view: on close it
// detaches the view and hands it back before the window is destroyed.
class ScriptEditorWindow final : public QWidget {
public:
    explicit ScriptEditorWindow(ScriptEditorContentView* content) : QWidget(nullptr, Qt::Window), content_(content) {
        auto* layout = new QVBoxLayout(this);  // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        // This makes the window the view's Qt parent, although the controller's unique_ptr owns
        // it. Without release() the window would delete the view too, and it would be deleted
        // twice.
        layout->addWidget(content);
        content->show();
    }
    // Covers a window destroyed without being closed. The body runs before the QWidget base
    // deletes its children, which is the last moment to take the view out.
    ~ScriptEditorWindow() override { release(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Must come before release(), which clears content_. On a second close event content_ is
        // already null and both steps are skipped.
        if (content_) content_->detach();
        release();
        QWidget::closeEvent(event);
    }

private:
    void release() {
        if (!content_) return;
        content_->hide();
        content_->setParent(nullptr);
        content_ = nullptr;
    }
    QPointer<ScriptEditorContentView> content_;
};

}  // namespace

ScriptEditorWindowController::ScriptEditorWindowController(ui::Scheduler& scheduler, std::shared_ptr<Defaults> defaults)
    : defaults_(std::move(defaults)), editorView_(std::make_unique<ScriptEditorContentView>(scheduler)) {
    editorView_->resize(760, 560);
    // Runs each time a new window is needed, not here, so it captures this and uses the members as
    // they are then.
    window_ = std::make_unique<ui::WindowController>([this]() -> std::unique_ptr<QWidget> {
        const ScriptEditorTheme& theme = ScriptEditorTheme::shared();
        auto window = std::make_unique<ScriptEditorWindow>(editorView_.get());
        window->setWindowTitle(QString::fromUtf8(kTitle));
        ui::setAccessibilityIdentifier(window.get(), "script-editor-window");
        QPalette dark = window->palette();
        dark.setColor(QPalette::Window, ui::toQColor(theme.windowBackground));
        dark.setColor(QPalette::WindowText, ui::toQColor(ui::Theme::label()));
        window->setPalette(dark);
        window->resize(760, 560);
        auto* autosave = new ui::FrameAutosave(window.get(), kFrameAutosaveName, defaults_);  // window-owned
        autosave->restore();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        return window;
    });
}

ScriptEditorWindowController::~ScriptEditorWindowController() {
    // Closing hands the content view back before the window goes.
    window_->close();
    window_.reset();
}

ScriptEditorWindowController& ScriptEditorWindowController::shared() {
    static std::unique_ptr<ScriptEditorWindowController> instance;
    if (!instance) {
        instance =
            std::make_unique<ScriptEditorWindowController>(ui::MainQueueScheduler::shared(), Defaults::standard());
        // Widgets must go before the application object does.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { instance.reset(); });
    }
    return *instance;
}

QWidget* ScriptEditorWindowController::window() const {
    return window_->window();
}

void ScriptEditorWindowController::show(std::weak_ptr<ScriptProcessor> processor, std::optional<UUID> nodeID,
                                        std::weak_ptr<EngineCommandSink> engine, std::function<void()> onEdited) {
    // Replaced before bind(), so a change reported while binding goes to the new node's callback.
    editorView_->onEdited = std::move(onEdited);
    editorView_->bind(std::move(processor), nodeID, std::move(engine));
    // Read before show(), after which the window counts as open. Only a newly opened window gives
    // the code view focus; switching nodes leaves the focus where it was.
    const bool wasOpen = window_->isOpen();
    window_->show();
    if (!wasOpen) editorView_->editorTextView()->setFocus();
}

}  // namespace qv
