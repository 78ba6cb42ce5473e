/*
 * Drives a PaneHostView through a real controller, counting builder calls while tabs are created,
 * selected and closed. Since the view follows changes through queued reloads, each step has to run
 * the event loop before its result can be checked. The two counters show that pages are reused,
 * not rebuilt.
 */
#include "platform/ui/PaneHostView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

namespace qv::ui {
namespace {

TEST(PaneHostView, BuildsEachContentOnceAndKeepsHiddenTabsAlive) {
    auto kit = std::make_shared<PaneHostController>();
    int built = 0;
    int emptyBuilt = 0;
    PaneHostView view(
        kit,
        [&](const PaneTab& tab, PaneID) {
            ++built;
            return std::make_unique<QLabel>(QString::fromStdString(tab.title));
        },
        [&](PaneID) {
            ++emptyBuilt;
            return std::make_unique<QLabel>("empty");
        });
    EXPECT_EQ(view.currentWidget(), view.emptyContent());
    const auto a = *kit->createTab("A", "waveform", false, true, std::nullopt);
    const auto b = *kit->createTab("B", "waveform", false, true, std::nullopt);
    EXPECT_EQ(built, 0);  // built on the next turn, once the creator knows the ids
    QCoreApplication::processEvents();
    EXPECT_EQ(view.currentWidget(), view.contentOf(b));
    // A QPointer turns null when its widget is destroyed, so it can show both that A's page is
    // reused and that closing the tab deletes it.
    QPointer<QWidget> first = view.contentOf(a);
    kit->selectTab(a);
    QCoreApplication::processEvents();
    kit->selectTab(b);
    QCoreApplication::processEvents();
    kit->selectTab(a);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.currentWidget(), first.data());
    EXPECT_EQ(built, 2);

    kit->closeTab(a);
    QCoreApplication::processEvents();
    // processEvents() leaves deferred deletions pending, so they are delivered explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(view.currentWidget(), view.contentOf(b));
    kit->closeTab(b);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.currentWidget(), view.emptyContent());
    kit->createTab("C", "waveform", false, true, std::nullopt);
    QCoreApplication::processEvents();
    kit->closeTab(kit->allTabIDs().front());
    QCoreApplication::processEvents();
    // The empty page was current three times (at the start, after B and after C) but built once.
    EXPECT_EQ(emptyBuilt, 1);
}

}  // namespace
}  // namespace qv::ui
