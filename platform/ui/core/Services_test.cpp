// The Qt-free service helpers and their scripted fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ui/core/Alerts.h"
#include "platform/ui/core/DesktopServices.h"
#include "platform/ui/core/FilePanels.h"
#include "platform/ui/core/Pasteboard.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/RecordingDesktopServices.h"
#include "platform/ui/core/testing/ScriptedAlerts.h"
#include "platform/ui/core/testing/ScriptedFilePanels.h"

namespace qv::ui {
namespace {

// Escape maps to a button by title: the position of "Cancel" wins wherever it stands, and without
// one the last button is taken.
TEST(Alerts, EscapeAnswersCancelOrElseTheLastButton) {
    const auto withButtons = [](std::vector<std::string> buttons) {
        Alert alert;
        alert.buttons = std::move(buttons);
        return alert;
    };
    EXPECT_EQ(dismissalIndex(withButtons({"Save", "Don't Save", "Cancel"})), 2u);
    // Cancel is first here, which shows that its title decides and not its place.
    EXPECT_EQ(dismissalIndex(withButtons({"Cancel", "Close"})), 0u);
    EXPECT_EQ(dismissalIndex(withButtons({"OK"})), 0u);
    // An alert with no buttons still gets index 0, not a wrapped-around "last" index.
    EXPECT_EQ(dismissalIndex({}), 0u);

    testing::ScriptedAlerts alerts;
    // Answers are used up in the order they were scripted: the title gives index 1, then escape
    // gives 2 through the Cancel button.
    alerts.answer("Don't Save");
    alerts.answerEscape();
    Alert quit = withButtons({"Save", "Don't Save", "Cancel"});
    quit.message = "Save changes before quitting?";
    EXPECT_EQ(alerts.run(quit), 1u);
    EXPECT_EQ(alerts.run(quit), 2u);
    EXPECT_EQ(alerts.run(quit), 0u);  // no script: the default button
    ASSERT_EQ(alerts.shown().size(), 3u);
    EXPECT_EQ(alerts.shown()[0], quit);
}

// The first extension in the list is the one added; the others are accepted when already typed.
TEST(FilePanels, SaveAddsTheFirstAllowedExtensionUnlessOneIsThere) {
    const std::vector<std::string> patch{"qvpatch", "json"};
    struct Case {
        std::string typed, expected;
    };
    // Extensions match without regard to case and the typed spelling is kept. A foreign one such
    // as ".txt" is treated as part of the name. A name that is nothing but ".qvpatch" has no
    // extension, since its leading dot starts the name, and a dot in a folder's name does not
    // count either.
    for (const auto& c : std::vector<Case>{{"/tmp/Studio 1", "/tmp/Studio 1.qvpatch"},
                                           {"/tmp/a.qvpatch", "/tmp/a.qvpatch"},
                                           {"/tmp/a.QVPATCH", "/tmp/a.QVPATCH"},
                                           {"/tmp/a.json", "/tmp/a.json"},
                                           {"/tmp/a.txt", "/tmp/a.txt.qvpatch"},
                                           {"/tmp/.qvpatch", "/tmp/.qvpatch.qvpatch"},
                                           {"/tmp.qvpatch/a", "/tmp.qvpatch/a.qvpatch"}}) {
        EXPECT_EQ(withAllowedExtension(c.typed, patch), c.expected) << c.typed;
    }
    // With no allowed extensions there is nothing to add, so the path comes back as typed.
    EXPECT_EQ(withAllowedExtension("/tmp/a", {}), "/tmp/a");
    // A MIDI save keeps any of the type's extensions and adds ".mid" otherwise.
    EXPECT_EQ(withAllowedExtension("/tmp/Looper", midiFileExtensions()), "/tmp/Looper.mid");
    EXPECT_EQ(withAllowedExtension("/tmp/take.MIDI", midiFileExtensions()), "/tmp/take.MIDI");

    testing::ScriptedFilePanels panels;
    panels.answerSave("/tmp/Studio 1");
    SavePanelOptions options;
    options.nameFieldValue = "Studio 1";
    options.allowedExtensions = patch;
    // The scripted panel puts the answer through the same extension rule, so callers see the path
    // a save would really use.
    EXPECT_EQ(panels.runSave(options), "/tmp/Studio 1.qvpatch");
    EXPECT_EQ(panels.runSave({}), std::nullopt);  // nothing scripted: cancelled
    EXPECT_TRUE(panels.runOpen({}).empty());
    EXPECT_EQ(panels.savePanels().front().nameFieldValue, "Studio 1");
}

TEST(FilePanels, APanelStartsInTheAskedFolderThenTheLastThenDocumentsNeverTheWorkingDirectory) {
    // The process id in the name keeps test runs at the same time out of each other's folders.
    const auto root = std::filesystem::temp_directory_path() / ("qv-panels-" + std::to_string(::getpid()));
    // "gone" is left out on purpose: it stands for a remembered folder that has since been
    // deleted.
    for (const char* sub : {"song", "last", "Documents", "home"}) std::filesystem::create_directories(root / sub);
    const std::string song = (root / "song").string(), last = (root / "last").string(),
                      documents = (root / "Documents").string(), home = (root / "home").string(),
                      gone = (root / "gone").string();
    struct Case {
        std::string asked, last, documents, expected;
    };
    // Candidates are tried in the order asked, last, documents, and one that is empty or does not
    // exist is passed over; home is the final fallback. In the fifth row both asked and last are
    // gone, so documents is chosen.
    for (const auto& c : std::vector<Case>{{song, last, documents, song},
                                           {"", last, documents, last},
                                           {gone, last, documents, last},
                                           {"", "", documents, documents},
                                           {gone, gone, documents, documents},
                                           {"", "", gone, home},
                                           {"", "", "", home}}) {
        EXPECT_EQ(panelStartDirectory(c.asked, c.last, c.documents, home), c.expected)
            << c.asked << " | " << c.last << " | " << c.documents;
    }
    // The folder is the parent of the path; the file itself does not exist here and need not.
    EXPECT_EQ(folderOf(song + "/rig.quorvane"), song);
    EXPECT_EQ(folderOf(""), "");
    // Reached even after a failed check above, because EXPECT goes on where ASSERT would return
    // and leave the folders behind.
    std::filesystem::remove_all(root);
}

TEST(DesktopServices, OpensOnlyWebAndMailAddresses) {
    // The scheme is compared without regard to case, and mailto needs no slashes.
    for (const char* url : {"https://example.org/x", "HTTP://example.org", "mailto:someone@example.org"}) {
        EXPECT_TRUE(isOpenableUrl(url)) << url;
    }
    // Beside other schemes, the list holds web addresses that are incomplete: "https:" has nothing
    // after the scheme and "http:/x" has a single slash.
    for (const char* url : {"", "https:", "http:/x", "file:///etc/passwd", "javascript:alert(1)", "ssh://host",
                            "example.org", "smb://host/share"}) {
        EXPECT_FALSE(isOpenableUrl(url)) << url;
    }
    testing::RecordingDesktopServices desktop;
    // The recording fake applies the same rule, so a refused address returns false and is missing
    // from openedUrls() below.
    EXPECT_FALSE(desktop.openUrl("file:///bin/sh"));
    EXPECT_TRUE(desktop.openUrl("https://example.org"));
    // A relative path is refused, as it would depend on the working directory.
    EXPECT_FALSE(desktop.openFile("relative/path"));
    // The leading colons are needed: inside qv::ui a plain testing:: finds the namespace of the
    // fakes, not GoogleTest's.
    EXPECT_THAT(desktop.openedUrls(), ::testing::ElementsAre("https://example.org"));
}

TEST(Pasteboard, KeepsTypedRepresentationsUntilCleared) {
    testing::MemoryPasteboard board;
    board.writeString("Time  Source");
    // Adds a second type beside the text without clearing, so both can be read back.
    board.setString("MidiIn", kPaletteToolType);
    EXPECT_EQ(board.string(), "Time  Source");
    EXPECT_EQ(board.string(kPaletteToolType), "MidiIn");
    EXPECT_THAT(board.types(),
                ::testing::UnorderedElementsAre(std::string(kPlainTextType), std::string(kPaletteToolType)));
    // Even an empty write clears first, which is what removes the palette type.
    board.writeString("");
    EXPECT_EQ(board.string(), "");  // an empty string is still a string
    EXPECT_EQ(board.string(kPaletteToolType), std::nullopt);
    // One clear for each writeString; setString does not clear.
    EXPECT_EQ(board.clearCount(), 2);
}

}  // namespace
}  // namespace qv::ui
