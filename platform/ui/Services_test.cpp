// The Qt back ends of the services: pasteboard, desktop, status item and
// context menus.
#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/log/SystemLog.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtDesktopServices.h"
#include "platform/ui/QtFilePanels.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/QtStatusItem.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Menu.h"

namespace qv::ui {
namespace {

TEST(QtPasteboard, KeepsPlainTextAndOurTypesSideBySide) {
    QtPasteboard board;
    board.writeString("Time  Source  Type");
    board.setString("MidiIn", kPaletteToolType);
    EXPECT_EQ(board.string(), "Time  Source  Type");
    EXPECT_EQ(board.string(kPaletteToolType), "MidiIn");
    const auto types = board.types();
    EXPECT_NE(std::find(types.begin(), types.end(), std::string(kPaletteToolType)), types.end());
    board.clearContents();
    EXPECT_EQ(board.string(kPaletteToolType), std::nullopt);

    // Drag data carries the same representation a drop reads back.
    const auto drag = QtPasteboard::mimeData(kPaletteToolType, "Looper");
    EXPECT_EQ(QtPasteboard::dropString(*drag, kPaletteToolType), "Looper");
    EXPECT_EQ(QtPasteboard::dropString(*drag, kPlainTextType), std::nullopt);
}

TEST(QtDesktopServices, RefusesWhatItMustNotOpen) {
    QtDesktopServices desktop;
    EXPECT_FALSE(desktop.openUrl("file:///etc/passwd"));
    EXPECT_FALSE(desktop.openUrl("javascript:alert(1)"));
    EXPECT_FALSE(desktop.openFile("relative/file.txt"));
    EXPECT_FALSE(desktop.openFile("/nonexistent/quorvane/file.txt"));
}

TEST(QtStatusItem, WithoutATrayItIsALoggedNoOp) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    ActionRouter router;
    QtMenuPresenter presenter(router, nullptr);
    LogCapture log;
    QtStatusItem item(presenter, QIcon());
    EXPECT_FALSE(item.isAvailable());
    EXPECT_TRUE(log.contains("no system tray"));
    auto menu = std::make_shared<Menu>();
    menu->addAction(
        "Quit Kestrul", [] {}, command(keycode::q));
    item.setMenu(menu);
    item.setToolTip("Kestrul");
    item.setVisible(true);
}

TEST(QtStatusItem, WithoutATrayTheStripStaysShownAtTheTopRight) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    ActionRouter router;
    QtMenuPresenter presenter(router, nullptr);
    QtStatusItem item(presenter, QIcon());
    auto* content = new QWidget();  // the strip owns it
    content->setFixedSize(120, 22);
    item.setStripContent(content);
    QWidget* strip = item.strip();
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(strip->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(strip->size(), QSize(120, 22));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A little in from the screen's edge, so the last glyph is never cut by it.
    const QPoint corner = area.topRight() - QPoint(QtStatusItem::kStripEdgeGap, 0);
    EXPECT_EQ(strip->geometry().topRight(), corner);
    // A wider content grows the strip to the left; its right edge stays.
    content->setFixedSize(200, 22);
    item.updateStrip();
    EXPECT_EQ(strip->width(), 200);
    EXPECT_EQ(strip->geometry().topRight(), corner);
    item.hideStrip();
    EXPECT_FALSE(strip->isVisible());
}

// Runs `run`, which opens a file panel, and answers the panel: `answer` gets
// it once shown. Returns the folder the panel showed on opening. A panel the
// answer did not close is a failure and is rejected, so the test never waits
// on it.
template <typename Run>
std::string folderShownBy(Run run, std::function<void(QFileDialog&)> answer) {
    std::string shown;
    QPointer<QFileDialog> answered;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (dialog == answered) {
            ADD_FAILURE() << "the answer left the panel open";
            poll.stop();
            dialog->reject();
            return;
        }
        answered = dialog;
        shown = dialog->directory().absolutePath().toStdString();
        answer(*dialog);
    });
    poll.start(10);
    run();
    return shown;
}

// Types a name into the panel's name field and presses its default button,
// as the user does. (QFileDialog::selectFile leaves the field alone while it
// has the focus, which the shown panel takes at its own pace: choosing a file
// through it passed or hung by timing.)
void chooseByName(QFileDialog& dialog, const QString& name) {
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    field->setText(name);
    static_cast<QDialog&>(dialog).accept();  // public there, and virtual
}

TEST(QtFilePanels, PanelsStartInTheAskedFolderThenTheLastChosenNeverTheWorkingDirectory) {
    QTemporaryDir song, elsewhere;
    ASSERT_TRUE(song.isValid() && elsewhere.isValid());
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));  // a folder no panel may start in
    QtFilePanels::setLastDirectory({});
    QtFilePanels panels;
    const auto reject = [](QFileDialog& d) { d.reject(); };
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::string home = QDir::homePath().toStdString();

    const std::string first = folderShownBy([&] { (void)panels.runOpen({}); }, reject);
    EXPECT_TRUE(first == documents || first == home) << first;
    EXPECT_NE(first, elsewhere.path().toStdString());

    OpenPanelOptions asked;
    asked.directory = song.path().toStdString();
    EXPECT_EQ(folderShownBy([&] { (void)panels.runOpen(asked); }, reject), song.path().toStdString());

    // The folder a panel chose from is where the next one without a folder starts.
    const QString file = song.filePath("rig.quorvane");
    QFile(file).open(QIODevice::WriteOnly);
    std::vector<std::string> chosen;
    (void)folderShownBy([&] { chosen = panels.runOpen(asked); },
                        [&](QFileDialog& d) { chooseByName(d, QStringLiteral("rig.quorvane")); });
    EXPECT_EQ(chosen, std::vector<std::string>{file.toStdString()});
    EXPECT_EQ(QtFilePanels::lastDirectory(), song.path().toStdString());
    EXPECT_EQ(folderShownBy([&] { (void)panels.runSave({}); }, reject), song.path().toStdString());
    QtFilePanels::setLastDirectory({});
    QDir::setCurrent(cwd);
}

// A save panel with a type adds it to a name typed without it, so the file
// written is the one its overwrite check asked about; an open panel offers a
// type first and still lists all files.
TEST(QtFilePanels, TheSavePanelAddsItsTypeAndTheOpenPanelOffersOneBesideAllFiles) {
    EXPECT_TRUE(QtFilePanels::nameFilters("Quorvane Document", {}).empty());
    EXPECT_EQ(QtFilePanels::nameFilters("Quorvane Document", {}, {"quorvane"}),
              (std::vector<std::string>{"Quorvane Document (*.quorvane)", "All Files (*)"}));
    EXPECT_EQ(QtFilePanels::nameFilters("Quorvane Patch", {"qvpatch"}),
              std::vector<std::string>{"Quorvane Patch (*.qvpatch)"});

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SavePanelOptions save;
    save.directory = folder.path().toStdString();
    save.allowedExtensions = {"quorvane"};
    save.filterName = "Quorvane Document";
    QStringList listed;
    std::optional<std::string> chosen;
    (void)folderShownBy([&] { chosen = QtFilePanels().runSave(save); },
                        [&](QFileDialog& d) {
                            listed = d.nameFilters();
                            chooseByName(d, QStringLiteral("notes"));
                        });
    EXPECT_EQ(listed, QStringList{"Quorvane Document (*.quorvane)"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder.filePath("notes.quorvane").toStdString());

    const QString plain = folder.filePath("notes.txt");
    QFile(plain).open(QIODevice::WriteOnly);
    OpenPanelOptions open;
    open.directory = folder.path().toStdString();
    open.offeredExtensions = {"quorvane"};
    open.filterName = "Quorvane Document";
    std::vector<std::string> opened;
    (void)folderShownBy([&] { opened = QtFilePanels().runOpen(open); },
                        [&](QFileDialog& d) {
                            listed = d.nameFilters();
                            chooseByName(d, QStringLiteral("notes.txt"));
                        });
    EXPECT_EQ(listed, (QStringList{"Quorvane Document (*.quorvane)", "All Files (*)"}));
    EXPECT_EQ(opened, std::vector<std::string>{plain.toStdString()});
    QtFilePanels::setLastDirectory({});
}

TEST(QtMenuPresenter, AContextMenuFollowsItsModelAndRunsTheChosenItem) {
    ActionRouter router;
    QtMenuPresenter presenter(router, nullptr);
    auto menu = std::make_shared<Menu>();
    int opened = 0;
    menu->addAction("Open Quorvane…", [&] { ++opened; })
        .addSeparator()
        .addAction(
            "Quit Kestrul", [] {}, command(keycode::q));
    presenter.popUp(menu, 40, 30);
    QMenu* shown = presenter.currentPopUp();
    ASSERT_NE(shown, nullptr);
    const auto actions = shown->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(actions[2]->shortcutContext(), Qt::WindowShortcut);
    menu->setEnabled("Open Quorvane…", false);
    EXPECT_FALSE(actions[0]->isEnabled());
    menu->setEnabled("Open Quorvane…", true);
    actions[0]->trigger();
    EXPECT_EQ(opened, 1);
    shown->close();
}

TEST(QtMenuPresenter, AWaitingPopUpReturnsOnceClosedWithTheChoiceMade) {
    ActionRouter router;
    QtMenuPresenter presenter(router, nullptr);
    auto menu = std::make_shared<Menu>();
    int picked = 0;
    menu->addAction("1/4", [&] { picked = 1; }).addAction("1/8", [&] { picked = 2; });
    // The choice is made from inside the menu's own loop, as a user's click would.
    QTimer::singleShot(0, [&] {
        QMenu* shown = presenter.currentPopUp();
        ASSERT_NE(shown, nullptr);
        shown->actions()[1]->trigger();
        shown->close();
    });
    presenter.popUpAndWait(menu, 40, 30);
    EXPECT_EQ(picked, 2);
}

}  // namespace
}  // namespace qv::ui
