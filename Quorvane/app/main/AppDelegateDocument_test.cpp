// The delegate's document side over a real root model: the quit question's
// saves, the autosave of a clean quit and a handed-over document's opening.
#include <gtest/gtest.h>

#include <filesystem>

#include "Quorvane/app/main/AppDelegate.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv::app {
namespace {

class AppDelegateDocumentTest : public testing::RootSessionFixture {};

TEST_F(AppDelegateDocumentTest, SavesAutosavesAndOpensThroughTheRootModel) {
    makeSetUp();
    const auto doc = AppDelegate::documentOf(model);
    EXPECT_FALSE(doc.isDirty());
    EXPECT_EQ(doc.currentFileURL(), std::nullopt);

    std::filesystem::remove(stateFile());
    doc.markDirty();  // a clean quit writes the session to the autosave file
    EXPECT_TRUE(std::filesystem::exists(stateFile()));

    const std::string file = dir + "/set.quorvane";
    EXPECT_TRUE(doc.saveDocument(file));
    EXPECT_EQ(doc.currentFileURL(), file);
    EXPECT_FALSE(doc.isDirty());

    std::optional<bool> saved;
    doc.saveDocumentAs([&](bool ok) { saved = ok; });  // no save panel: cancelled
    EXPECT_EQ(saved, false);

    model->setCurrentFileURL(std::nullopt);
    doc.openDocument(file);
    EXPECT_EQ(doc.currentFileURL(), file);

    model->tearDown();
    doc.markDirty();  // a model that is not set up writes no autosave
}

TEST_F(AppDelegateDocumentTest, AModelNeverSetUpLeavesTheAutosaveAlone) {
    make(services());
    std::filesystem::create_directories(std::filesystem::path(stateFile()).parent_path());
    {
        std::ofstream out(stateFile());
        out << "the user's session";
    }
    AppDelegate::documentOf(model).markDirty();
    EXPECT_EQ(stateText(), "the user's session");
}

}  // namespace
}  // namespace qv::app
