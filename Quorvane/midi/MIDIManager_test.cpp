/*
 * Drives a MIDIManager against the built-in MIDI server and checks the endpoint lists, the
 * observer calls, the log records and the number of property reads each change costs. The
 * fixture's backend forwards every call it overrides to the server and counts it, so a test can
 * compare the count before and after an event. Changes made on the server reach the manager
 * through tasks on the main loop, which a test has to run with runUntil or time.drain. Tests that
 * call handleNotification or handleNotifications themselves skip that path and see the outcome on
 * return.
 */
#include "Quorvane/midi/MIDIManager.h"
#include "platform/midi/testing/ForwardingBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "Quorvane/midi/DiagnosticLog.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using midi::EndpointKind;
using midi::EndpointRef;
using midi::MidiServer;

// The built-in server, counting client creations and able to refuse the
// display-name read of one endpoint.
class CountingBackend final : public midi::testing::ForwardingBackend {
public:
    CountingBackend() : ForwardingBackend(MidiServer::create()) {}
    // The cast holds because the constructor hands a MidiServer to the base class; another backend
    // there would make it undefined behaviour.
    MidiServer& midiServer() { return static_cast<MidiServer&>(*server); }
    std::atomic<int> clientsCreated{0};
    std::atomic<EndpointRef> unreadableName{0};

    Result<midi::ClientRef> createClient(const std::string& name, midi::NotifyCallback notify,
                                         std::shared_ptr<runtime::RunLoop> loop) override {
        // Counted before forwarding, so a creation the server refuses still counts as an attempt.
        ++clientsCreated;
        return ForwardingBackend::createClient(name, std::move(notify), std::move(loop));
    }
    Result<std::string> stringProperty(EndpointRef e, midi::Property p) override {
        ++propertyReads;
        // Fails the display name alone: the endpoint's other properties still read normally, and
        // the refused read has already been counted.
        if (p == midi::Property::displayName && e == unreadableName.load())
            return Error{"refused", midi::status::unknownProperty};
        return ForwardingBackend::stringProperty(e, p);
    }
    Result<std::int32_t> integerProperty(EndpointRef e, midi::Property p) override {
        ++propertyReads;
        return ForwardingBackend::integerProperty(e, p);
    }
    // Every read is a round trip to the server.
    std::atomic<int> propertyReads{0};
};

// Kinds of the records in a log image, oldest first.
std::vector<std::array<std::uint8_t, 6>> recordsOf(DiagnosticLog& log, std::uint8_t kind) {
    std::vector<std::array<std::uint8_t, 6>> out;
    const auto image = log.imageCopy();
    // Records follow the header in 8-byte steps. The walk ends at a zero kind byte or when fewer
    // than 8 bytes remain, so a full image is not read past its end.
    for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= image.size() && image[at] != 0; at += 8) {
        // Slots 1 to 3 of the result are bytes 3 to 5 of the record; the last two slots are
        // padding and stay 0.
        if (image[at] == kind) out.push_back({image[at], image[at + 3], image[at + 4], image[at + 5], 0, 0});
    }
    return out;
}

// Member order matters: create() takes the backend and the log, so both come before the manager.
// Destruction runs in reverse, so the fixture lets go of the manager before the log, which the
// manager holds by plain pointer.
class MIDIManagerTest : public ::testing::Test {
protected:
    runtime::VirtualTimeLoop time;
    DiagnosticLog log{std::nullopt};
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
    std::shared_ptr<MIDIManager> manager = MIDIManager::create(backend, &log);
    int endpointsChanged = 0;

    void SetUp() override {
        // This callback runs once per rescan, so endpointsChanged counts rescans; a successful
        // setUp() leaves it at 1.
        manager->onEndpointsChanged().set([this] { ++endpointsChanged; });
    }

    // Leaves the model unset, which the set-up test needs to see an empty model string.
    EndpointRef addDevice(EndpointKind kind, const std::string& name, midi::UniqueID id) {
        MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        info.manufacturer = "Maker";
        return backend->midiServer().addDeviceEndpoint(kind, info).value();
    }

    // Notifications come on a MIDI thread and are posted to the main loop:
    // run it until the condition holds (real time bounded, generously).
    template <typename Pred>
    bool runUntil(Pred pred) {
        // The condition is tested before each drain, because the MIDI thread may post its task
        // after a drain has already found the loop empty.
        return test_support::eventually([&] {
            if (pred()) return true;
            time.drain();
            return false;
        });
    }
};

TEST_F(MIDIManagerTest, SetUpMakesOneClientAndScansOnce) {
    const auto keys = addDevice(EndpointKind::source, "Keys", 11);
    addDevice(EndpointKind::destination, "Synth", 22);
    manager->setUp();
    // The repeat must change nothing: a second client or a second scan would show in the two
    // counts below.
    manager->setUp();
    EXPECT_EQ(backend->clientsCreated, 1);
    EXPECT_TRUE(manager->isSetUp().get());
    EXPECT_NE(manager->clientRef().get(), 0u);
    EXPECT_EQ(endpointsChanged, 1);
    ASSERT_EQ(manager->sources().size(), 1u);
    const MIDISourceInfo& s = manager->sources()[0];
    EXPECT_EQ(s.uniqueID, 11);
    EXPECT_EQ(s.displayName, "Keys");
    EXPECT_EQ(s.manufacturer, "Maker");
    EXPECT_EQ(s.model, "");  // unset on the device
    EXPECT_EQ(s.endpointRef, keys);
    ASSERT_EQ(manager->destinations().size(), 1u);
    EXPECT_EQ(manager->destinations()[0].displayName, "Synth");
}

TEST_F(MIDIManagerTest, FailedClientLeavesEmptyListsAndIsNotRetried) {
    addDevice(EndpointKind::source, "Keys", 11);
    backend->midiServer().failNextCreate();
    manager->setUp();
    manager->setUp();
    EXPECT_EQ(backend->clientsCreated, 1);
    // Set-up counts as done although no client exists; clientRef staying 0 is what tells the
    // failure apart.
    EXPECT_TRUE(manager->isSetUp().get());
    EXPECT_EQ(manager->clientRef().get(), 0u);
    EXPECT_TRUE(manager->sources().empty());
    // Without a client no scan ran, so even the rescan callback stayed silent.
    EXPECT_EQ(endpointsChanged, 0);
}

TEST_F(MIDIManagerTest, RenameUpdatesNamesWithoutWakingListObservers) {
    const auto keys = addDevice(EndpointKind::source, "Keys", 11);
    manager->setUp();
    int sourceNotes = 0;
    // Subscribed after setUp(), so the first scan is not counted.
    auto sub = manager->observeSources([&](const auto&) { ++sourceNotes; });
    const int before = endpointsChanged;
    ASSERT_TRUE(backend->midiServer().renameDeviceEndpoint(keys, "Keys II").ok());
    ASSERT_TRUE(runUntil([&] { return manager->sources()[0].displayName == "Keys II"; }));
    // The old and new lists both hold the single ID 11 and compare equal, so the new name is
    // stored without moving the notifier.
    EXPECT_EQ(sourceNotes, 0);
    // A lower bound, since the number of rescans depends on how the notifications are grouped into
    // tasks.
    EXPECT_GT(endpointsChanged, before);
}

TEST_F(MIDIManagerTest, PluggedDeviceWakesOnlyItsListsObservers) {
    manager->setUp();
    int sourceNotes = 0, destinationNotes = 0;
    auto s = manager->observeSources([&](const auto&) { ++sourceNotes; });
    auto d = manager->observeDestinations([&](const auto&) { ++destinationNotes; });
    addDevice(EndpointKind::source, "Pads", 33);
    ASSERT_TRUE(runUntil([&] { return manager->sources().size() == 1; }));
    EXPECT_GE(sourceNotes, 1);
    // The destination list went from empty to empty, which compares equal.
    EXPECT_EQ(destinationNotes, 0);
    const int afterAdd = sourceNotes;
    // Later notifications of the same setup do not wake them again.
    manager->handleNotification(1);
    EXPECT_EQ(sourceNotes, afterAdd);
}

// A port coming or going reads only that port, however many there are; a
// setup change with no endpoint named (a server restart) reads them all.
TEST_F(MIDIManagerTest, NotificationsReadOnlyTheEndpointsTheyName) {
    // Odd indexes become sources and even ones destinations, 20 of each, so refs[1] and refs[3]
    // used below are both sources.
    constexpr int kDevices = 40;
    std::vector<EndpointRef> refs;
    for (int i = 0; i < kDevices; ++i)
        refs.push_back(
            addDevice(i % 2 ? EndpointKind::source : EndpointKind::destination, "Port " + std::to_string(i), 100 + i));
    manager->setUp();
    // setUp() reads each of the 40 endpoints once, so the total divided by 40 is the cost of one.
    // The restart check at the end multiplies it back and would fail if the division had left a
    // remainder.
    const int perEndpoint = backend->propertyReads / kDevices;
    ASSERT_GT(perEndpoint, 0);
    auto readsFor = [&](auto change, auto settled) {
        const int before = backend->propertyReads;
        change();
        EXPECT_TRUE(runUntil(settled));
        // Takes tasks still queued once the condition holds, so reads made by a follow-up rescan
        // are counted too.
        time.drain();
        return backend->propertyReads - before;
    };
    // Only the new port is read. Treating the setup change that follows an added port as a restart
    // would add a read of the whole list.
    EXPECT_EQ(readsFor([&] { addDevice(EndpointKind::source, "Pads", 7); },
                       [&] { return manager->sources().size() == kDevices / 2 + 1; }),
              perEndpoint);
    EXPECT_EQ(manager->sources().back().displayName, "Pads");
    // Nothing is read: the removed port drops out and the remaining entries are carried over from
    // the previous list.
    EXPECT_EQ(readsFor([&] { ASSERT_TRUE(backend->midiServer().removeDeviceEndpoint(refs[1]).ok()); },
                       [&] { return manager->sources().size() == kDevices / 2; }),
              0);
    EXPECT_EQ(readsFor([&] { ASSERT_TRUE(backend->midiServer().renameDeviceEndpoint(refs[3], "Renamed").ok()); },
                       [&] {
                           for (const auto& s : manager->sources())
                               if (s.endpointRef == refs[3]) return s.displayName == "Renamed";
                           return false;
                       }),
              perEndpoint);
    const int before = backend->propertyReads;
    // Names no endpoint. It counts as a restart only because the setup changes after the earlier
    // add and remove have been handled; otherwise it would be taken as their follow-up.
    const midi::Notification restart{static_cast<std::int32_t>(midi::NotificationID::setupChanged), 0, {}};
    manager->handleNotifications(std::span(&restart, 1));
    // One port was added and one removed, so 40 are listed again and a full read costs the same as
    // the first scan.
    EXPECT_EQ(backend->propertyReads - before, perEndpoint * kDevices);
    EXPECT_EQ(manager->sources().size() + manager->destinations().size(), static_cast<std::size_t>(kDevices));
}

// Notifications that piled up while the main thread was busy are taken with
// one rescan, and each is still recorded.
TEST_F(MIDIManagerTest, NotificationsTakenTogetherMakeOneRescan) {
    manager->setUp();
    const int before = endpointsChanged;
    std::vector<midi::Notification> notes;
    for (int i = 0; i < 20; ++i) {
        // The server posts its own notifications for these devices too, but this test does not run
        // the loop, so only the hand-built ones are handled.
        const auto ref = addDevice(EndpointKind::source, "Pads " + std::to_string(i), 300 + i);
        notes.push_back({static_cast<std::int32_t>(midi::NotificationID::objectAdded), ref, EndpointKind::source});
        notes.push_back({static_cast<std::int32_t>(midi::NotificationID::setupChanged), 0, EndpointKind::source});
    }
    const auto recordsBefore = recordsOf(log, 17).size();
    manager->handleNotifications(notes);
    EXPECT_EQ(endpointsChanged - before, 1);
    EXPECT_EQ(manager->sources().size(), 20u);
    // Two notifications for each of 20 devices give 40 records from a single rescan.
    EXPECT_EQ(recordsOf(log, 17).size() - recordsBefore, 40u);
}

TEST_F(MIDIManagerTest, UnreadableDisplayNameListsAsUnknown) {
    const auto keys = addDevice(EndpointKind::source, "Keys", 11);
    // Set before setUp(), because that is when the name is first read.
    backend->unreadableName = keys;
    manager->setUp();
    ASSERT_EQ(manager->sources().size(), 1u);
    EXPECT_EQ(manager->sources()[0].displayName, "Unknown");
    EXPECT_EQ(manager->sources()[0].uniqueID, 11);
}

TEST_F(MIDIManagerTest, OnlySetupNotificationsRescanAndAreRecorded) {
    addDevice(EndpointKind::source, "Keys", 11);
    manager->setUp();
    struct Case {
        std::int32_t id;
        bool rescans;
    };
    for (const Case c :
         {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, true}, Case{0, false}, Case{5, false}, Case{7, false}}) {
        SCOPED_TRACE(c.id);
        const int before = endpointsChanged;
        // The log keeps growing over the cases, so each case compares against its own starting
        // count.
        const auto recordsBefore = recordsOf(log, 17).size();
        manager->handleNotification(c.id);
        EXPECT_EQ(endpointsChanged - before, c.rescans ? 1 : 0);
        const auto records = recordsOf(log, 17);
        ASSERT_EQ(records.size() - recordsBefore, c.rescans ? 1u : 0u);
        if (c.rescans) {
            // The stored code counts from 0: notification 4 is recorded as 3.
            EXPECT_EQ(records.back()[1], c.id - 1);  // code
            EXPECT_EQ(records.back()[2], 1);         // sources
            EXPECT_EQ(records.back()[3], 0);         // destinations
        }
    }
}

TEST_F(MIDIManagerTest, NotificationAfterManagerIsGoneDoesNothing) {
    manager->setUp();
    manager.reset();
    // The fixture still holds the backend, so the server outlives the manager and can still
    // announce a device.
    addDevice(EndpointKind::source, "Keys", 11);
    // The posted tasks run and find no manager.
    for (int i = 0; i < 50; ++i) {
        time.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The single call is the scan made by setUp(); the added device must not raise it.
    EXPECT_EQ(endpointsChanged, 1);
}

TEST(MIDISourceInfoTest, EqualityAndHashUseUniqueIDAlone) {
    // a and b share ID 7 but differ in name and endpoint ref, while c differs from a in the ID
    // alone. The set of all three therefore keeps two entries.
    MIDISourceInfo a{7, "Keys", "M", "X", "", 1};
    MIDISourceInfo b{7, "Renamed", "", "", "", 2};
    MIDISourceInfo c{8, "Keys", "M", "X", "", 1};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<MIDISourceInfo>{}(a), std::hash<MIDISourceInfo>{}(b));
    EXPECT_EQ((std::unordered_set<MIDISourceInfo>{a, b, c}.size()), 2u);
    EXPECT_EQ((MIDIDestinationInfo{7, "A", "", "", "", 1}), (MIDIDestinationInfo{7, "B", "", "", "", 2}));
}

}  // namespace
}  // namespace qv
