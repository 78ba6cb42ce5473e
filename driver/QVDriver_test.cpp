/*
 * Drives the driver inside the test process through its C factory and function table, with
 * FakeHost standing in for the server and noting what is asked of it. The host pointer, the packet
 * queue and the relay's port name are shared by the whole process, so a test that makes a driver
 * must release it down to 0 or the next one cannot start its own. Clients take part only in the
 * last test, which therefore runs a loop on a thread of its own.
 */
#include "driver/QVDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

#include "driver/QVHostServices.h"
#include "driver/QVPacketQueue.h"
#include "driver/RelayTestClient.h"

namespace qv {
namespace {

using test::Bytes;

// Records what the driver asks of its host.
struct FakeHost {
    // Guards monitoring, which is written from the loop's thread and read by the test.
    std::mutex m;
    int instances = 0;
    std::vector<bool> monitoring;
    // Entries left unset stay null, and QVHostServices takes a null entry as a service not
    // offered; attaching a run loop thus fails here, and the driver carries on.
    QVMIDIDriverHost table{};

    // The lambdas capture nothing, so they convert to plain function pointers and find this object
    // through context. The version must match, or attach would store null instead of the table.
    FakeHost() {
        table.version = kQVMIDIDriverHostVersion;
        table.context = this;
        table.enableMonitoring = [](void* c, MIDIDriverRef, bool on) -> OSStatus {
            auto* h = static_cast<FakeHost*>(c);
            std::lock_guard lock(h->m);
            h->monitoring.push_back(on);
            return 0;
        };
        table.addInstanceForFactory = [](void* c, QVUUIDBytes id) {
            if (id == kQVDriverFactoryID) ++static_cast<FakeHost*>(c)->instances;
        };
        table.removeInstanceForFactory = [](void* c, QVUUIDBytes id) {
            if (id == kQVDriverFactoryID) --static_cast<FakeHost*>(c)->instances;
        };
        QVHostServices::attach(&table);
    }
    // The table lives inside this object, so the global pointer must not outlast it.
    ~FakeHost() { QVHostServices::attach(nullptr); }
};

class QVDriverTest : public ::testing::Test {
protected:
    test::TempRuntimeDir dir;
    FakeHost host;

    // The driver takes the run loop of the calling thread. The caller owns the one reference
    // returned, or gets null if construction failed.
    MIDIDriverRef newDriver() {
        const QVUUIDBytes type = kMIDIDriverTypeID;
        return static_cast<MIDIDriverRef>(QVNewDriver(nullptr, &type));
    }
};

TEST_F(QVDriverTest, FactoryServesOnlyTheDriverType) {
    // The factory's own ID is refused too: the argument names the type wanted, not the factory.
    for (const QVUUIDBytes& other : {kMIDIDriverInterface2ID, IUnknownUUID, kQVDriverFactoryID}) {
        EXPECT_EQ(QVNewDriver(nullptr, &other), nullptr);
    }
    EXPECT_EQ(QVNewDriver(nullptr, nullptr), nullptr);
    // A refused request must leave no trace, neither a counted instance nor a running queue.
    EXPECT_EQ(host.instances, 0);
    EXPECT_FALSE(QVPacketQueue::shared().isStarted());

    MIDIDriverRef driver = newDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(host.instances, 1);
    // The relay's port is taken: a second driver in the process fails cleanly.
    EXPECT_EQ(newDriver(), nullptr);
    // The failed driver was counted and uncounted again: 1, 2, then back to 1.
    EXPECT_EQ(host.instances, 1);
    EXPECT_EQ((*driver)->Release(driver), 0u);
    EXPECT_EQ(host.instances, 0);
    EXPECT_FALSE(QVPacketQueue::shared().isStarted());
}

TEST_F(QVDriverTest, GrantsTheTwoInterfacesAndCountsReferences) {
    MIDIDriverRef driver = newDriver();
    ASSERT_NE(driver, nullptr);
    // The table is static, so this pointer stays good after the last Release.
    const MIDIDriverInterface* table = *driver;
    EXPECT_EQ(table->_reserved, nullptr);
    EXPECT_EQ(table->AddRef(driver), 2u);
    EXPECT_EQ(table->Release(driver), 1u);

    void* viaDriver = nullptr;
    void* viaUnknown = nullptr;
    EXPECT_EQ(table->QueryInterface(driver, kMIDIDriverInterface2ID, &viaDriver), QV_S_OK);
    EXPECT_EQ(table->QueryInterface(driver, IUnknownUUID, &viaUnknown), QV_S_OK);
    EXPECT_EQ(viaDriver, driver);
    EXPECT_EQ(viaUnknown, driver);
    // One reference from the factory and one for each granted query.
    EXPECT_EQ(QVDriverBase::fromRef(driver)->refCount(), 3u);

    // Differs from an accepted ID by a single bit in the last byte, so a comparison that stopped
    // short of 16 bytes would show.
    QVUUIDBytes later = kMIDIDriverInterface2ID;
    later.bytes[15] ^= 1;
    // Starts non-null so that the check below proves a refusal clears it.
    void* refused = driver;
    EXPECT_EQ(table->QueryInterface(driver, later, &refused), static_cast<HRESULT>(0x80000004));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(QVDriverBase::fromRef(driver)->refCount(), 3u);

    EXPECT_EQ(table->FindDevices(driver, nullptr), 0);
    EXPECT_EQ(table->Start(driver, nullptr), 0);
    EXPECT_EQ(table->Send(driver, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(table->Stop(driver), 0);
    EXPECT_EQ(table->Release(driver), 2u);
    EXPECT_EQ(table->Release(driver), 1u);
    EXPECT_EQ(host.instances, 1);
    EXPECT_EQ(table->Release(driver), 0u);
    EXPECT_EQ(host.instances, 0);
}

TEST_F(QVDriverTest, RecordsHoldTheEndpointThenTheListByteForByte) {
    struct Case {
        Bytes list;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, 4},
        // Two packets of 3 and 1 bytes, the second unaligned.
        {{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x90, 60, 100, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xF8}, 28},
    };
    // In the second case the packets start at 4 and 17, so the sizes add up as 4 + 13 + 11 = 28
    // and the record is 32 bytes.
    for (const auto& c : cases) {
        auto* list = reinterpret_cast<const MIDIPacketList*>(c.list.data());
        EXPECT_EQ(QVDriver::packetListSize(list), c.size);
        const Bytes record = QVDriver::makePacketRecord(list, 0x01020304);
        ASSERT_EQ(record.size(), c.size + 4);
        std::uint32_t ref;
        std::memcpy(&ref, record.data(), 4);
        EXPECT_EQ(ref, 0x01020304u);
        EXPECT_EQ(Bytes(record.begin() + 4, record.end()), c.list);
    }
}

TEST_F(QVDriverTest, MonitorQueuesEveryListAndAlwaysSucceeds) {
    const Bytes list = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xFE};
    auto* pktlist = reinterpret_cast<const MIDIPacketList*>(list.data());
    MIDIDriverRef driver = newDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ((*driver)->Monitor(driver, 5, pktlist), 0);
    // A null list succeeds but queues nothing, so the count below is 1, not 2.
    EXPECT_EQ((*driver)->Monitor(driver, 5, nullptr), 0);
    EXPECT_EQ(QVPacketQueue::shared().pendingCount(), 1u);
    (*driver)->Release(driver);
    // Releasing the driver stops the queue, and the record still waiting goes with it.
    EXPECT_EQ(QVPacketQueue::shared().pendingCount(), 0u);
}

TEST_F(QVDriverTest, MonitoringFollowsClientsAndGoesOffWithTheDriver) {
    test::LoopThread loop;
    MIDIDriverRef driver = nullptr;
    // Made on the loop's thread, because the constructor picks the current run loop to serve the
    // relay.
    loop.sync([&] { driver = newDriver(); });
    ASSERT_NE(driver, nullptr);
    auto* object = static_cast<QVDriver*>(QVDriverBase::fromRef(driver));
    {
        test::RelayTestClient client;
        ASSERT_TRUE(client.registerAs(client.getClientID()));
        EXPECT_TRUE(object->monitoringEnabled());
        client.close();
        // A registration has taken effect by the time registerAs returns, but a close is noticed
        // later, so this one is polled.
        ASSERT_TRUE(test::eventually([&] { return !object->monitoringEnabled(); }));
        test::RelayTestClient again;
        ASSERT_TRUE(again.registerAs(again.getClientID()));
        // The relay is still the same one, and it does not hand out the closed client's 1 again.
        EXPECT_EQ(again.clientID, 2);
        // Released while a client is registered, so the final false comes from the driver shutting
        // down.
        loop.sync([&] { (*driver)->Release(driver); });
    }
    std::lock_guard lock(host.m);
    EXPECT_EQ(host.monitoring, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace qv
