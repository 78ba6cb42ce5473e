// AboutWindowController: the About window, always dark and of a fixed
// 380 × 490: the icon, name, version and build, a tagline, the website and
// support links, an acknowledgement and a footer. One shared instance;
// show() brings an open window forward or builds a new one with the version
// read afresh; closing tears it down.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/core/Font.h"

class QWidget;

namespace qv::ui {
class DesktopServices;
}

namespace qv::app {

inline constexpr double kAboutWidth = 380;
inline constexpr double kAboutHeight = 490;
inline constexpr const char* kAboutTitle = "About Quorvane";
inline constexpr double kAcknowledgementMinimumScale = 0.82;

class AboutWindowLifecycleController;

class AboutWindowController {
public:
    struct Sources {
        // The short version and the build number; none when absent.
        std::function<std::optional<std::string>()> shortVersion;
        std::function<std::optional<std::string>()> buildNumber;
        std::shared_ptr<ui::DesktopServices> desktop;  // null: the desktop's
        std::string acknowledgement;                   // empty: ours
    };

    static AboutWindowController& shared();
    explicit AboutWindowController(Sources sources = {});
    ~AboutWindowController();
    AboutWindowController(const AboutWindowController&) = delete;
    AboutWindowController& operator=(const AboutWindowController&) = delete;

    void show();
    QWidget* window() const { return window_.get(); }
    bool hasLifecycleController() const { return lifecycleController_ != nullptr; }

    // "Version 2.1 (57)": each part "?" when absent or empty.
    static std::string versionString(const std::optional<std::string>& shortVersion,
                                     const std::optional<std::string>& buildNumber);
    std::string versionString() const;

private:
    friend class AboutWindowLifecycleController;
    void tearDown();

    Sources sources_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<AboutWindowLifecycleController> lifecycleController_;
};

// One line of text in a width: the font shrinks down to `minimumScale` of
// its size to fit, and the text is cut with an ellipsis beyond that.
struct OneLineFit {
    double fontSize = 0;
    std::string text;
    bool operator==(const OneLineFit&) const = default;
};
OneLineFit fitOneLine(const std::string& text, const ui::Font& font, double width, double minimumScale);

}  // namespace qv::app
