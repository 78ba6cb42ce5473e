// WhatsNewWindow: the release notes that ship inside the program, newest
// first; the window shows the newest entry only. Built once on first use;
// closing only hides it, so the next request shows the same window with the
// size and place the user left. It records nothing itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/app/FeatureIllustrations.h"
#include "platform/ui/Painter.h"

class QWidget;

namespace qv::app {

inline constexpr const char* kWhatsNewTitle = "What's New in Quorvane";

struct ReleaseEntry {
    struct Item {
        enum class Tag { feature, improved, fix };
        std::string icon;
        Tag tag = Tag::feature;
        std::string title;
        std::string desc;
        bool operator==(const Item&) const = default;
    };
    struct Hero {
        std::string icon;
        std::string title;
        std::string subtitle;
        bool operator==(const Hero&) const = default;
    };
    std::string version;
    std::string date;
    bool isCurrent = false;
    std::vector<Item> items;
    std::optional<Hero> hero;
    bool operator==(const ReleaseEntry&) const = default;
};

const char* tagLabel(ReleaseEntry::Item::Tag tag);
ui::Color tagColor(ReleaseEntry::Item::Tag tag);

// The shipped list, newest first; built once.
const std::vector<ReleaseEntry>& releases();

// A description's main text and its trailing "(Shoutout…)" credit; only
// the first "(" counts, and never one at the very start.
struct CreditSplit {
    std::string main;
    std::optional<std::string> credit;
    bool operator==(const CreditSplit&) const = default;
};
CreditSplit splitCredit(const std::string& desc);
// The description's two runs: the main text (white) and " " + credit (green),
// the second empty without a credit.
std::pair<std::string, std::string> descriptionRuns(const std::string& desc);

// The banner's look by its icon: four gradient stops, two glow colours, and
// the illustration (none: the icon itself as text at 42).
struct HeroStyle {
    std::vector<ui::GradientStop> stops;
    ui::Color glow1;
    ui::Color glow2;
    std::optional<Illustration> illustration;
    bool operator==(const HeroStyle&) const = default;
};
HeroStyle heroStyle(const std::string& icon);

// An item card's colours: muted cards fade tag, title, background and border.
struct ItemCardStyle {
    ui::Color tag;
    double titleOpacity = 1;
    double backgroundOpacity = 1;
    double borderOpacity = 1;
    bool operator==(const ItemCardStyle&) const = default;
};
ItemCardStyle itemCardStyle(ReleaseEntry::Item::Tag tag, bool muted);

// The views, for the window and for tests.
std::unique_ptr<QWidget> makeWhatsNewView(const std::vector<ReleaseEntry>& entries);
std::unique_ptr<QWidget> makeReleaseSection(const ReleaseEntry& release);
std::unique_ptr<QWidget> makeHeroBanner(const ReleaseEntry::Hero& hero);

class WhatsNewWindow {
public:
    static WhatsNewWindow& shared();
    explicit WhatsNewWindow(const std::vector<ReleaseEntry>& entries = releases());
    ~WhatsNewWindow();
    WhatsNewWindow(const WhatsNewWindow&) = delete;
    WhatsNewWindow& operator=(const WhatsNewWindow&) = delete;

    QWidget* window() const { return window_.get(); }
    // What both callers do: the window key and in front, the application active.
    void showWindow();

private:
    std::unique_ptr<QWidget> window_;
};

}  // namespace qv::app
