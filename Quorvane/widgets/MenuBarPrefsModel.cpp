/*
 * Keeps the menu bar section's state in memory and writes each user change through to the suite it
 * shares with the tray helper. load() fills the switches, the three name sets and the device
 * names; the setters then change a member, store it and, except for the enable flag, post the
 * settings notification. Labels take another path: they are read from the suite on each call and
 * kept in no member. Offline devices are not stored as such but computed by comparing the name
 * sets with the device names of the last load().
 */
#include "Quorvane/widgets/MenuBarPrefsModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/defaults/Defaults.h"
#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"

namespace qv::widgets {
namespace {

using Json = nlohmann::json;

// A missing key and a list holding anything but strings both give an empty set; duplicates
// collapse.
std::set<std::string> storedNameSet(const Defaults& suite, const char* key) {
    const auto names = suite.stringList(key);
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

// Collecting into a set sorts the names and lists one only once when it is both watched and live.
// With "Nova Keys 49" present and "Zed", "Nova Keys 49" and "Alpha" live, the result is "Alpha",
// "Zed".
std::vector<std::string> offlineOf(const std::vector<std::string>& present,
                                   std::initializer_list<const std::set<std::string>*> lists) {
    std::set<std::string> offline;
    for (const auto* list : lists) {
        for (const auto& name : *list) {
            if (std::find(present.begin(), present.end(), name) == present.end()) offline.insert(name);
        }
    }
    return {offline.begin(), offline.end()};
}

// KSSourceIcons as a dictionary of string dictionaries; anything else (not
// an object, an entry that is not an object of strings) counts as empty.
Json storedIcons(const Defaults& suite) {
    const auto text = suite.jsonText(MenuBarPrefsModel::kSourceIconsKey);
    if (!text) return Json::object();
    // With exceptions off, malformed text parses to a discarded value, which the object check
    // below turns into an empty table.
    Json icons = Json::parse(*text, nullptr, false);
    if (!icons.is_object()) return Json::object();
    for (const auto& [key, entry] : icons.items()) {
        if (!entry.is_object()) return Json::object();
        for (const auto& [field, value] : entry.items()) {
            if (!value.is_string()) return Json::object();
        }
    }
    return icons;
}

// Compares a whole upper-cased grapheme, so an accented vowel such as É does not match and is
// kept, and Y counts as a consonant.
bool isMenuBarVowel(std::string_view letter) {
    return letter == "A" || letter == "E" || letter == "I" || letter == "O" || letter == "U";
}

// Matches whole upper-cased words only: "USB" is a stop word, "USB2" is not.
bool isDeviceStopWord(const std::string& word) {
    static const std::array<std::string_view, 18> stopWords{
        "MIDI",     "USB",    "AUDIO",   "DEVICE", "PORT", "IN",      "OUT",  "INTERFACE", "CONTROLLER",
        "KEYBOARD", "DRIVER", "VIRTUAL", "IAC",    "BUS",  "THROUGH", "THRU", "INPUT",     "OUTPUT"};
    return std::find(stopWords.begin(), stopWords.end(), word) != stopWords.end();
}

}  // namespace

// load() has to run before any list change: until then the sets are empty, and persistLists()
// would write them over the stored names.
MenuBarPrefsModel::MenuBarPrefsModel(const PrefsServices& services) : services_(services.resolved()) {}

void MenuBarPrefsModel::load() {
    const Defaults& suite = *services_.shared;
    // An absent switch reads as on, whatever the member's initial value.
    isEnabled_ = suite.boolean(kEnabledKey).value_or(true);
    launchAtLogin_ = suite.boolean(kLaunchAtLoginKey).value_or(true);
    pillsMode_ = suite.boolean(kPillsModeKey).value_or(true);
    watchedSources_ = storedNameSet(suite, kWatchedSourcesKey);
    liveSources_ = storedNameSet(suite, kLiveSourcesKey);
    watchedDestinations_ = storedNameSet(suite, kWatchedDestinationsKey);
    sources_ = services_.sourceNames();
    destinations_ = services_.destinationNames();
}

void MenuBarPrefsModel::persistLists() {
    Defaults& suite = *services_.shared;
    (void)suite.setStringList(kWatchedSourcesKey, {watchedSources_.begin(), watchedSources_.end()});
    (void)suite.setStringList(kLiveSourcesKey, {liveSources_.begin(), liveSources_.end()});
    (void)suite.setStringList(kWatchedDestinationsKey, {watchedDestinations_.begin(), watchedDestinations_.end()});
    // Posted once, after all three writes, so a reader that reacts to it finds the lists complete.
    services_.postSettingsChanged();
}

void MenuBarPrefsModel::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    // A first switch-on watches the first input, so the helper shows something.
    if (enabled && watchedSources_.empty() && watchedDestinations_.empty() && !sources_.empty()) {
        // Live inputs do not count as watched here, so a setup with only live names is seeded too.
        watchedSources_.insert(sources_.front());
        persistLists();
    }
    (void)services_.shared->setBoolean(kEnabledKey, enabled);
    // The flag is stored by now, so a helper that reads it on starting finds the new value.
    // Storing it posts no notification; only the seeding above does.
    if (enabled) {
        services_.launchHelper();
    } else {
        services_.terminateHelper();
    }
    trackUsageEvent("kestrul_toggled", {{"enabled", enabled}});
}

void MenuBarPrefsModel::setPillsMode(bool on) {
    pillsMode_ = on;
    (void)services_.shared->setBoolean(kPillsModeKey, on);
    services_.postSettingsChanged();
}

void MenuBarPrefsModel::setLaunchAtLogin(bool on) {
    launchAtLogin_ = on;
    (void)services_.shared->setBoolean(kLaunchAtLoginKey, on);
    services_.postSettingsChanged();
    trackUsageEvent("launch_at_login_toggled", {{"enabled", on}});
}

// Does not check the limit itself; canMonitor() answers that beforehand.
void MenuBarPrefsModel::setMonitored(const std::string& name, bool on) {
    if (on) {
        watchedSources_.insert(name);
    } else {
        watchedSources_.erase(name);
    }
    persistLists();
}

void MenuBarPrefsModel::setLive(const std::string& name, bool on) {
    if (on) {
        liveSources_.insert(name);
    } else {
        liveSources_.erase(name);
    }
    persistLists();
}

void MenuBarPrefsModel::setWatchedDestination(const std::string& name, bool on) {
    if (on) {
        watchedDestinations_.insert(name);
    } else {
        watchedDestinations_.erase(name);
    }
    persistLists();
}

void MenuBarPrefsModel::removeSource(const std::string& name) {
    // The name may be in either set or both; erasing an absent one does nothing.
    watchedSources_.erase(name);
    liveSources_.erase(name);
    persistLists();
}

void MenuBarPrefsModel::removeDestination(const std::string& name) {
    watchedDestinations_.erase(name);
    persistLists();
}

std::vector<std::string> MenuBarPrefsModel::offlineSources() const {
    return offlineOf(sources_, {&watchedSources_, &liveSources_});
}

std::vector<std::string> MenuBarPrefsModel::offlineDestinations() const {
    return offlineOf(destinations_, {&watchedDestinations_});
}

bool MenuBarPrefsModel::canMonitor(const std::string& name) const {
    // A watched input stays allowed at the limit so that it can be switched off. Offline names
    // count: with "A", "B", "C" and "Gone" watched, "D" is refused.
    return watchedSources_.contains(name) || watchedSources_.size() < maxMonitorInputs;
}

std::string MenuBarPrefsModel::iconText(const std::string& deviceKey) const {
    const Json icons = storedIcons(*services_.shared);
    const auto entry = icons.find(deviceKey);
    if (entry == icons.end()) return {};
    const auto text = entry->find("text");
    // Cannot throw on a wrong type, since storedIcons() only returns tables whose fields are all
    // strings.
    return text == entry->end() ? std::string() : text->get<std::string>();
}

void MenuBarPrefsModel::setIconText(const std::string& deviceKey, std::string_view text) {
    Json icons = storedIcons(*services_.shared);
    Json& entry = icons[deviceKey];
    // A new key starts as null and becomes an object here; an existing entry keeps its other
    // fields.
    if (!entry.is_object()) entry = Json::object();
    entry["mode"] = "text";
    entry["text"] = std::string(text::graphemePrefix(text, 4));
    entry["symbol"] = "";
    // Names may hold any bytes; the JSON writer must not throw on them.
    (void)services_.shared->setJsonText(kSourceIconsKey, icons.dump(-1, ' ', false, Json::error_handler_t::replace));
    services_.postSettingsChanged();
    // Counts the edits, including those that store the same text again.
    ++labelVersion_;
}

// Joins the consonants of one telling word with the digits of the first word that has any, to four
// characters unless the digits alone are more.
std::string MenuBarPrefsModel::abbreviatedDeviceName(std::string_view displayName) {
    // Upper case, then every character that is neither a letter nor a number
    // becomes a space, and the words are what the spaces separate.
    const std::string upper = text::upperCasedRoot(displayName);
    // The words hold views into the upper-cased text, which must outlive them. Starting with one
    // empty word keeps back() valid.
    std::vector<std::vector<std::string_view>> words(1);
    for (const std::string_view c : text::graphemeClusters(upper)) {
        if (text::isLetter(c) || text::hasNumericValue(c)) {
            words.back().push_back(c);
        } else if (!words.back().empty()) {
            // Opens a new word only after a filled one, so a run of separators leaves no empty
            // words between.
            words.emplace_back();
        }
    }
    // A trailing separator, or a name without letters or numbers, leaves one empty word at the
    // end.
    if (words.back().empty()) words.pop_back();

    const auto join = [](const std::vector<std::string_view>& chars) {
        std::string s;
        for (const auto c : chars) s += c;
        return s;
    };
    const auto hasLetter = [](const std::vector<std::string_view>& word) {
        return std::any_of(word.begin(), word.end(), [](std::string_view c) { return text::isLetter(c); });
    };

    std::vector<std::string_view> digits;
    for (const auto& word : words) {
        if (std::any_of(word.begin(), word.end(), [](std::string_view c) { return text::hasNumericValue(c); })) {
            for (const auto c : word) {
                if (text::hasNumericValue(c)) digits.push_back(c);
            }
            break;
        }
    }

    // Points into the word list, which must not change from here on.
    const std::vector<std::string_view>* main = nullptr;
    for (const auto& word : words) {
        if (hasLetter(word) && !isDeviceStopWord(join(word))) {
            main = &word;
            break;
        }
    }
    // Only stop words: the first word with a letter serves, so "MIDI 2" gives "MD2".
    if (!main) {
        for (const auto& word : words) {
            if (hasLetter(word)) {
                main = &word;
                break;
            }
        }
    }

    std::vector<std::string_view> letters;
    if (main) {
        for (const auto c : *main) {
            if (!text::isLetter(c)) continue;
            // The first letter stays even if it is a vowel: "IAC" gives "IC".
            if (letters.empty() || !isMenuBarVowel(c)) letters.push_back(c);
        }
    }

    // Digits take their places first: "49" leaves two for letters, and "12345" leaves none but is
    // itself kept whole.
    const std::size_t keep = digits.empty() ? 4 : (digits.size() >= 4 ? 0 : 4 - digits.size());
    // The minimum keeps resize from padding a short word with empty entries.
    letters.resize(std::min(letters.size(), keep));
    return join(letters) + join(digits);
}

}  // namespace qv::widgets
