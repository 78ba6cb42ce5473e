/*
 * Tests the manager of virtual MIDI ports against an in-process MIDI server: how ports get names
 * and unique ids, how they are stored as JSON, and how they gain and lose endpoints. The base
 * fixture puts a scratch settings directory, a server, a client and a main loop behind a manager,
 * so a test can compare the port object, the server's endpoint and the stored record. A derived
 * fixture sends packets from a second client; chain callbacks then run on a receive thread, while
 * batches for the message handler arrive when the test runs the main loop. The last test carries a
 * rename's notice over a private D-Bus bus.
 */
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/midi/testing/ForwardingBackend.h"
#include "platform/notify/testing/PrivateBus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <thread>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MessageParser.h"
#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiServer.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runtime/RunLoop.h"

extern char** environ;

namespace qv {
namespace {

using midi::MidiServer;
using Bytes = std::vector<std::uint8_t>;
using Input = VirtualPortManager::InputPtr;
using Output = VirtualPortManager::OutputPtr;

std::string text(const std::optional<Bytes>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

// The built-in server, with names refused on request (it never refuses them itself).
class RefusingBackend final : public midi::testing::ForwardingBackend {
public:
    RefusingBackend() : ForwardingBackend(MidiServer::create()) {}
    // The cast holds because the constructor hands the base class a MidiServer.
    MidiServer& midiServer() { return static_cast<MidiServer&>(*server); }
    bool refuseNames = false;

    // While refuseNames is set, any string property is turned down before it reaches the server,
    // so the endpoint keeps the value it had. Integer properties and endpoint creation are not
    // touched here, which lets a port become active with its name refused.
    Status setStringProperty(midi::EndpointRef e, midi::Property p, const std::string& v) override {
        if (refuseNames) return Status::failure("name refused", midi::status::notPermitted);
        return ForwardingBackend::setStringProperty(e, p, v);
    }
};

// A manager made here shares the backend, client, settings and main loop with any other manager of
// the same test. Endpoints and stored records left by one are therefore visible to the next.
class VirtualPortManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique suffix over the X characters in place, so this must be a
        // writable array and not a pointer to a literal.
        char templ[] = "/tmp/qv-vports-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
        standard = std::make_shared<Defaults>(dir, "standard.json");
        suite = std::make_shared<Defaults>(dir, "group.com.velmorra.quorvane.json");
        auto c = server().createClient("Quorvane", nullptr);
        ASSERT_TRUE(c.ok());
        client = *c;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    MidiServer& server() { return backend->midiServer(); }

    // Builds a manager over the fixture's services. With withClient false it gets no client ref,
    // and its ports stay inactive until the test supplies one and reactivates them.
    std::shared_ptr<VirtualPortManager> makeManager(bool withClient = true) {
        VirtualPortManager::Services s;
        s.backend = backend;
        s.standardDefaults = standard;
        s.sharedSuite = [this] { return suite; };
        s.postSettingsChanged = [this] { ++settingsPosts; };
        s.mainLoop = mainLoop;
        // Hands out the scripted draws from the front, so a test can see how many were consumed by
        // looking at what is left. With no script it returns a fixed id, which keeps a test that
        // doesn't care about draws repeatable.
        s.randomUniqueID = [this]() -> midi::UniqueID {
            if (draws.empty()) return 424242;
            auto v = draws.front();
            draws.pop_front();
            return v;
        };
        s.diagnosticLog = &diag;
        auto m = VirtualPortManager::create(std::move(s));
        if (withClient) m->setClientRef(client);
        return m;
    }

    std::string stored() { return text(standard->data("virtualPorts")); }
    // Writes the record directly, past the manager. A later save by a manager, such as the one
    // createInput makes, overwrites it, so call this after creating ports and before restore.
    void store(const std::string& json) {
        ASSERT_TRUE(standard->setData("virtualPorts", {json.begin(), json.end()}).ok());
    }

    std::string dir;
    std::shared_ptr<RefusingBackend> backend = std::make_shared<RefusingBackend>();
    midi::ClientRef client = 0;
    std::shared_ptr<Defaults> standard, suite;
    std::shared_ptr<runtime::RunLoop> mainLoop = runtime::RunLoop::create();
    DiagnosticLog diag{std::nullopt};
    std::deque<midi::UniqueID> draws;
    int settingsPosts = 0;
};

// The empty name shows the last steps alone: the 32-bit FNV-1a offset basis 2166136261, read as a
// signed number, is -2128831035, and its sign is dropped to give 2128831035, which is already odd.
// Changing the derivation changes the id a port gets from its name.
TEST(VirtualPortUniqueID, CandidatesAreFnv1aOfTheNameMadeOddAndPositive) {
    const std::pair<std::string, midi::UniqueID> cases[] = {
        {"Virtual Input 1", 582735899}, {"Virtual Output 1", 1617674145}, {"", 2128831035}};
    for (const auto& [name, id] : cases) EXPECT_EQ(VirtualPortManager::candidateUniqueID(name), id) << name;
}

TEST_F(VirtualPortManagerTest, DefaultPortsTakeTheirNamesCandidates) {
    auto m = makeManager();
    auto in = m->createInput();
    auto out = m->createOutput();
    EXPECT_EQ(in->name(), "Virtual Input 1");
    EXPECT_EQ(in->uniqueID(), 582735899);
    EXPECT_EQ(out->name(), "Virtual Output 1");
    EXPECT_EQ(out->uniqueID(), 1617674145);
    ASSERT_TRUE(in->isActive() && out->isActive());
    // A virtual input is a destination on the server and a virtual output is a source. The ids are
    // read back from the endpoints because the port's own value is kept separately and can differ
    // from the endpoint's.
    EXPECT_EQ(server().integerProperty(in->endpointRef(), midi::Property::uniqueID).valueOr(0), 582735899);
    EXPECT_EQ(server().integerProperty(out->endpointRef(), midi::Property::uniqueID).valueOr(0), 1617674145);
    EXPECT_EQ(server().stringProperty(in->endpointRef(), midi::Property::name).valueOr(""), "Virtual Input 1");
}

TEST_F(VirtualPortManagerTest, ACollisionDrawsAnIdHeldByNoPortAndNoMidiObject) {
    const midi::UniqueID deviceID = 31337;
    ASSERT_TRUE(server().addDeviceEndpoint(midi::EndpointKind::source, {"Device", {}, {}, {}, {}, deviceID}).ok());
    // This device has a name that a port will use later and already holds the id derived from it,
    // so the collision comes from outside the manager's own ports.
    const midi::UniqueID deviceHoldsCandidate = VirtualPortManager::candidateUniqueID("Dev");
    ASSERT_TRUE(server()
                    .addDeviceEndpoint(midi::EndpointKind::destination, {"Dev", {}, {}, {}, {}, deviceHoldsCandidate})
                    .ok());

    auto m = makeManager();
    auto first = m->createInput("Synth");
    EXPECT_EQ(first->uniqueID(), VirtualPortManager::candidateUniqueID("Synth"));
    // Draws that a port or a MIDI object holds are rejected until one is free.
    draws = {first->uniqueID(), deviceID, 777};
    auto second = m->createInput("Synth");
    EXPECT_EQ(second->uniqueID(), 777);
    EXPECT_TRUE(draws.empty());

    // The second input now holds 777, so an output has to pass over it too: ids are unique across
    // both directions, not just within one list.
    draws = {777, 4711};
    auto out = m->createOutput("Dev");
    EXPECT_EQ(out->uniqueID(), 4711) << "a MIDI object holding the candidate forces a draw";
}

TEST_F(VirtualPortManagerTest, DefaultNamesCountPortsAndSkipNumbersStillInUse) {
    auto m = makeManager();
    auto first = m->createInput();
    auto second = m->createInput();
    auto third = m->createInput();
    EXPECT_EQ(third->name(), "Virtual Input 3") << "with no gap the count plus one";
    m->removeInput(first);
    // Two left, but "Virtual Input 3" is taken: a repeat would tie the ports together by name.
    auto fourth = m->createInput();
    EXPECT_EQ(fourth->name(), "Virtual Input 4");
    EXPECT_EQ(fourth->uniqueID(), VirtualPortManager::candidateUniqueID("Virtual Input 4"));
    m->renameInput(second, "Virtual Input 5");
    // Three inputs remain, named 3, 4 and 5. The search starts at the count plus one, which is 4,
    // finds 4 and 5 taken, and settles on 6.
    EXPECT_EQ(m->createInput()->name(), "Virtual Input 6") << "skips every taken number above the count";

    // Outputs count on their own; an input's name does not block an output's.
    m->createInput("Virtual Output 1");
    auto out = m->createOutput();
    EXPECT_EQ(out->name(), "Virtual Output 1");
    m->renameOutput(out, "Virtual Output 2");
    // One output exists, so the search starts at 2; the renamed port holds that number and the
    // result is 3.
    EXPECT_EQ(m->createOutput()->name(), "Virtual Output 3");
}

TEST_F(VirtualPortManagerTest, APortMadeBeforeTheClientIsStoredInactiveAndLaterCreatedWithItsStoredID) {
    auto m = makeManager(false);
    auto in = m->createInput("Keys");
    auto out = m->createOutput("Out");
    EXPECT_FALSE(in->isActive());
    EXPECT_EQ(in->endpointRef(), 0u);
    EXPECT_EQ(server().destinations().size(), 0u);
    // Inputs come before outputs in the record, and the keys have a fixed order, so the whole text
    // can be compared.
    const std::string expected =
        "[{\"name\":\"Keys\",\"uniqueID\":" + std::to_string(in->uniqueID()) +
        ",\"isOutput\":false},{\"name\":\"Out\",\"uniqueID\":" + std::to_string(out->uniqueID()) +
        ",\"isOutput\":true}]";
    EXPECT_EQ(stored(), expected);

    int activeChanges = 0;
    auto sub = in->observeIsActive([&](const bool&) { ++activeChanges; });
    // Supplying the client and then reactivating must make one endpoint per port. The observer
    // counts one change for the input, so a second activation of the same port would show here.
    m->setClientRef(client);
    m->reactivateAll();
    ASSERT_TRUE(in->isActive() && out->isActive());
    EXPECT_EQ(activeChanges, 1);
    EXPECT_EQ(server().integerProperty(in->endpointRef(), midi::Property::uniqueID).valueOr(0), in->uniqueID());
    EXPECT_EQ(server().integerProperty(out->endpointRef(), midi::Property::uniqueID).valueOr(0), out->uniqueID());
    EXPECT_EQ(stored(), expected) << "activation does not persist";
}

TEST_F(VirtualPortManagerTest, DeactivateAndReactivateKeepPortsAndMakeNewEndpoints) {
    auto m = makeManager();
    auto in = m->createInput("In");
    auto out = m->createOutput("Out");
    const auto inID = in->id();
    // Kept for the comparison below: reactivation makes a new endpoint, so a ref saved by a caller
    // goes stale, while the port object, its id and its unique id carry over.
    const auto oldEndpoint = in->endpointRef();
    m->deactivateAll();
    EXPECT_FALSE(in->isActive() || out->isActive());
    EXPECT_TRUE(server().destinations().empty() && server().sources().empty());
    m->reactivateAll();
    ASSERT_EQ(m->inputs().size(), 1u);
    EXPECT_EQ(m->inputs()[0], in);
    EXPECT_EQ(in->id(), inID);
    EXPECT_EQ(in->name(), "In");
    EXPECT_TRUE(in->isActive() && out->isActive());
    EXPECT_NE(in->endpointRef(), oldEndpoint);
    EXPECT_EQ(server().integerProperty(in->endpointRef(), midi::Property::uniqueID).valueOr(0), in->uniqueID());
}

TEST_F(VirtualPortManagerTest, EndpointCreationFailureIsLoggedAndRetriedOnReactivate) {
    auto m = makeManager();
    // Makes the next endpoint creation fail with this status. The port is still created and
    // listed, only without an endpoint, so a later reactivateAll can try again.
    server().failNextCreate(-10830);
    auto in = m->createInput("In");
    EXPECT_FALSE(in->isActive());
    EXPECT_EQ(in->endpointRef(), 0u);
    auto image = diag.imageCopy();
    const std::size_t r = DiagnosticLog::kHeaderSize;
    // The first record starts right after the log's header: its first byte is the record type,
    // byte 3 the port kind, and bytes 4 and 5 the low half of the status, low byte first. For
    // -10830 that half is 54706, or 0xD5B2, stored as 0xB2 then 0xD5.
    EXPECT_EQ(image[r], 18);
    EXPECT_EQ(image[r + 3], 0) << "port kind 0 for an input";
    const auto low16 = static_cast<std::uint16_t>(-10830);
    EXPECT_EQ(image[r + 4] | (image[r + 5] << 8), low16);
    m->reactivateAll();
    EXPECT_TRUE(in->isActive());
}

TEST_F(VirtualPortManagerTest, ARefusedStoredIDOrNameIsLoggedAndShownWhileTheStoredValuesStay) {
    const midi::UniqueID taken = 5151;
    // A hardware source takes id 5151 first, so the server can't give it to the restored port and
    // the endpoint ends up with another one.
    ASSERT_TRUE(server().addDeviceEndpoint(midi::EndpointKind::source, {"Hw", {}, {}, {}, {}, taken}).ok());
    const std::string record = R"([{"name":"Keys","uniqueID":5151,"isOutput":false}])";
    store(record);
    auto m = makeManager();
    m->restore();
    ASSERT_EQ(m->inputs().size(), 1u);
    auto in = m->inputs()[0];
    // Capturing starts after restore because the port has no endpoint until reactivateAll, which
    // is the step that meets the conflict and logs it.
    LogCapture capture;
    m->reactivateAll();
    ASSERT_TRUE(in->isActive());
    const auto actual = server().integerProperty(in->endpointRef(), midi::Property::uniqueID).valueOr(0);
    EXPECT_NE(actual, taken);
    ASSERT_TRUE(in->mismatch().has_value());
    EXPECT_EQ(in->mismatch()->endpointUniqueID, actual);
    EXPECT_EQ(in->uniqueID(), taken);
    EXPECT_TRUE(capture.contains("\"Keys\"") && capture.contains("5151") && capture.contains(std::to_string(actual)));
    // The record still holds 5151, not the id the endpoint got, so a passing conflict doesn't
    // change the port's saved identity.
    EXPECT_EQ(stored(), record);

    backend->refuseNames = true;
    // The port takes the new name even though the endpoint refuses it; the mismatch holds the
    // refused name so that the difference can be shown.
    m->renameInput(in, "Piano");
    EXPECT_EQ(in->name(), "Piano");
    EXPECT_EQ(in->mismatch()->refusedName, "Piano");
    EXPECT_TRUE(capture.contains("refused the name \"Piano\""));

    m->deactivateAll();
    EXPECT_FALSE(in->mismatch().has_value()) << "no endpoint, nothing to differ from";
}

// Three of the four stored outputs go: two have "virtual input" in their names, in either case and
// not just at the start, and one begins with "MIDI Out". "midi out lower" stays. The input stays
// too, and its unknown "extra" key is gone from the rewritten record.
TEST_F(VirtualPortManagerTest, RestoreDropsLegacyOutputsAndRewritesTheRecordInKeyOrder) {
    auto m = makeManager();
    auto before = m->createInput("Old");  // saved now, then replaced below
    store(R"([{"name":"Virtual Input 3","uniqueID":5,"isOutput":true},)"
          R"({"isOutput":false,"uniqueID":7,"name":"Keys","extra":1},)"
          R"({"name":"midi out lower","uniqueID":9,"isOutput":true},)"
          R"({"name":"My virtual input","uniqueID":11,"isOutput":true},)"
          R"({"name":"MIDI Out 2","uniqueID":13,"isOutput":true}])");
    int inputNotes = 0;
    auto sub = m->observeInputs([&](const std::vector<Input>&) { ++inputNotes; });
    m->restore();
    EXPECT_FALSE(before->isActive()) << "restore deactivates the ports it replaces";
    ASSERT_EQ(m->inputs().size(), 1u);
    EXPECT_EQ(m->inputs()[0]->name(), "Keys");
    EXPECT_EQ(m->inputs()[0]->uniqueID(), 7);
    EXPECT_FALSE(m->inputs()[0]->isActive());
    ASSERT_EQ(m->outputs().size(), 1u);
    EXPECT_EQ(m->outputs()[0]->name(), "midi out lower") << "the prefix test is case-sensitive";
    EXPECT_EQ(stored(), R"([{"name":"Keys","uniqueID":7,"isOutput":false},)"
                        R"({"name":"midi out lower","uniqueID":9,"isOutput":true}])");
    EXPECT_GE(inputNotes, 2);
    EXPECT_EQ(m->findInput(7), m->inputs()[0]);
    // The replaced port can't be found by its id any more, although the test still holds the
    // object.
    EXPECT_EQ(m->findInput(before->uniqueID()), nullptr);
}

// One bad element rejects the whole record. In the first case "A" is valid and "B" lacks isOutput,
// and neither is restored. The two large numbers lie one step outside the signed 32-bit range, so
// an id is refused and not wrapped around.
TEST_F(VirtualPortManagerTest, AnUnreadableRecordRestoresNothingAndStaysAsStored) {
    const std::string records[] = {
        R"([{"name":"A","uniqueID":1,"isOutput":false},{"name":"B","uniqueID":2}])",
        R"([{"name":"A","uniqueID":2147483648,"isOutput":false}])",
        R"([{"name":"A","uniqueID":-2147483649,"isOutput":false}])",
        R"([{"name":3,"uniqueID":1,"isOutput":false}])",
        R"([{"name":"A","uniqueID":1.5,"isOutput":false}])",
        R"([{"name":"A","uniqueID":1,"isOutput":"no"}])",
        R"({"name":"A","uniqueID":1,"isOutput":false})",
        R"([{"name":"A","uniqueID":1,)",
        R"([3])",
    };
    for (const auto& record : records) {
        store(record);
        auto m = makeManager();
        auto kept = m->createInput("Kept");
        // createInput has just saved "Kept" over the record, so the unreadable bytes are put back
        // before restore reads them.
        store(record);
        const auto bytesBefore = standard->data("virtualPorts");
        m->restore();
        ASSERT_EQ(m->inputs().size(), 1u) << record;
        // An unreadable record leaves the current ports in place and active; restore gives them up
        // only once it has something to replace them with.
        EXPECT_EQ(m->inputs()[0], kept) << record;
        EXPECT_TRUE(kept->isActive()) << record;
        EXPECT_EQ(standard->data("virtualPorts"), bytesBefore) << record;
        m->removeInput(kept);
    }
    // Not data at all.
    ASSERT_TRUE(standard->setString("virtualPorts", "[]").ok());
    auto m = makeManager();
    m->restore();
    EXPECT_EQ(standard->string("virtualPorts"), "[]");
}

// Waits on the receive thread's deliveries with a generous timeout.
struct ChainLog {
    struct Call {
        Bytes bytes;
        clock::HostTime time;
        bool last;
        int callback;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> calls;
    // Makes a callback that tags each call with its number, so one log can show how several
    // callbacks interleave. The bytes are copied out of the raw pointer because the test looks at
    // them after the callback has returned.
    VirtualPortManager::ChainCallback recorder(int which) {
        return [this, which](const std::uint8_t* b, std::int64_t n, clock::HostTime t, bool last) {
            std::lock_guard lock(mutex);
            calls.push_back({Bytes(b, b + n), t, last, which});
            cv.notify_all();
        };
    }
    // The count is tested under the lock before waiting, so deliveries that came earlier are not
    // missed. False means that fewer than n calls arrived in ten seconds.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }
};

// Adds a sender with a client and output port of its own, so packets reach the virtual input as
// they would from another program.
class VirtualInputDeliveryTest : public VirtualPortManagerTest {
protected:
    void SetUp() override {
        VirtualPortManagerTest::SetUp();
        auto sender = server().createClient("Sender", nullptr);
        ASSERT_TRUE(sender.ok());
        auto port = server().createOutputPort(*sender, "out");
        ASSERT_TRUE(port.ok());
        out = *port;
    }
    void send(const Input& input, const midi::PacketListBuilder& list) {
        ASSERT_TRUE(server().send(out, input->endpointRef(), list.view()).ok());
    }
    // The main loop has no thread here; it runs only in these short turns. Until a test calls
    // this, monitor batches stay queued, which the backlog test relies on.
    bool pumpUntil(const std::function<bool()>& done) {
        return test_support::eventually([&] {
            if (done()) return true;
            mainLoop->runOnce(0.01);
            return false;
        });
    }
    midi::PortRef out = 0;
};

// Four packets are sent, one of them empty. The empty one is skipped, which leaves 3 packets for 2
// callbacks, or 6 calls, and the last flag goes to the 0xF8 packet. The packet stamped 0 is
// delivered with the clock's current time, 5,000,000, and the others keep their own stamps.
TEST_F(VirtualInputDeliveryTest, ChainCallbacksGetEachNonEmptyPacketWithTheLastFlagAndTheHandlerOneBatch) {
    clock::TestClock testClock(5'000'000);
    auto m = makeManager();
    std::vector<std::vector<MessagePtr>> batches;
    m->setMessageHandler([&](const std::vector<MessagePtr>& b) { batches.push_back(b); });
    auto in = m->createInput("Pads");
    ChainLog log;
    const UUID a = UUID::random(), b = UUID::random();
    in->addChainCallback(a, log.recorder(1));
    in->addChainCallback(b, log.recorder(2));

    midi::PacketListBuilder list;
    list.add(100, Bytes{0x90, 0x3C, 0x7F});
    list.add(0, Bytes{0x80, 0x3C, 0x00});
    list.add(150, Bytes{});
    list.add(300, Bytes{0xF8});
    send(in, list);
    ASSERT_TRUE(log.waitFor(6));
    ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }));

    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.calls.size(), 6u);
    const struct {
        Bytes bytes;
        clock::HostTime time;
        bool last;
    } expected[] = {{{0x90, 0x3C, 0x7F}, 100, false}, {{0x80, 0x3C, 0x00}, 5'000'000, false}, {{0xF8}, 300, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        for (int k = 0; k < 2; ++k) {
            // Both callbacks see a packet before the next packet starts, so packet i fills entries
            // 2i and 2i + 1; packet 1, for example, is in entries 2 and 3.
            const auto& call = log.calls[2 * i + static_cast<std::size_t>(k)];
            EXPECT_EQ(call.callback, k + 1) << "callbacks run in registration order";
            EXPECT_EQ(call.bytes, expected[i].bytes) << i;
            EXPECT_EQ(call.time, expected[i].time) << i;
            EXPECT_EQ(call.last, expected[i].last) << i;
        }
    }
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 3u);
    for (const auto& msg : batches[0])
        EXPECT_EQ(msg->originatingEndpointName(), std::optional<std::string_view>("Pads"));
    EXPECT_EQ(in->pendingMonitorMessages(), 0);
}

TEST_F(VirtualInputDeliveryTest, RemovingACallbackIdDropsEveryPairAndObserversAreToldOutsideTheLock) {
    auto m = makeManager();
    auto in = m->createInput("In");
    const UUID a = UUID::random(), b = UUID::random();
    std::vector<std::size_t> sizes;
    // Reading the list from inside a notification deadlocks if told under the lock.
    auto sub = in->observeChainCallbacks([&](const VirtualPortManager::ChainList& l) {
        EXPECT_EQ(in->chainCallbacks()->size(), l.size());
        sizes.push_back(l.size());
    });
    in->addChainCallback(a, [](const std::uint8_t*, std::int64_t, clock::HostTime, bool) {});
    in->addChainCallback(b, [](const std::uint8_t*, std::int64_t, clock::HostTime, bool) {});
    in->addChainCallback(a, [](const std::uint8_t*, std::int64_t, clock::HostTime, bool) {});
    auto before = in->chainCallbacks();
    in->removeChainCallback(a);
    // Adding the same id twice keeps both entries, giving sizes 1, 2 and 3. The removal takes both
    // out in one step with one notification, so the size goes from 3 to 1 and 2 is not reported.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 3, 1}));
    ASSERT_EQ(in->chainCallbacks()->size(), 1u);
    EXPECT_EQ((*in->chainCallbacks())[0].id, b);
    EXPECT_EQ(before->size(), 3u) << "a snapshot taken earlier never changes";
}

TEST_F(VirtualInputDeliveryTest, AMonitorBacklogDropsNewListsForTheMonitorOnlyWithAWarning) {
    auto m = makeManager();
    std::vector<std::size_t> batches;
    m->setMessageHandler([&](const std::vector<MessagePtr>& b) { batches.push_back(b.size()); });
    auto in = m->createInput("Clock");
    ChainLog log;
    in->addChainCallback(UUID::random(), log.recorder(1));

    // One list of 4 x 65,535 clock bytes leaves 262,140 messages waiting.
    midi::PacketListBuilder big(4 * (midi::kPacketHeaderSize + midi::kMaxPacketDataSize) + 4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(big.add(1, Bytes(midi::kMaxPacketDataSize, 0xF8)));
    midi::PacketListBuilder small;
    small.add(2, Bytes{0xF8});

    LogCapture capture;
    send(in, big);
    ASSERT_TRUE(log.waitFor(4));
    // The main loop hasn't run since the big list was sent, so the monitor's backlog is still full
    // when this one arrives.
    send(in, small);
    ASSERT_TRUE(log.waitFor(5)) << "chain callbacks still run";
    // The drop is decided after the callbacks ran; wait for its warning.
    ASSERT_TRUE(test_support::eventually([&] { return capture.contains("dropping new ones"); }));
    // The count is still 262,140 and not 262,141: a dropped list is not added to it.
    EXPECT_EQ(in->pendingMonitorMessages(), 4 * 65535);

    ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }));
    // Runs whatever else is due, so that the small list, had it been queued after all, would show
    // up as a second batch.
    mainLoop->performDue();
    EXPECT_EQ(batches, (std::vector<std::size_t>{4 * 65535})) << "the small list was dropped for the monitor";
    EXPECT_EQ(in->pendingMonitorMessages(), 0);

    // With the backlog drained the monitor accepts lists again, so the drop is not permanent.
    send(in, small);
    ASSERT_TRUE(pumpUntil([&] { return batches.size() == 2; }));
    EXPECT_EQ(batches[1], 1u);
}

TEST_F(VirtualPortManagerTest, RenamingReplacesTheFirstWatchedMatchPostsAndKeepsTheID) {
    ASSERT_TRUE(suite->setStringList("KSWatchedSources", {"A", "B", "A"}).ok());
    ASSERT_TRUE(suite->setString("KSWatchedDestinations", "A").ok());  // not a list: skipped
    auto m = makeManager();
    auto out = m->createOutput("A");
    std::vector<std::string> renamed;
    m->onOutputRenamed().set([&](const Output& o) { renamed.push_back(o->name()); });
    m->renameOutput(out, "C");
    // Only the first "A" is replaced; the second one stays as it was.
    EXPECT_EQ(suite->stringList("KSWatchedSources"), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(suite->string("KSWatchedDestinations"), "A");
    EXPECT_EQ(settingsPosts, 1);
    EXPECT_EQ(renamed, (std::vector<std::string>{"C"}));
    EXPECT_EQ(server().stringProperty(out->endpointRef(), midi::Property::name).valueOr(""), "C");
    // The id is still the one derived from "A". A rename doesn't derive a new one, so whatever
    // refers to the port by id still finds it.
    EXPECT_EQ(stored(), "[{\"name\":\"C\",\"uniqueID\":" + std::to_string(VirtualPortManager::candidateUniqueID("A")) +
                            ",\"isOutput\":true}]");

    // Neither list holds the old name: still posted. An inactive port gets its
    // new name when its endpoint is next created.
    auto in = m->createInput("Z");
    m->deactivateAll();
    m->renameInput(in, "Y");
    EXPECT_EQ(settingsPosts, 2);
    EXPECT_EQ(suite->stringList("KSWatchedSources"), (std::vector<std::string>{"C", "B", "A"}));
    m->reactivateAll();
    EXPECT_EQ(server().stringProperty(in->endpointRef(), midi::Property::name).valueOr(""), "Y");
    // The parser stamps the port's name on its messages, so it has to follow the rename as well as
    // the endpoint.
    EXPECT_EQ(in->parser()->originatingEndpointName().view(), "Y");
}

TEST_F(VirtualPortManagerTest, RemovingAnOutputCallsBackWhileItIsStillListedWithItsEndpoint) {
    auto m = makeManager();
    auto out = m->createOutput("Out");
    bool listed = false;
    midi::EndpointRef endpoint = 0;
    m->onOutputRemoved().set([&](const Output& o) {
        listed = m->outputs().size() == 1 && m->outputs()[0] == o;
        endpoint = o->endpointRef();
    });
    // Read before the removal, to prove that the callback saw the live endpoint and not an empty
    // ref.
    const auto ref = out->endpointRef();
    m->removeOutput(out);
    EXPECT_TRUE(listed);
    EXPECT_EQ(endpoint, ref);
    EXPECT_TRUE(m->outputs().empty());
    EXPECT_TRUE(server().sources().empty());
    EXPECT_EQ(stored(), "[]");
}

using notify::testing::PrivateBus;

TEST_F(VirtualPortManagerTest, ARenameIsHeardOnTheBusByAnotherConnection) {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    // Two separate connections, so the notification has to cross the bus to be heard.
    notify::DistributedNotificationCenter app(bus.address()), helper(bus.address());
    auto loop = runtime::RunLoop::create();
    std::vector<notify::DistributedNotification> heard;
    helper.addObserver(settingsChangedNotificationName(), loop,
                       [&](const notify::DistributedNotification& n) { heard.push_back(n); });

    VirtualPortManager::Services s;
    s.backend = backend;
    s.standardDefaults = standard;
    s.sharedSuite = [this] { return suite; };
    s.postSettingsChanged = [&] { (void)app.post(settingsChangedNotificationName()); };
    s.mainLoop = mainLoop;
    s.diagnosticLog = &diag;
    auto m = VirtualPortManager::create(std::move(s));
    // The manager has no client ref, so the port is inactive; the rename is announced all the
    // same. Creating the port announces nothing, which is why exactly one notification is
    // expected.
    m->renameInput(m->createInput("A"), "B");

    (void)test_support::eventually([&] {
        if (!heard.empty()) return true;
        loop->runOnce(0.05);
        return false;
    });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0],
              (notify::DistributedNotification{"com.velmorra.quorvane.kestrulSettingsChanged", std::nullopt}));
}

}  // namespace
}  // namespace qv
