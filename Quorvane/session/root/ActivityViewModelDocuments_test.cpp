// The document commands and the init template, answered through scripted
// alerts and file panels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

// Each test begins with a session that holds unsaved changes and a studio named "Bass Rig", so New
// and Open have something to ask about. Answers for alerts and panels are queued before the
// command that consumes them, and the dialogs shown are read back afterwards.
class RootDocuments : public testing::RootSessionFixture {
protected:
    void SetUp() override {
        makeSetUp();
        studio = model->tabs()[0]->modular();
        studio->setName("Bass Rig");
        // Without this mark New would go ahead without a question, so a test that wants a clean
        // session has to take it back.
        model->markDirty();
    }
    // Titles come in tab order, so comparing the list checks the order of the tabs as well as
    // their names.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& t : model->tabs()) out.push_back(t->title());
        return out;
    }
    // Where the init template is stored; tests put broken text or a folder here to make reading or
    // writing it fail.
    std::string initFile() const { return dataHome + "/Quorvane/init.quorvane"; }
    void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // The state New leaves behind when there is no usable init template. The activity tab comes
    // first here, unlike in the fixture's own session, where tab 0 holds the studio.
    void expectDefaultNewSession() {
        EXPECT_EQ(titles(), (std::vector<std::string>{"Activity", "Studio 1"}));
        EXPECT_EQ(model->selectedTab(), model->tabs()[0]);
        EXPECT_FALSE(model->isDirty());
        EXPECT_FALSE(model->currentFileURL());
    }

    // Held by the test so that the studio outlives its tab: it can still be compared by identity,
    // or asked for its engine thread, after New has replaced the session.
    std::shared_ptr<Modular> studio;
};

TEST_F(RootDocuments, NewWhileCleanAsksNothingAndGivesTheDefaultTabs) {
    model->setIsDirty(false);
    model->newDocument();
    EXPECT_TRUE(alerts->shown().empty());
    expectDefaultNewSession();
    // A count of one shows that the old studio left the engine's list and was not merely joined by
    // the new one.
    EXPECT_EQ(model->modularEngine().modulars().size(), 1u);
    EXPECT_FALSE(studio->engineThread());  // the old studio was torn down
}

TEST_F(RootDocuments, TheUnsavedChangesQuestionsOfNewAndOpen) {
    alerts->answer("Cancel");
    model->newDocument();
    const auto path = dir + "/other.quorvane";
    // A readable file is in place, so a session that stays unchanged is down to the refused
    // question and not to a failed read. It is written directly, which leaves the model's dirty
    // flag and current file alone.
    ASSERT_TRUE(ModularDocument::write(model->makeSessionDocument(), path));
    panels->answerOpen({path});
    alerts->answerEscape();
    model->openDocument();
    // Stops the test here if an alert is missing, because the next lines index both.
    ASSERT_EQ(alerts->shown().size(), 2u);
    const std::vector<std::string> buttons{"Save", "Don't Save", "Cancel"};
    EXPECT_EQ(alerts->shown()[0].message, "Save changes before creating a new document?");
    EXPECT_EQ(alerts->shown()[1].message, "Save changes before opening another document?");
    for (const auto& alert : alerts->shown()) {
        EXPECT_EQ(alert.informativeText, "Your current session has unsaved changes.");
        EXPECT_EQ(alert.buttons, buttons);
    }
    // Cancel and Esc both leave the session as it was.
    EXPECT_EQ(model->tabs()[0]->modular(), studio);
    EXPECT_TRUE(model->isDirty());
    // The panel was shown although the question was then refused: Open lets the user pick a file
    // first and asks about unsaved changes afterwards.
    EXPECT_EQ(panels->openPanels().size(), 1u);
    EXPECT_FALSE(panels->openPanels()[0].allowsMultipleSelection);
    EXPECT_FALSE(panels->openPanels()[0].canChooseDirectories);
}

// The session has no file yet, so answering Save leads to the save panel, and cancelling that
// panel must cancel New as well.
TEST_F(RootDocuments, NewThenSaveWithTheSavePanelCancelledChangesNothing) {
    alerts->answer("Save");
    panels->answerSave(std::nullopt);
    model->newDocument();
    ASSERT_EQ(panels->savePanels().size(), 1u);
    EXPECT_EQ(panels->savePanels()[0].nameFieldValue, "Bass Rig.quorvane");
    EXPECT_EQ(model->tabs()[0]->modular(), studio);
    EXPECT_TRUE(model->isDirty());
    EXPECT_FALSE(model->currentFileURL());
}

TEST_F(RootDocuments, NewThenSaveWritesTheFileThenStartsOver) {
    const auto path = dir + "/rig.quorvane";
    alerts->answer("Save");
    panels->answerSave(path);
    model->newDocument();
    const auto saved = ModularDocument::read(path);
    ASSERT_TRUE(saved);
    // The old studio's name in the file proves that the save ran before the session was replaced.
    EXPECT_EQ(saved->modulars.at(0).name, "Bass Rig");
    expectDefaultNewSession();
    // The new session has no current file, yet the remembered path still points at the last save.
    EXPECT_EQ(defaults->string("lastSavedFileURL"), path);
    EXPECT_EQ(eventsNamed("modular_saved").size(), 1u);
}

TEST_F(RootDocuments, SaveAsSuggestsTheCurrentStudioOrModular) {
    panels->answerSave(std::nullopt);
    // Starts as true, so that false below can come from nothing but the completion being called.
    bool result = true;
    model->saveDocumentAs([&](bool saved) { result = saved; });
    EXPECT_FALSE(result);
    model->selectTab(model->tabs()[1]);  // an activity tab: no current studio
    model->saveDocumentAs();
    ASSERT_EQ(panels->savePanels().size(), 2u);
    EXPECT_EQ(panels->savePanels()[0].nameFieldValue, "Bass Rig.quorvane");
    // With no current studio to take a name from, the suggestion falls back to a fixed one.
    EXPECT_EQ(panels->savePanels()[1].nameFieldValue, "modular.quorvane");
    EXPECT_TRUE(panels->savePanels()[0].canCreateDirectories);
    // A name typed without the extension gets it.
    EXPECT_EQ(panels->savePanels()[0].allowedExtensions, std::vector<std::string>{"quorvane"});
    EXPECT_EQ(panels->savePanels()[0].filterName, "Quorvane Document");
}

// Every document written is one the program opens: a name typed without the
// extension gets it. Open lists documents first and takes any file.
TEST_F(RootDocuments, ANameTypedWithoutTheExtensionIsSavedWithIt) {
    // "road1" becomes "road1.quorvane" and "road2.txt" becomes "road2.txt.quorvane", since a
    // foreign extension is kept and added to, not replaced. "road3.quorvane" stays as typed.
    for (const std::string typed : {"road1", "road2.txt", "road3.quorvane"}) {
        panels->answerSave(dir + "/" + typed);
        model->saveDocumentAs();
        const std::string written = typed.ends_with(".quorvane") ? typed : typed + ".quorvane";
        // The current file must be the completed name, or the next Save would write to a different
        // path from the first.
        EXPECT_EQ(model->currentFileURL(), dir + "/" + written) << typed;
        EXPECT_TRUE(ModularDocument::read(dir + "/" + written)) << typed;
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + typed + ".quorvane.quorvane"));
    }
    panels->answerOpen({});
    model->openDocument();
    ASSERT_EQ(panels->openPanels().size(), 1u);
    // Unlike the save panel, which requires the extension, this one merely offers it.
    EXPECT_TRUE(panels->openPanels()[0].allowedExtensions.empty());
    EXPECT_EQ(panels->openPanels()[0].offeredExtensions, std::vector<std::string>{"quorvane"});
    EXPECT_EQ(panels->openPanels()[0].filterName, "Quorvane Document");
}

TEST_F(RootDocuments, ThePanelsStartInTheFolderOfTheCurrentDocument) {
    // Before any save the panel chooses (last folder, then Documents).
    panels->answerSave(std::nullopt);
    model->saveDocumentAs();
    ASSERT_EQ(panels->savePanels().size(), 1u);
    EXPECT_EQ(panels->savePanels()[0].directory, "");
    std::filesystem::create_directories(dir + "/songs");
    const auto path = dir + "/songs/rig.quorvane";
    // Saving to a given path needs no panel but still sets the current file, and the panels take
    // their folder from that.
    ASSERT_TRUE(model->saveDocument(path));
    panels->answerSave(std::nullopt);
    model->saveDocumentAs();
    panels->answerOpen({});
    model->openDocument();
    panels->answerSave(std::nullopt);
    // Exporting a patch also goes through a save panel, which makes it the third entry in
    // savePanels() and holds it to the same folder rule.
    model->exportPatch(*model->tabs()[0]);
    ASSERT_EQ(panels->savePanels().size(), 3u);
    ASSERT_EQ(panels->openPanels().size(), 1u);
    const auto folder = std::filesystem::path(path).parent_path().string();
    EXPECT_EQ(panels->savePanels()[1].directory, folder);
    EXPECT_EQ(panels->savePanels()[2].directory, folder);
    EXPECT_EQ(panels->openPanels()[0].directory, folder);
}

TEST_F(RootDocuments, ASaveCleansEveryFlagAndTheSaveCommandReusesTheFile) {
    const auto path = dir + "/rig.quorvane";
    // The tab keeps a dirty flag of its own beside the model's, and one save has to clear both.
    model->tabs()[0]->setIsDirty(true);
    panels->answerSave(path);
    // There is no current file yet, so the plain Save command falls back to the panel.
    model->saveCurrentDocument();
    EXPECT_EQ(model->currentFileURL(), path);
    EXPECT_EQ(defaults->string("lastSavedFileURL"), path);
    EXPECT_FALSE(model->isDirty());
    EXPECT_FALSE(model->tabs()[0]->isDirty());

    // With the first file gone, its existence further down can come only from the second save.
    std::filesystem::remove(path);
    model->markDirty();
    model->saveCurrentDocument();  // no second panel
    EXPECT_EQ(panels->savePanels().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(eventsNamed("modular_saved").size(), 2u);
    EXPECT_TRUE(alerts->shown().empty());
}

// What File > Open and a document given to the program load: a file that does not read
// leaves the session as it was and says why, in the launch notice's words.
TEST_F(RootDocuments, ADocumentThatDoesNotOpenIsSaidAndChangesNothing) {
    std::vector<std::string> notices;
    model->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    // A copy of the list of tab pointers: comparing it later checks that the very same tab objects
    // are still there in the same order, not just equal ones.
    const auto before = model->tabs();
    // Valid JSON of the wrong shape, so this fails after parsing, while the next path fails
    // because there is no file to open.
    writeText(dir + "/array.quorvane", "[1, 2]");
    EXPECT_FALSE(model->loadDocument(dir + "/array.quorvane"));
    EXPECT_FALSE(model->loadDocument(dir + "/gone.quorvane"));
    EXPECT_EQ(model->tabs(), before);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], ActivityViewModel::unreadableDocumentNotice("The document " + dir + "/array.quorvane",
                                                                      "opened", "the document is not a JSON object"));
    // rfind with position 0 tests for a prefix. What follows "cannot open" is not pinned down.
    EXPECT_EQ(notices[1].rfind("The document " + dir + "/gone.quorvane could not be opened: cannot open", 0), 0u)
        << notices[1];
}

TEST_F(RootDocuments, AFailedSaveSaysWhyOnceAndKeepsTheSessionUnsaved) {
    // A plain file stands where the path needs a folder, so nothing can be written beneath it.
    writeText(dir + "/plain", "a file, not a folder");
    const auto path = dir + "/plain/rig.quorvane";
    EXPECT_FALSE(model->saveDocument(path));
    EXPECT_TRUE(model->isDirty());
    EXPECT_FALSE(model->currentFileURL());
    EXPECT_FALSE(defaults->string("lastSavedFileURL"));
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, ActivityViewModel::kSaveFailedMessage);
    // The reason has to be there, but its wording is left open.
    EXPECT_FALSE(alerts->shown()[0].informativeText.empty());
    EXPECT_TRUE(eventsNamed("modular_saved").empty());

    // New, Save, failed: the session stays.
    alerts->answer("Save");
    panels->answerSave(path);
    model->newDocument();
    EXPECT_EQ(model->tabs()[0]->modular(), studio);
    // The count of three is the failure alert of the direct save above, then the question, then
    // the failure alert of this save.
    EXPECT_EQ(alerts->shown().size(), 3u);  // the question, then one failure alert
}

TEST_F(RootDocuments, OpenReplacesTheSessionOnlyWithADocument) {
    const auto path = dir + "/rig.quorvane";
    ASSERT_TRUE(model->saveDocument(path));
    const auto savedID = studio->id();
    // A third tab makes the live session differ from the two-tab file, so the tab counts below
    // tell which of the two is loaded.
    model->createTab(true, false);  // dirty again

    const auto junk = dir + "/notes.txt";
    writeText(junk, "{\"not\": \"a document\"}");
    // Three ways to fail: a JSON object that is not a document, a path with no file, and a folder.
    for (const auto& bad : {junk, dir + "/missing.quorvane", dir}) {
        SCOPED_TRACE(bad);
        panels->answerOpen({bad});
        // The unsaved changes are given up here, so they cannot be the reason the session
        // survives; the failed read is.
        alerts->answer("Don't Save");
        model->openDocument();
        EXPECT_EQ(model->tabs().size(), 3u);
        EXPECT_TRUE(model->isDirty());
        EXPECT_EQ(model->currentFileURL(), path);
    }

    (void)defaults->remove("lastSavedFileURL");
    // The remembered path was just removed, so finding it again below shows that opening a
    // document records it, just as saving does.
    panels->answerOpen({path});
    alerts->answer("Don't Save");
    model->openDocument();
    EXPECT_EQ(model->tabs().size(), 2u);
    // The id matches the one noted at the save, so ids survive the trip through the file.
    EXPECT_EQ(model->tabs()[0]->modular()->id(), savedID);
    EXPECT_FALSE(model->isDirty());
    EXPECT_EQ(model->currentFileURL(), path);
    EXPECT_EQ(defaults->string("lastSavedFileURL"), path);
}

TEST_F(RootDocuments, ConfirmingCallsTheCompletionOnceWithTheAnswer) {
    struct Case {
        const char* answer;
        bool withFile;
        bool expected;
    };
    // Save is paired with a current file so that it can write without a save panel; the other two
    // answers need no file.
    for (const auto& c : {Case{"Don't Save", false, true}, Case{"Cancel", false, false}, Case{"Save", true, true}}) {
        SCOPED_TRACE(c.answer);
        // Needed in each round, since a clean session is confirmed without a question.
        model->markDirty();
        if (c.withFile) model->setCurrentFileURL(dir + "/rig.quorvane");
        alerts->answer(c.answer);
        // Collecting the answers in a list catches a completion that runs twice or not at all,
        // which a single bool would hide.
        std::vector<bool> results;
        model->confirmUnsavedChanges([&](bool go) { results.push_back(go); });
        EXPECT_EQ(results, std::vector<bool>{c.expected});
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/rig.quorvane"));
    std::vector<bool> results;
    model->confirmUnsavedChanges([&](bool go) { results.push_back(go); });  // clean after the save
    EXPECT_EQ(results, std::vector<bool>{true});
}

TEST_F(RootDocuments, TheInitTemplateIsWhatEveryNewStartsFrom) {
    // This call writes the template without an alert, while saveAsInitTemplate() reports the
    // result. That is why one alert but two events are counted below.
    EXPECT_TRUE(model->saveInitTemplate());
    EXPECT_TRUE(model->isDirty());  // not a document save
    alerts->answer("OK");
    model->saveAsInitTemplate();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "Init template saved");
    EXPECT_EQ(alerts->shown()[0].informativeText, "New documents will start from this template.");
    EXPECT_EQ(alerts->shown()[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(eventsNamed("init_template_saved").size(), 2u);
    // The template file does not become the session's file, so a later Save cannot overwrite it by
    // accident.
    EXPECT_FALSE(model->currentFileURL());

    // The second round starts from a session that itself came from the template, showing that the
    // template is read again and not used up.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        model->markDirty();
        alerts->answer("Don't Save");
        model->newDocument();
        EXPECT_EQ(titles(), (std::vector<std::string>{"Bass Rig", "Activity"}));
        EXPECT_EQ(model->tabs()[0]->modular()->id(), studio->id());  // the template's ids each time
        EXPECT_FALSE(model->isDirty());
        EXPECT_FALSE(model->currentFileURL());
    }

    // An unreadable template falls back to the default tabs. The session is clean after the loop,
    // so no answer is queued for this New.
    writeText(initFile(), "{ not json");
    model->newDocument();
    expectDefaultNewSession();
}

TEST_F(RootDocuments, AnInitTemplateThatCannotBeWrittenSaysWhyAndShowsNoSuccess) {
    std::filesystem::create_directories(initFile());  // a folder where the file belongs
    model->saveAsInitTemplate();
    // One alert in total: the failure is reported and the success message does not follow it.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "The init template could not be saved.");
    EXPECT_TRUE(eventsNamed("init_template_saved").empty());
}

}  // namespace
}  // namespace qv
