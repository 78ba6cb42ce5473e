// The root model's Activity tab on the ALSA sequencer, in the rig
// (tools/alsa-tests.sh): another program (a plain alsa-lib client in a process
// of its own) plays into a tab that watches everything, and quits.
#include <gtest/gtest.h>

#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/midi/testing/AlsaMidiSession.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "platform/midi/testing/AlsaPeer.h"
#include "platform/midi/testing/AlsaRig.h"

namespace qv {
namespace {

using midi::testing::AlsaPeer;
using test_support::eventually;

class ActivityViewModelOnAlsa : public testing::RootSessionFixture {
protected:
    void SetUp() override {
        QV_REQUIRE_ALSA_RIG();
        const auto failure = alsa.open(dir, diag);
        ASSERT_EQ(failure, "");
        ActivityTabRuntime::Settings settings;
        settings.gateway.backend = alsa.backend;
        settings.gateway.log = &diag;
        settings.radarLogs = {dir + "/loop.log", dir + "/radar.log"};
        ActivityTabRuntime::setSettings(std::move(settings));
        auto services = this->services();
        services.backend = alsa.backend;
        services.midiManager = alsa.manager;
        services.virtualPortManager = alsa.ports;
        make(std::move(services));
        model->setUp();
    }
    bool hasSource(const std::string& name) {
        time.drain();  // the manager's notifications, and the model's endpoint change
        for (const auto& s : alsa.manager->sources())
            if (s.displayName == name) return true;
        return false;
    }
    // Display ticks until the table shows `n` rows; what it shows.
    std::size_t rowsAfterTicks(std::size_t n) {
        (void)eventually([&] {
            time.advance(ActivityViewModel::kDisplayInterval);
            return model->displayedMessages().size() >= n;
        });
        return model->displayedMessages().size();
    }

    testing::AlsaMidiSession alsa;
};

TEST_F(ActivityViewModelOnAlsa, WhatAProgramPlayedStaysShownAfterItQuits) {
    constexpr std::size_t kMessages = 58;
    AlsaPeer sender("sender:Peer Keys:Keys Out:" + std::to_string(kMessages), dir + "/sender.txt");
    ASSERT_TRUE(sender.ready()) << sender.output();
    ASSERT_TRUE(eventually([&] { return hasSource("Keys Out"); }));
    const auto tab = model->createActivityTab(true);
    model->refreshTabRuntimes();
    ASSERT_TRUE(tab->activityState()->runtime().isRunning());

    sender.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return sender.output().find("sent") != std::string::npos; })) << sender.output();
    ASSERT_EQ(rowsAfterTicks(kMessages), kMessages);

    // It quits; the tab notices its port gone, and the table is made again
    // (as a filter change or a return to the tab does).
    sender.signal(SIGTERM);
    sender.child().wait();
    ASSERT_TRUE(eventually([&] { return !hasSource("Keys Out"); }));
    model->selectTab(tab);
    tab->activityState()->setNeedsDisplayRefresh(true);
    time.advance(ActivityViewModel::kDisplayInterval);
    EXPECT_EQ(model->displayedMessages().size(), kMessages);
    for (const auto& m : model->displayedMessages()) EXPECT_EQ(m->originatingEndpointName(), "Keys Out");
}

}  // namespace
}  // namespace qv
