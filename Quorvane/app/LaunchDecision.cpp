/*
 * Works out which start-up window is due, shows it after a delay, and supplies the installation's
 * identity. readLaunchDecisionInputs takes a snapshot of the defaults and arguments,
 * decideLaunchWindow judges it without side effects, and scheduleLaunchWindow queues the window
 * and then sets the flag that the next launch's snapshot reads. The last known version is only
 * read here.
 */
#include "Quorvane/app/LaunchDecision.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/base/UUID.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::app {

std::optional<std::vector<std::uint64_t>> parseDottedVersion(std::string_view text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        // At the last piece find returns npos, which min turns into the text's end. A trailing
        // dot, as in "1.", therefore leaves an empty piece and is refused.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view piece = text.substr(start, dot - start);
        if (piece.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, as the product could wrap: 1844674407370955161 may still
            // be followed by 5, which gives UINT64_MAX, but not by 6.
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;  // does not fit
            value = value * 10 + digit;
        }
        parts.push_back(value);
        if (dot == text.size()) break;
        start = dot + 1;
    }
    while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
    return parts;
}

int compareVersions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Padding with 0 makes {1, 4} equal to {1, 4, 0} without changing either.
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The order of the tests is the rule: each one overrides those below it. An unparsable previous
// version such as "1.2b3" passes the pre-1.0 test and counts as an ordinary earlier one.
LaunchWindow decideLaunchWindow(const LaunchDecisionInputs& in) {
    // A run of a pre-1.0 build before this one: neither window, whatever the flags.
    if (const auto last = parseDottedVersion(in.lastKnownVersion); last && compareVersions(*last, {1}) < 0)
        return LaunchWindow::none;
    if (in.lastKnownVersion.empty() || in.showWelcomeArgument || !in.welcomeSeen) return LaunchWindow::welcome;
    // Asked before the seen flag and the version, so the argument shows the window again even on
    // 1.0.
    if (in.showWhatsNewArgument) return LaunchWindow::whatsNew;
    // Compared as text, so "1.4" and "1.4.0" count as different; going back from 1.5 to 1.4 also
    // leads to What's New unless 1.4's was seen.
    if (in.runningVersion == "1.0" || in.runningVersion == in.lastKnownVersion) return LaunchWindow::none;
    return in.whatsNewSeenForRunning ? LaunchWindow::none : LaunchWindow::whatsNew;
}

std::string whatsNewSeenKey(std::string_view version) {
    return "whatsNewSeen_" + std::string(version);
}

LaunchDecisionInputs readLaunchDecisionInputs(const Defaults& defaults, std::string runningVersion,
                                              const std::vector<std::string>& arguments) {
    const auto given = [&](std::string_view flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    LaunchDecisionInputs in;
    in.lastKnownVersion = defaults.string(kLastKnownVersionKey).value_or("");
    // The key needs runningVersion, so this must precede the move below.
    in.whatsNewSeenForRunning = defaults.boolean(whatsNewSeenKey(runningVersion)).value_or(false);
    in.showWhatsNewArgument = given("--show-whats-new");
    in.showWelcomeArgument = given("--show-welcome");
    in.welcomeSeen = defaults.boolean(kWelcomeSeenKey).value_or(false);
    in.runningVersion = std::move(runningVersion);
    return in;
}

LaunchWindow scheduleLaunchWindow(const LaunchDecisionInputs& inputs, ui::Scheduler& scheduler,
                                  std::shared_ptr<Defaults> defaults, LaunchWindowPresenter presenter) {
    const LaunchWindow due = decideLaunchWindow(inputs);
    if (due == LaunchWindow::none) return due;
    // Fixed now, since the callback runs later and does not hold the inputs.
    const std::string flag = due == LaunchWindow::welcome ? kWelcomeSeenKey : whatsNewSeenKey(inputs.runningVersion);
    // The handle is dropped on purpose: the presentation outlives the set-up.
    (void)scheduler.after(
        kLaunchWindowDelay, [due, flag, defaults = std::move(defaults), presenter = std::move(presenter)] {
            const auto& show = due == LaunchWindow::welcome ? presenter.showWelcome : presenter.showWhatsNew;
            // Without its window nothing was seen, so the flag stays as it was.
            if (!show) return;
            show();
            if (defaults) (void)defaults->setBoolean(flag, true);
        });
    return due;
}

std::string globalDeviceID(Defaults& defaults) {
    // A stored value is returned as it is, without checking its form.
    if (auto stored = defaults.string(kGlobalDeviceIDKey)) return *stored;
    std::string id;
    for (char c : UUID::random().string()) {
        // The UUID's text has 36 characters; without its four hyphens 32 remain.
        if (c != '-') id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    (void)defaults.setString(kGlobalDeviceIDKey, id);  // not stored: the next read makes a new one
    return id;
}

}  // namespace qv::app
