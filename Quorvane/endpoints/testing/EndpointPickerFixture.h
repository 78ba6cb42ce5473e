// A set-up root model over the built-in MIDI server for the endpoint picker's
// tests: the server is also the process's MIDI layer while the test runs,
// endpoints come with chosen unique IDs and manufacturers, and grabs go to
// the build's test-artifacts folder.
#pragma once

#include <QApplication>

#include <optional>
#include <string>

#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "platform/midi/MidiSystem.h"

namespace qv::testing {

class EndpointPickerFixture : public RootSessionFixture {
protected:
    EndpointPickerFixture() { midi::MidiSystem::install(server); }
    ~EndpointPickerFixture() override {
        // Popovers and rows released with deleteLater go before the model does.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        midi::MidiSystem::install(nullptr);
    }

    midi::EndpointRef device(midi::EndpointKind kind, const std::string& name, midi::UniqueID id,
                             std::optional<std::string> manufacturer = std::nullopt) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        info.manufacturer = std::move(manufacturer);
        const auto ref = server->addDeviceEndpoint(kind, info).value();
        manager->rescan();
        return ref;
    }

    static std::string artifacts() { return std::string(QUORVANE_TEST_ARTIFACTS) + "/endpoints"; }
};

}  // namespace qv::testing
