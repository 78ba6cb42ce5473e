// Windows of the kit: the one-instance controller, the visibility watcher,
// sheets, floating panels, help windows and alerts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/FloatingPanel.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/VisibilityWatcher.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::ui {
namespace {

// Counts builder calls to tell a reused window from a rebuilt one: two shows cost one build, and a
// show after closing costs the second.
TEST(WindowController, KeepsOneWindowAndBuildsAnewAfterClosing) {
    int built = 0;
    WindowController controller([&] {
        ++built;
        auto window = std::make_unique<QWidget>();
        window->resize(200, 100);
        return window;
    });
    QWidget* first = controller.show();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(controller.show(), first);  // brought to the front, not rebuilt
    EXPECT_EQ(built, 1);
    // A QPointer, because `first` would dangle after the close and could not be tested.
    QPointer<QWidget> closed = first;
    controller.close();
    // Closing only schedules the deletion. No event loop runs here, so the posted delete is
    // delivered by hand before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_FALSE(controller.isOpen());
    EXPECT_NE(controller.show(), nullptr);
    EXPECT_EQ(built, 2);
    controller.close();
}

// Show and expose events both lead to the watcher's check, yet the callback must fire once per
// real change: one true, one false.
TEST(VisibilityWatcher, ReportsEachChangeOnce) {
    QWidget window;
    window.resize(100, 100);
    std::vector<bool> changes;
    VisibilityWatcher watcher(&window, [&](bool visible) { changes.push_back(visible); });
    // The window has not been shown yet, so the constructor's own reading is false and no callback
    // has run.
    EXPECT_FALSE(watcher.isVisible());
    window.show();
    // Exposure comes from the window system some time after show(). Hiding earlier could leave the
    // watcher without a true to report.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.hide();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// A view that watches its window while it is shown, as the canvas does: the
// watcher is dropped in the view's hide, which Qt sends while it walks the
// window's children as the window closes or goes away. Run under memcheck,
// a watcher among those children shows up as a read of freed memory.
class WindowWatchingView : public QWidget {
public:
    using QWidget::QWidget;
    // Lives from a show event to the next hide event; null in between.
    std::unique_ptr<VisibilityWatcher> watcher;
    // Counts the hides that found a live watcher, so a repeated hide event does not add to it.
    int drops = 0;

protected:
    // Created on show because window() gives the top-level window the view sits in at that moment.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        watcher = std::make_unique<VisibilityWatcher>(window(), [](bool) {});
    }
    // The reset happens inside Qt's own hide handling, which is the moment the test is about.
    void hideEvent(QHideEvent* event) override {
        if (watcher) ++drops;
        watcher.reset();
        QWidget::hideEvent(event);
    }
};

// Covers both ways a window takes its view down, closing and destruction, with the watcher freed
// in the middle of each.
TEST(VisibilityWatcher, IsNoChildOfItsWindowSoAViewMayDropItWhileTheWindowHides) {
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    auto* view = new WindowWatchingView(window.get());  // owned by the window
    // Gives Qt another child to visit after the view has dropped its watcher, so a disturbed child
    // list would matter.
    new QWidget(window.get());                          // a sibling after it in the walk
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(view->watcher);
    EXPECT_FALSE(window->children().contains(view->watcher.get()));
    // The window lacks WA_DeleteOnClose, so closing just hides it. `view` stays valid, and the
    // window can be shown again below.
    window->close();
    EXPECT_EQ(view->drops, 1);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // No count can be read afterwards, since the view goes with its window; this step passes by
    // finishing without a memory error.
    window.reset();  // hidden as it is destroyed: the view drops its watcher again
}

// Drives the sheet through an outside flag: setting it shows the sheet, and both Escape and the
// button must write false back to it.
TEST(Sheet, PresentsOverItsWindowAndEscapeWritesFalse) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    Observable<bool> presented{false};
    int built = 0;
    // The sheet reads the flag through the first function and writes it through the second; the
    // third builds its content.
    Sheet sheet(
        &window, [&] { return presented.get(); }, [&](bool v) { presented.set(v); },
        [&](Sheet& self) {
            ++built;
            auto content = std::make_unique<QWidget>();
            auto* done = new QPushButton("Start Empty");
            done->setObjectName("template_start_empty_button");
            // The content is the connection's context object, so the link to `self` ends when the
            // content is destroyed.
            QObject::connect(done, &QPushButton::clicked, content.get(), [&self] { self.dismiss(); });
            VStack{margins(20), "New Studio", done}.attachTo(content.get());
            return content;
        });
    // Passes each change of the flag on to the sheet. The returned subscription is kept in a
    // variable for the rest of the test.
    auto follow = presented.subscribe([&](const bool&) { sheet.sync(); });
    presented.set(true);
    ASSERT_TRUE(sheet.isShown());
    EXPECT_EQ(sheet.dialog()->windowModality(), Qt::WindowModal);
    testing::grabPng(sheet.dialog(), "sheet_open", QUORVANE_TEST_ARTIFACTS);
    testing::sendKey(sheet.dialog(), Qt::Key_Escape);
    EXPECT_FALSE(presented.get());
    EXPECT_FALSE(sheet.isShown());
    presented.set(true);
    testing::click(testing::find(sheet.dialog(), "template_start_empty_button"));
    EXPECT_FALSE(presented.get());
    // One build for the showing ended by Escape and one for the showing ended by the button.
    EXPECT_EQ(built, 2);  // fresh content per showing
}

// The anchor starts at x 300 and is 24 wide, so its middle is 312; it is 22 high from y 0, so the
// first row below it is 22. The panel must start at that row and be centred within 2 pixels.
TEST(FloatingPanel, HangsUnderItsAnchorAndSwapsContent) {
    FloatingPanel panel(QSize(264, 160));
    auto content = std::make_unique<QWidget>();
    auto* detail = new QLabel("Notes, controllers and clock of the device.");
    detail->setWordWrap(true);
    VStack{margins(12), "MIDI In", detail, Stretch{}}.attachTo(content.get());
    QPointer<QWidget> first = content.get();
    panel.setContent(std::move(content));
    panel.showBelow(QRect(300, 0, 24, 22));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.geometry().top(), 22);
    EXPECT_NEAR(panel.geometry().center().x(), 312, 2);
    testing::grabPng(&panel, "floating_panel", QUORVANE_TEST_ARTIFACTS);
    // Null content empties the panel. The old widget is deleted later rather than at once, so
    // posted deletes are delivered before looking at `first`.
    panel.setContent(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(panel.content(), nullptr);
}

// Checks that a page id maps to one window, that closing stores the frame, and that an unreadable
// path still gives a window with an empty browser.
TEST(HelpWindow, ShowsOurPageOnceAndABlankWindowForAMissingOne) {
    QTemporaryDir dir;
    const QString page = dir.filePath("looper-manual.html");
    {
        // The inner scope closes the file, so its text is on disk before the help window reads it.
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><body><h1>Looper</h1><p>Record a loop, then overdub.</p></body></html>");
    }
    // Stored in the temporary directory, so the saved frame touches no real settings and vanishes
    // with the test.
    auto defaults = std::make_shared<Defaults>(dir.path().toStdString(), "standard.json");
    HelpWindow help(defaults);
    HelpPage manual;
    manual.id = "looper-manual";
    manual.title = "Looper Manual";
    manual.path = page.toStdString();
    manual.frameAutosaveName = "LooperHelpWindow";
    manual.size = {480, 320};
    help.show(manual);
    QWidget* window = help.window("looper-manual");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Looper Manual");
    auto* browser = window->findChild<QTextBrowser*>("help_browser");
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Record a loop"));
    // The same id again must return the same window.
    help.show(manual);
    EXPECT_EQ(help.window("looper-manual"), window);
    testing::grabPng(window, "help_window", QUORVANE_TEST_ARTIFACTS);
    window->close();
    // The key is "WindowFrame " followed by the page's frameAutosaveName.
    EXPECT_TRUE(defaults->contains("WindowFrame LooperHelpWindow"));

    // A copy, so the title, size and autosave name stay the same; only the id and path differ.
    HelpPage missing = manual;
    missing.id = "scripting-guide";
    missing.path = dir.filePath("nothing.html").toStdString();
    help.show(missing);
    ASSERT_NE(help.window("scripting-guide"), nullptr);
    EXPECT_TRUE(help.window("scripting-guide")->findChild<QTextBrowser*>("help_browser")->toPlainText().isEmpty());
    help.window("scripting-guide")->close();
}

// First checks the laid-out row, then the indices that run() returns for a click and for Escape.
TEST(QtAlerts, ButtonsKeepTheCallersOrderFromTheTrailingEnd) {
    Alert alert;
    alert.message = "Save changes before quitting?";
    alert.informativeText = "Your document has unsaved changes. If you don't save, your changes will be lost.";
    alert.buttons = {"Save", "Don't Save", "Cancel"};
    std::unique_ptr<QDialog> dialog(QtAlerts::makeDialog(alert, nullptr));
    dialog->show();
    auto* save = dialog->findChild<QPushButton*>("alert_button_0");
    auto* dontSave = dialog->findChild<QPushButton*>("alert_button_1");
    auto* cancel = dialog->findChild<QPushButton*>("alert_button_2");
    ASSERT_TRUE(save && dontSave && cancel);
    EXPECT_EQ(save->text(), "Save");
    EXPECT_TRUE(save->isDefault());
    // A larger x lies further right, so the first button is rightmost and the last one leftmost.
    EXPECT_GT(save->x(), dontSave->x());
    EXPECT_GT(dontSave->x(), cancel->x());
    testing::grabPng(dialog.get(), "alert_save_changes", QUORVANE_TEST_ARTIFACTS);
    dialog->hide();

    // run() answers the clicked button, and Esc answers "Cancel".
    QtAlerts alerts;
    // run() blocks until the alert is answered, so the click must be queued beforehand; it fires
    // from the alert's own event loop.
    QTimer::singleShot(0, [] {
        if (auto* box = QApplication::activeModalWidget())
            testing::click(box->findChild<QPushButton*>("alert_button_1"));
    });
    EXPECT_EQ(alerts.run(alert), 1u);
    QTimer::singleShot(0, [] {
        if (auto* box = QApplication::activeModalWidget()) testing::sendKey(box, Qt::Key_Escape);
    });
    // Index 2 is "Cancel", which is also what dismissalIndex() gives for these buttons.
    EXPECT_EQ(alerts.run(alert), 2u);
}

TEST(QtAlerts, NoticesStackInColumnsSoThatEachCanBeRead) {
    QWidget window;
    window.show();
    const QRect area = window.screen()->availableGeometry();
    window.setGeometry(area);
    // The first is centred over the window, three fit below it, and the
    // next two start a column to the right.
    const QSize size(area.width() / 4, area.height() / 8);
    // On an area 800 high a notice is 100 high. Centred, it spans 350 to 450 and leaves 350 below:
    // room for three more and their gaps, but not for a fourth.
    std::vector<std::unique_ptr<QDialog>> notices;
    for (int i = 0; i < 6; ++i) {
        notices.push_back(std::make_unique<QDialog>(&window));
        notices.back()->setFixedSize(size);
        QtAlerts::showNotice(notices.back().get());
    }
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const QRect frame = notices[i]->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << i;
        // Starting j below i compares each pair once, and no two frames may overlap.
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(frame.intersects(notices[j]->frameGeometry())) << i << j;
    }
    EXPECT_EQ(notices[3]->x(), notices[0]->x());
    // Strictly greater than one width away, so the second column stands clear of the first.
    EXPECT_GT(notices[4]->x(), notices[0]->x() + size.width());
    EXPECT_EQ(notices[5]->x(), notices[4]->x());
}

TEST(QtAlerts, AnAlertWhoseWindowClosesWhileItIsUpCountsAsDismissed) {
    // The alert is the active window's child: closing that window takes it.
    auto* window = new QWidget;
    window->show();
    QApplication::setActiveWindow(window);
    // The alert takes the active window as its parent, so without this the test would not exercise
    // the closing at all.
    ASSERT_EQ(QApplication::activeWindow(), window);
    Alert alert;
    alert.message = "Replace the studio?";
    alert.buttons = {"Replace", "Cancel"};
    // Fires inside run(), and the deletion is handled there too. This is also the only delete of
    // `window`, which is why a plain pointer holds it.
    QTimer::singleShot(0, window, [window] { window->deleteLater(); });
    // No button was pressed, so the answer is the index of "Cancel".
    EXPECT_EQ(QtAlerts().run(alert), 1u);
}

}  // namespace
}  // namespace qv::ui
