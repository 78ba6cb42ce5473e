// What's New: the release list's shape, the newest entry alone on screen,
// muted older entries, the credit split, the banner's look by its icon and
// one window that closing only hides.
#include "Quorvane/app/WhatsNewWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

using Tag = ReleaseEntry::Item::Tag;

// A section on the window's dark background, as the window shows it.
std::string grabOnWindowBackground(QWidget* section, const std::string& name) {
    // The backdrop lives on the stack and is gone when the function returns, while the section
    // belongs to the caller. The section is a guest here and has to leave before the end.
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    backdrop.setPalette(palette);
    auto* column = new QVBoxLayout(&backdrop);
    column->setContentsMargins(20, 16, 20, 16);
    section->setParent(&backdrop);
    column->addWidget(section);
    // 480 is the window's initial width; less the two side margins of 20 it gives the section 440,
    // the width the tests set beforehand.
    backdrop.resize(480, backdrop.sizeHint().height());
    const std::string path = ui::testing::grabPng(&backdrop, name, QUORVANE_TEST_ARTIFACTS "/app");
    // Detaching is essential: a parent deletes its children, so without this line the backdrop
    // would destroy the section and the caller's unique_ptr would delete it again.
    section->setParent(nullptr);
    return path;
}

// Searches the whole tree below root by object name. Comparing the returned vector with an
// expected one checks the number of labels as well as their texts.
std::vector<QString> labelTexts(QWidget* root, const char* name) {
    std::vector<QString> out;
    for (auto* label : root->findChildren<QLabel*>(name)) out.push_back(label->text());
    return out;
}

// Repeats the shape of the shipped list by hand, so an accidental change to an entry's place, tag
// or hero shows up here. Titles and descriptions are not covered and can be reworded freely.
TEST(WhatsNew, TheListKeepsItsCountsOrderAndTags) {
    const auto& list = releases();
    // Has to be an ASSERT: the loops below index both tables up to list.size(), and going on with
    // a longer list would read past their ends.
    ASSERT_EQ(list.size(), 14u);
    const std::vector<std::pair<std::string, std::vector<Tag>>> expected{
        {"1.0", {}},
        {"0.6.5", {Tag::improved, Tag::fix}},
        {"0.6.4", {Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::fix}},
        {"0.6.3", {Tag::improved, Tag::feature, Tag::feature, Tag::feature}},
        {"0.6.2", {Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::improved}},
        {"0.6.0",
         {Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::improved, Tag::fix, Tag::improved, Tag::improved,
          Tag::improved}},
        {"0.5.4", {Tag::feature}},
        {"0.5.3", {Tag::feature, Tag::improved, Tag::feature, Tag::feature, Tag::feature}},
        {"0.5.2", {Tag::improved, Tag::improved}},
        {"0.5.1", {Tag::feature, Tag::feature, Tag::feature, Tag::feature}},
        {"0.5", {Tag::feature}},
        {"0.4c", {Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::feature, Tag::fix}},
        {"0.4b17", {Tag::improved, Tag::improved}},
        {"0.4b14", {Tag::feature, Tag::improved, Tag::fix}},
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].version, expected[i].first);
        // The flag is set by hand in the list, apart from the order, so this ties the two
        // together: the first entry is current and the others are not.
        EXPECT_EQ(list[i].isCurrent, i == 0);
        std::vector<Tag> tags;
        for (const auto& item : list[i].items) tags.push_back(item.tag);
        EXPECT_EQ(tags, expected[i].second) << list[i].version;
    }
    // One icon per entry in list order; an empty string stands for an entry without a banner.
    const std::vector<std::string> heroes{"🎉", "", "🎛️", "", "", "🔗", "📊", "🔁", "", "", "🎵", "", "", ""};
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].hero ? list[i].hero->icon : "", heroes[i]) << list[i].version;
    // Spells out the bytes because the icon with and without its variation selector can look the
    // same in an editor, yet heroStyle treats them as two different icons.
    EXPECT_EQ(list[2].hero->icon, "\xF0\x9F\x8E\x9B\xEF\xB8\x8F");  // U+1F39B U+FE0F
}

// Goes through the window's life in order: built but hidden, shown, resized, closed and shown
// again. A second window then covers the empty list.
TEST(WhatsNew, ShowsOnlyTheNewestEntry) {
    WhatsNewWindow whatsNew;
    QWidget* window = whatsNew.window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());  // built, not shown
    EXPECT_EQ(window->windowTitle(), "What's New in Quorvane");
    EXPECT_EQ(window->size(), QSize(480, 520));
    EXPECT_EQ(window->minimumSize(), QSize(380, 300));
    // The one-element vector also proves that there is a single heading.
    EXPECT_EQ(labelTexts(window, "whatsNewHeading"), std::vector<QString>{"What's New in Quorvane"});
    EXPECT_EQ(labelTexts(window, "sectionVersion"), std::vector<QString>{"1.0"});
    EXPECT_EQ(labelTexts(window, "sectionDate"), std::vector<QString>{"September 2026"});
    EXPECT_EQ(window->findChildren<QWidget*>("newBadge").size(), 1);
    EXPECT_EQ(window->findChildren<QWidget*>("sectionRule").size(), 1);
    EXPECT_EQ(labelTexts(window, "heroIcon"), std::vector<QString>{"🎉"});
    // Stops the test before the next line would follow a null pointer.
    ASSERT_NE(window->findChild<QLabel*>("heroIcon"), nullptr);
    // The banner replaces the icon's font families after the label is made; this confirms that the
    // size of 42 survives.
    EXPECT_EQ(window->findChild<QLabel*>("heroIcon")->font().pixelSize(), 42);
    EXPECT_EQ(labelTexts(window, "heroTitle"), std::vector<QString>{"Quorvane 1.0"});
    EXPECT_TRUE(labelTexts(window, "heroSubtitle").empty());
    EXPECT_TRUE(window->findChildren<QWidget*>("itemCard").empty());
    // The newest entry's icon is the one without an illustration, so the banner shows the emoji
    // itself.
    EXPECT_TRUE(window->findChildren<QWidget*>("illustration").empty());

    whatsNew.showWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(ui::testing::grabPng(window, "whats_new_window", QUORVANE_TEST_ARTIFACTS "/app").empty());
    // Moves the window off its initial 480 by 520 to a size still above the minimum of 380 by 300.
    // If showing it again rebuilt or reset the window, the size check further down would fail.
    window->move(window->pos() + QPoint(30, 20));
    window->resize(400, 340);
    const QRect frame = window->geometry();
    window->close();  // only hidden
    EXPECT_FALSE(window->isVisible());
    whatsNew.showWindow();
    EXPECT_EQ(whatsNew.window(), window);
    EXPECT_EQ(window->size(), frame.size());
    window->close();

    // An empty list must not reach entries.front(). The window still opens with its heading, just
    // without a section.
    WhatsNewWindow empty(std::vector<ReleaseEntry>{});
    EXPECT_TRUE(labelTexts(empty.window(), "sectionVersion").empty());
    EXPECT_EQ(labelTexts(empty.window(), "whatsNewHeading").size(), 1u);
}

TEST(WhatsNew, AnOlderEntryIsMutedWithoutTheBadge) {
    // Index 2 is 0.6.4, chosen because it has five items and a banner with an illustration but is
    // not current.
    const auto section = makeReleaseSection(releases()[2]);
    section->resize(440, section->sizeHint().height());
    EXPECT_TRUE(section->findChildren<QWidget*>("newBadge").empty());
    EXPECT_EQ(section->findChildren<QWidget*>("itemCard").size(), 5);
    EXPECT_EQ(section->findChildren<QWidget*>("illustration").size(), 1);  // the sequencer
    const ItemCardStyle muted = itemCardStyle(Tag::feature, true);
    // The expected values follow the order tag, title, background, border. Fading shows in the tag
    // as an alpha of 0.6, and the background alone drops to 0.5.
    EXPECT_EQ(muted, (ItemCardStyle{ui::Color::rgb(0.27, 0.42, 1.0, 0.6), 0.6, 0.5, 0.6}));
    EXPECT_EQ(itemCardStyle(Tag::fix, false), (ItemCardStyle{ui::Color::rgb(0.98, 0.45, 0.09), 1, 1, 1}));
    EXPECT_EQ(labelTexts(section.get(), "itemTag").front(), "FEATURE");
    EXPECT_FALSE(grabOnWindowBackground(section.get(), "whats_new_entry_0.6.4").empty());

    // The entry with the credit, and one without a banner.
    const auto credited = makeReleaseSection(releases()[3]);
    // The height is taken from the size hint, since a section outside any layout is not sized by a
    // parent.
    credited->resize(440, credited->sizeHint().height());
    EXPECT_TRUE(credited->findChildren<QWidget*>("heroBanner").empty());
    EXPECT_FALSE(grabOnWindowBackground(credited.get(), "whats_new_entry_0.6.3").empty());
}

TEST(WhatsNew, SplitCreditTakesOnlyAShoutoutAfterTheFirstParenthesis) {
    struct Case {
        std::string desc;
        CreditSplit split;
    };
    // The cases mark the borders of the rule: spaces and tabs are trimmed but a newline stays, a
    // credit at the very start is ordinary text, and "(much)" uses up the first parenthesis, so
    // the later credit is not split off. Where no credit is found, the text comes back unchanged.
    const std::vector<Case> cases{
        {"Text. (Shoutout x)", {"Text.", "(Shoutout x)"}},
        {"  Text. \t(Shoutout to our beta testers)", {"Text.", "(Shoutout to our beta testers)"}},
        {"Line one\n (Shoutout x)", {"Line one\n", "(Shoutout x)"}},
        {"(Shoutout x)", {"(Shoutout x)", std::nullopt}},
        {"Faster (much) and (Shoutout x)", {"Faster (much) and (Shoutout x)", std::nullopt}},
        {"No credit here.", {"No credit here.", std::nullopt}},
        {"", {"", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCredit(c.desc), c.split) << c.desc;
    // The split drops the blank before the credit and descriptionRuns puts one back; with no
    // credit the second run is empty, without a stray space.
    EXPECT_EQ(descriptionRuns("Text. (Shoutout x)"), (std::pair<std::string, std::string>{"Text.", " (Shoutout x)"}));
    EXPECT_EQ(descriptionRuns(""), (std::pair<std::string, std::string>{"", ""}));
}

TEST(WhatsNew, TheBannerLooksFollowTheIcon) {
    // heroStyle has no branch for this icon, so its result serves as the reference for the
    // fallback look in the comparisons below.
    const HeroStyle fallback = heroStyle("🎵");
    EXPECT_EQ(fallback.illustration, Illustration::pill);
    EXPECT_EQ(fallback.glow1, ui::Color::rgb(0.4, 0.8, 1.0));
    ASSERT_EQ(fallback.stops.size(), 4u);
    EXPECT_EQ(fallback.stops[0].color, ui::Color::rgb(0.10, 0.08, 0.25));
    EXPECT_EQ(heroStyle("🎉").illustration, std::nullopt);
    // The party and looper icons differ from the fallback in their illustration but share its
    // gradient, because the two are chosen in separate chains.
    EXPECT_EQ(heroStyle("🎉").stops, fallback.stops);
    EXPECT_EQ(heroStyle("🔁").illustration, Illustration::looper);
    EXPECT_EQ(heroStyle("🔁").stops, fallback.stops);
    EXPECT_EQ(heroStyle("📊").illustration, Illustration::dashboard);
    EXPECT_EQ(heroStyle("🔗").illustration, Illustration::chain);
    EXPECT_EQ(heroStyle("🎛️").illustration, Illustration::sequencer);
    // This gradient places its second stop at 0.28 where the others use 0.3, so the check covers
    // the position as well as the colour.
    EXPECT_EQ(heroStyle("🎛️").stops[1], (ui::GradientStop{0.28, ui::Color::rgb(0.08, 0.18, 0.20)}));
    // U+1F39B without the variation selector is another icon.
    const HeroStyle bare = heroStyle("\xF0\x9F\x8E\x9B");
    EXPECT_EQ(bare.illustration, Illustration::pill);
    EXPECT_EQ(bare.stops, fallback.stops);
    EXPECT_EQ(bare.glow2, fallback.glow2);

    // Paints each banner that ships, so every hero in the list goes through the layout and the
    // paint code. The banner has no parent and is destroyed at the end of each round.
    for (const auto& release : releases()) {
        if (!release.hero) continue;
        auto banner = makeHeroBanner(*release.hero);
        banner->resize(440, banner->sizeHint().height());
        EXPECT_FALSE(
            ui::testing::grabPng(banner.get(), "hero_" + release.version, QUORVANE_TEST_ARTIFACTS "/app").empty());
    }
}

}  // namespace
}  // namespace qv::app
