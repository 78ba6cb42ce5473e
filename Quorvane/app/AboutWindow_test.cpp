// The About window: the version text, one window at a time, the links, the
// one-line acknowledgement and a version read afresh for each new window.
#include "Quorvane/app/AboutWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "Quorvane/app/WhatsNewWindow.h"
#include "Quorvane/app/WindowLabels.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/core/testing/RecordingDesktopServices.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

// Uses the static overload, so no window is needed. The last row checks that empty strings count
// as absent ones.
TEST(AboutWindow, TheVersionTextMarksWhatIsMissing) {
    struct Case {
        std::optional<std::string> version, build;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{"2.1", "57", "Version 2.1 (57)"},
                                           {"2.1", std::nullopt, "Version 2.1 (?)"},
                                           {std::nullopt, std::nullopt, "Version ? (?)"},
                                           {"", "", "Version ? (?)"}})
        EXPECT_EQ(AboutWindowController::versionString(c.version, c.build), c.text);
}

TEST(AboutWindow, OneDarkFixedWindowWhoseLinksReachTheDesktop) {
    auto desktop = std::make_shared<ui::testing::RecordingDesktopServices>();
    std::string build = "57";
    // The build number is captured by reference, so the change to "58" further down reaches the
    // next window. The empty acknowledgement selects the default one.
    AboutWindowController about({[] { return std::optional<std::string>("2.1"); },
                                 [&build] { return std::optional<std::string>(build); },
                                 desktop,
                                 {}});
    about.show();
    QWidget* window = about.window();
    ASSERT_NE(window, nullptr);
    // Showing a visible window again must keep the same widget.
    about.show();
    EXPECT_EQ(about.window(), window);
    EXPECT_EQ(window->windowTitle(), "About Quorvane");
    EXPECT_EQ(window->size(), QSize(380, 490));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor::fromRgbF(0.055f, 0.063f, 0.085f));
    auto* version = window->findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Version 2.1 (57)");
    auto* tagline = window->findChild<QLabel*>("aboutTagline");
    ASSERT_NE(tagline, nullptr);
    EXPECT_EQ(tagline->text(), "Visual MIDI monitoring, routing,\nand processing for Linux.");
    EXPECT_FALSE(ui::testing::grabPng(window, "about_window", QUORVANE_TEST_ARTIFACTS "/app").empty());

    ASSERT_NE(ui::testing::find(window, "about_link_Website"), nullptr);
    ui::testing::click(ui::testing::find(window, "about_link_Website"));
    ui::testing::click(ui::testing::find(window, "about_link_Support"));
    // An ASSERT, because the lines below index the list. The addresses are recorded in the order
    // of the clicks.
    ASSERT_EQ(desktop->openedUrls().size(), 2u);
    // rfind() with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(desktop->openedUrls()[0].rfind("https://", 0), 0u);
    EXPECT_EQ(desktop->openedUrls()[1].rfind("mailto:", 0), 0u);

    window->close();
    // The members are cleared during close() itself, with no event loop turn in between.
    EXPECT_EQ(about.window(), nullptr);
    EXPECT_FALSE(about.hasLifecycleController());
    build = "58";
    about.show();
    ASSERT_NE(about.window(), nullptr);
    // The old widget still awaits its deferred deletion, so its address can't have been reused and
    // the comparison is sound.
    EXPECT_NE(about.window(), window);
    EXPECT_EQ(about.window()->findChild<QLabel*>("aboutVersion")->text(), "Version 2.1 (58)");
    about.window()->close();
    // No event loop runs here, so the deferred deletions are delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Sends a key press to `target` as the application delivers it (to its
// window when the target leaves it).
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

TEST(AboutWindow, EscAndCtrlWCloseTheShellsSmallWindows) {
    AboutWindowController about(
        {[] { return std::optional<std::string>("2.1"); }, [] { return std::nullopt; }, {}, {}});
    about.show();
    ASSERT_NE(about.window(), nullptr);
    // Sent to a child, not the window, to show that the key works wherever the focus is on plain
    // content.
    press(about.window()->findChild<QLabel*>("aboutVersion"), Qt::Key_Escape);  // passed on by a label
    EXPECT_EQ(about.window(), nullptr);
    about.show();
    press(about.window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(about.window(), nullptr);

    WhatsNewWindow whatsNew;
    // Both modifiers are spelled as Qt::KeyboardModifiers because the braced list needs pairs of
    // one type.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        whatsNew.showWindow();
        ASSERT_TRUE(whatsNew.window()->isVisible());
        press(whatsNew.window(), key, modifiers);
        // Unlike the About window, this one is only hidden: window() still returns the widget, so
        // visibility is checked and not null.
        EXPECT_FALSE(whatsNew.window()->isVisible());
    }
    // Other keys, and a key a field takes for itself, leave the window open.
    QWidget window;
    auto* field = new QLineEdit(&window);
    closeWithEscapeAndCtrlW(window);
    window.show();
    // Near misses: W without Ctrl, and Escape with Shift, must not close the window.
    press(&window, Qt::Key_W);
    press(&window, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(window.isVisible());
    field->setText("abc");
    press(field, Qt::Key_A, Qt::ControlModifier);  // select all, taken by the field
    EXPECT_TRUE(window.isVisible());
    // The field does not keep Escape for itself, so the key travels on to the window and closes
    // it.
    press(field, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The widths are fractions of the measured natural width, so the test does not depend on which
// font is installed. They cover the three outcomes: unchanged, shrunk and cut.
TEST(AboutWindow, ALongAcknowledgementShrinksThenIsCutOnOneLine) {
    const ui::Font font = ui::Font::system(11);
    const std::string text = "Thank you to our beta testers for their feedback";
    const double natural = ui::Fonts::textWidth(text, font);
    EXPECT_EQ(fitOneLine(text, font, natural + 1, 0.82), (OneLineFit{11, text}));
    // 0.9 lies between the minimum scale and 1, so the text stays whole at a size of at most 9.9
    // and at least 9.02.
    const OneLineFit shrunk = fitOneLine(text, font, natural * 0.9, 0.82);
    EXPECT_LT(shrunk.fontSize, 11);
    EXPECT_GE(shrunk.fontSize, 11 * 0.82);
    EXPECT_EQ(shrunk.text, text);
    // 0.5 is below the minimum scale, so the shrinking loop is skipped and the text is cut at 11 ×
    // 0.82 = 9.02.
    const OneLineFit cut = fitOneLine(text, font, natural * 0.5, 0.82);
    EXPECT_DOUBLE_EQ(cut.fontSize, 11 * 0.82);
    EXPECT_NE(cut.text, text);
    // The cut text must fit together with its ellipsis.
    EXPECT_LE(ui::Fonts::textWidth(cut.text, font.sized(cut.fontSize)), natural * 0.5);

    // The same fitting inside the real layout, with a text too long for the row; this part checks
    // only that the window renders to an image.
    AboutWindowController about({[] { return std::optional<std::string>("2.1"); },
                                 [] { return std::optional<std::string>("57"); },
                                 std::make_shared<ui::testing::RecordingDesktopServices>(),
                                 "Thank you to every one of the many patient testers whose careful notes shaped "
                                 "this release"});
    about.show();
    EXPECT_FALSE(
        ui::testing::grabPng(about.window(), "about_window_long_thanks", QUORVANE_TEST_ARTIFACTS "/app").empty());
    about.window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace qv::app
