// Test support for the preferences views: a fresh standard store and shared
// suite in a temporary folder, a recorder of usage events, and services that
// journal the helper's controls and the settings-changed notifications.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/widgets/PrefsServices.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/KitColors.h"

#include <QPalette>
#include <QWidget>

namespace qv::widgets::testing {

// One tracked event. The defaulted comparison covers the name and the properties, so tests can
// compare whole lists of events.
struct UsageEvent {
    std::string name;
    UsageProperties properties;
    bool operator==(const UsageEvent&) const = default;
};

class UsageEventRecorder final : public AnalyticsSink {
public:
    void track(std::string_view eventName, const UsageProperties& properties) override {
        // The name arrives as a view and is copied into a string, because the record outlives the
        // call.
        events.push_back({std::string(eventName), properties});
    }
    std::vector<UsageEvent> events;
};

// The application's dark palette on one view, so grabs look as in the app.
inline void applyAppPalette(QWidget* view) {
    // Starts from the view's current palette, so roles not set below keep their colours.
    QPalette dark = view->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, ui::kit::label());
    dark.setColor(QPalette::PlaceholderText, ui::kit::tertiaryLabel());
    dark.setColor(QPalette::Window, ui::kit::window());
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Button, ui::kit::control());
    dark.setColor(QPalette::Highlight, ui::kit::accent());
    view->setPalette(dark);
}

// Each test gets its own folder, stores, recorder and journal. A test fills `sources` and
// `destinations`, hands services() to a view and then checks the journal, the events or the
// stores.
struct PrefsFixture : ::testing::Test {
    std::string folder;
    std::shared_ptr<Defaults> standard;
    std::shared_ptr<Defaults> shared;
    std::shared_ptr<UsageEventRecorder> recorder = std::make_shared<UsageEventRecorder>();
    // "post", "launch", "terminate" in the order they happened.
    std::vector<std::string> journal;
    std::vector<std::string> sources;
    std::vector<std::string> destinations;

    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qv-prefs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // Both stores share the folder but have a file each, so a value written to one does not
        // turn up in the other.
        standard = std::make_shared<Defaults>(folder, "standard.json");
        shared = std::make_shared<Defaults>(folder, "group.com.velmorra.quorvane.json");
        setAnalyticsSink(recorder);
    }
    void TearDown() override {
        // The sink was set outside this fixture's own members, so it is taken back here; otherwise
        // events of a later test could land in this recorder.
        setAnalyticsSink(nullptr);
        std::filesystem::remove_all(folder);
    }

    // The functions capture the fixture, so they must not be called after it is gone. The name
    // lists are read at each call, so a test may change them while a view exists. pickColor stays
    // null.
    PrefsServices services() {
        PrefsServices s;
        s.standard = standard;
        s.shared = shared;
        s.postSettingsChanged = [this] { journal.push_back("post"); };
        s.launchHelper = [this] { journal.push_back("launch"); };
        s.terminateHelper = [this] { journal.push_back("terminate"); };
        s.sourceNames = [this] { return sources; };
        s.destinationNames = [this] { return destinations; };
        return s;
    }

    std::vector<UsageEvent>& events() { return recorder->events; }
    // Copies the names alone, for tests that check the order of events and not their properties.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : recorder->events) names.push_back(e.name);
        return names;
    }
};

}  // namespace qv::widgets::testing
