// Test helper: a root model over the built-in MIDI server with the tab
// layouts' services pointed at the test's own: a virtual-time main queue, a
// memory pasteboard, the model's settings and a shared suite of its own.
#pragma once

#include <QApplication>

#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "Quorvane/window/ModularLayout.h"
#include "Quorvane/window/TabLayoutServices.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"

namespace qv::testing {

class TabLayoutFixture : public RootSessionFixture {
protected:
    TabLayoutFixture() {
        TabLayoutServices s;
        s.mainQueue = &queue;
        s.pasteboard = &board;
        s.standardDefaults = defaults;
        s.sharedSuite = suite;
        previous = TabLayoutServices::install(std::move(s));
        window::ModularLayout::setAnimationsEnabled(false);
    }
    ~TabLayoutFixture() override {
        TabLayoutServices::install(std::move(previous));
        window::ModularLayout::setAnimationsEnabled(true);
    }
    // Runs what the views queued and what Qt has pending, a few turns deep.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            queue.runPending();
            QApplication::processEvents();
        }
    }

    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard board;
    std::shared_ptr<Defaults> suite = std::make_shared<Defaults>(dir, "suite.json");
    TabLayoutServices previous;
};

}  // namespace qv::testing
