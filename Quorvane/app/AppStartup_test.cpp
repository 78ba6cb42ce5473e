/*
 * Checks the start-up decisions without opening a window: the display test against made-up
 * environments, the wording of each back end description, and a real start and shutdown on
 * whatever machine runs the test. The real start can end with either audio output, so its
 * expectations are built from the returned ChosenBackends rather than from fixed text.
 */
#include "Quorvane/app/AppStartup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/log/SystemLog.h"

namespace qv::app {
namespace {

TEST(AppStartup, DisplayIsMissingOnlyWhenNoDisplayVariableIsSet) {
    struct Case {
        std::map<std::string, std::string> env;
        bool missing;
    };
    // The second row holds the edge case: variables that exist but are empty count as missing.
    const Case cases[] = {
        {{}, true},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
        {{{"DISPLAY", ":0"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
    };
    for (const Case& c : cases) {
        // The returned pointer points into the map's own string, which outlives the call, as
        // c_str() needs.
        const auto message = missingDisplayMessage([&](const char* name) -> const char* {
            auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(message.has_value(), c.missing);
        if (message) {
            EXPECT_EQ(message->find('\n'), std::string::npos);
            EXPECT_NE(message->find("no display found"), std::string::npos);
            EXPECT_NE(message->find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
        }
    }
}

TEST(AppStartup, VersionLineNamesTheProjectVersion) {
    EXPECT_EQ(versionLine(), std::string("Quorvane ") + QUORVANE_VERSION);
}

TEST(AppStartup, StartLogsTheChosenBackEndsAndShutdownReleasesThem) {
    // The capture has to exist before start(), or the two notices would be logged before it
    // listens.
    LogCapture capture;
    AppStartup startup;
    const ChosenBackends chosen = startup.start();
    EXPECT_TRUE(capture.contains(describeMidiBackend(chosen)));
    EXPECT_TRUE(capture.contains(describeAudioOutput(chosen)));
    // A machine with a sound device skips this check; one without must give a reason.
    if (chosen.audio == audio::OutputKind::null) {
        EXPECT_FALSE(chosen.audioFallbackReason.empty());
    }
    startup.shutdown();
    // The second call must be harmless; the destructor then makes a third.
    startup.shutdown();
    EXPECT_TRUE(capture.contains("back ends released"));
}

TEST(AppStartup, DescriptionsSayWhichBackEndRuns) {
    // The defaults are the built-in MIDI server and the null output, so only the reason is filled
    // in.
    ChosenBackends builtin;
    builtin.audioFallbackReason = "no card";
    EXPECT_EQ(describeMidiBackend(builtin), "MIDI back end: the built-in MIDI server (no ALSA sequencer)");
    EXPECT_EQ(describeAudioOutput(builtin), "Audio output: the null output (no sound device): no card");
    ChosenBackends hardware{midi::BackendKind::alsa, audio::OutputKind::alsa, {}};
    EXPECT_EQ(describeMidiBackend(hardware), "MIDI back end: the ALSA sequencer");
    ChosenBackends daemon{midi::BackendKind::shared, audio::OutputKind::null, {}};
    EXPECT_EQ(describeMidiBackend(daemon),
              "MIDI back end: the built-in MIDI server, shared by this user's programs (no ALSA sequencer)");
    EXPECT_EQ(describeAudioOutput(hardware), "Audio output: the default ALSA device");
}

}  // namespace
}  // namespace qv::app
