/*
 * Builds the notice directly and reads it back through accessibility identifiers and accessors.
 * One test covers which text is shown and that it stays plain; the other covers the button with
 * and without an action.
 */
#include "Quorvane/app/VersionGateView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

// A missing widget or one that is not a label yields "<missing>", so the comparison fails with a
// readable value instead of dereferencing null.
QString textOf(QWidget* root, const char* id) {
    auto* label = qobject_cast<QLabel*>(ui::testing::find(root, id));
    return label ? label->text() : QString("<missing>");
}

TEST(VersionGateView, ShowsTheDefaultTextForAnEmptyMessageAndAnyOtherMessageVerbatim) {
    VersionGateView empty({}, {});
    EXPECT_EQ(textOf(&empty, "version-gate-title"), "Time for a fresh build!");
    EXPECT_EQ(textOf(&empty, "version-gate-footer"), QString::fromUtf8("Thanks for keeping Quorvane up to date 💛"));
    EXPECT_EQ(empty.messageLabel()->text().toStdString(),
              "This copy of quorvane has gotten a little dusty. We've shipped some improvements (and squashed a few "
              "bugs that were quietly judging you) since this version.\n\nGrab the latest — it's free, it's quick, "
              "and your MIDI will thank you.");
    EXPECT_LE(empty.messageLabel()->maximumWidth(), 440);
    bool hand = false;
    // The hand label has no accessibility identifier, so it is looked up by its text among all the
    // labels.
    for (auto* label : empty.findChildren<QLabel*>()) hand = hand || label->text() == QString::fromUtf8("👋");
    EXPECT_TRUE(hand);

    struct Case {
        std::string message;
    };
    // A single space counts as a message, since only a zero-length one is replaced. The markup
    // case has to come back with its tags as literal characters.
    for (const Case& c :
         {Case{" "}, Case{"Builds before 3.0 stop working on 1 May."}, Case{"<b>x</b> <a href=\"u\">l</a>"}}) {
        VersionGateView view(c.message, {});
        EXPECT_EQ(view.messageLabel()->text().toStdString(), c.message);
        // Text from the network is never read as markup.
        EXPECT_EQ(view.messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_FALSE(view.messageLabel()->openExternalLinks());
    }
}

TEST(VersionGateView, TheButtonRunsTheActionWhenThereIsOne) {
    int runs = 0;
    VersionGateView view("Please update", [&] { ++runs; });
    view.resize(900, 600);
    view.show();
    EXPECT_EQ(view.updateButton()->text(), "Get the latest version");
    ui::testing::click(view.updateButton());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ui::testing::grabPng(&view, "version-gate-notice", QUORVANE_TEST_ARTIFACTS "/app").empty());

    // With an empty function as the action, the click still reaches the handler, whose check makes
    // it do nothing.
    VersionGateView inert({}, {});
    inert.resize(900, 600);
    inert.show();
    ui::testing::click(inert.updateButton());  // nothing to run: nothing happens
    EXPECT_FALSE(ui::testing::grabPng(&inert, "version-gate-notice-default", QUORVANE_TEST_ARTIFACTS "/app").empty());
}

}  // namespace
}  // namespace qv::app
