/*
 * Checks how driver bundles are found and rejected, using real folders on disk and an in-process
 * server. Each test gets its own temporary root, fills the drivers folder under it with broken
 * bundles and starts a host over that root. The host's error list and driver list then show what
 * it made of them. No test here loads a working module.
 */
#include "platform/midi/DriverHost.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/midi/MidiServer.h"

namespace qv::midi {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so neither the folder tree nor the server carries
// anything over from one test to the next.
class DriverHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qv-driverhost-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        drivers = DriverHost::driversFolder(root);
        fs::create_directories(drivers);
    }
    void TearDown() override { fs::remove_all(root); }

    // Returns the bundle's folder so that a test can put a module, a link or a folder beside the
    // manifest.
    fs::path bundle(const std::string& name, const std::string& manifest) {
        const fs::path b = fs::path(drivers) / name;
        fs::create_directories(b);
        std::ofstream(b / "manifest.json") << manifest;
        return b;
    }

    std::string root;
    std::string drivers;
    std::shared_ptr<MidiServer> server = MidiServer::create();
};

TEST_F(DriverHostTest, FindsDriversFoldersUnderEachRoot) {
    ::setenv("XDG_DATA_HOME", "/home/someone/.data", 1);
    const auto roots = DriverHost::defaultRoots();
    EXPECT_EQ(roots, (std::vector<std::string>{"/home/someone/.data/quorvane", "/usr/local/lib/quorvane",
                                               "/usr/lib/quorvane"}));
    EXPECT_EQ(DriverHost::driversFolder("/usr/lib/quorvane"), "/usr/lib/quorvane/MIDI Drivers");
}

TEST_F(DriverHostTest, SkipsBundlesThatCannotBeTrustedOrLoaded) {
    const std::string ok = R"({"identifier": "x", "version": "1", "module": "M.so"})";
    bundle("NoManifest.plugin", "");
    // bundle() writes a manifest file even for empty text, so a bundle without one has to be made
    // by deleting it.
    fs::remove(fs::path(drivers) / "NoManifest.plugin" / "manifest.json");
    bundle("BadJson.plugin", "{not json");
    bundle("NoKeys.plugin", R"({"identifier": "x"})");
    bundle("Escapes.plugin", R"({"identifier": "x", "version": "1", "module": "../Other.plugin/M.so"})");
    bundle("Dots.plugin", R"({"identifier": "x", "version": "1", "module": ".."})");
    // A link to a module elsewhere, and a folder in place of a file.
    const auto linked = bundle("Linked.plugin", ok);
    std::ofstream(fs::path(root) / "elsewhere.so") << "x";
    fs::create_symlink(fs::path(root) / "elsewhere.so", linked / "M.so");
    fs::create_directories(bundle("Folder.plugin", ok) / "M.so");
    // A file that is no module.
    std::ofstream(bundle("Junk.plugin", ok) / "M.so") << "not an ELF file";
    // Not a bundle at all: ignored without an error.
    std::ofstream(fs::path(drivers) / "readme.txt") << "x";
    // The alias points at a bundle that is itself refused, and it counts as one more error of its
    // own.
    fs::create_symlink(linked, fs::path(drivers) / "Alias.plugin");

    auto host = DriverHost::start(server, {root, root + "/missing"});
    ASSERT_TRUE(host.ok());
    EXPECT_TRUE((*host)->drivers().empty());
    // Eight bundle folders (NoManifest, BadJson, NoKeys, Escapes, Dots, Linked, Folder, Junk) and
    // the Alias link make nine. The readme and the missing second root add nothing.
    EXPECT_EQ((*host)->loadErrors().size(), 9u);
    EXPECT_FALSE((*host)->monitoringEnabled());
    EXPECT_EQ((*host)->factoryInstanceCount(), 0);
    // Sending works as before when no driver is loaded.
    auto client = server->createClient("c", nullptr);
    auto out = server->createOutputPort(*client, "out");
    MidiServer::DeviceEndpoint info;
    info.name = "Synth A";
    auto dest = server->addDeviceEndpoint(EndpointKind::destination, info);
    EXPECT_TRUE(server->send(*out, *dest, PacketListView()).ok());
}

TEST_F(DriverHostTest, RefusesToStartWithoutAServer) { EXPECT_FALSE(DriverHost::start(nullptr, {root}).ok()); }

}  // namespace
}  // namespace qv::midi
