// An activity tab over the built-in MIDI server whose gateway listens to
// destinations through a stand-in relay driver, as the real monitor road does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/testing/FakeRelayDriver.h"
#include "Quorvane/monitor/testing/ActivityTestSupport.h"
#include "platform/midi/MidiSystem.h"

namespace qv::testing {

class RelayedActivityFixture : public ActivityFixture {
protected:
    // The relay's sockets live in the fixture's folder; call it first in SetUp.
    void startRelay() {
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        midi::MidiSystem::install(server);
        auto started = FakeRelayDriver::start(server);
        ASSERT_TRUE(started.ok()) << started.error().message;
        driver = std::move(started.value());
        auto settings = ActivityTabRuntime::settings();
        settings.gateway.interceptorFactory = [] { return MIDIInterceptor::create(); };
        ActivityTabRuntime::setSettings(std::move(settings));
    }

    std::unique_ptr<FakeRelayDriver> driver;
};

}  // namespace qv::testing
