/*
 * Reads the helper's settings from a defaults store and turns missing or malformed values into
 * usable answers instead of errors. The shared instance works on the common suite, or on the
 * standard defaults if that suite cannot be opened. The readers query the store at each call and
 * cache nothing here, while synchronize asks the store to look for changes made elsewhere.
 */
#include "kestrul/core/KSSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "platform/defaults/Defaults.h"

namespace qv::kestrul {

std::shared_ptr<Defaults> KSSettings::openSharedSuite() {
    if (auto suite = Defaults::suite(kSuiteName)) return suite;
    return Defaults::standard();
}

KSSettings& KSSettings::shared() {
    static KSSettings instance(openSharedSuite());
    return instance;
}

KSSettings::KSSettings(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}

void KSSettings::synchronize() {
    defaults_->checkForExternalChanges();
}

std::vector<std::string> KSSettings::nameList(std::string_view key) const {
    auto list = defaults_->stringList(key).value_or(std::vector<std::string>{});
    // unique removes just neighbouring duplicates, so the sort must come first: b, a, b becomes a,
    // b. A missing list gives an empty one.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

bool KSSettings::launchAtLoginEnabled() const {
    return defaults_->boolean(kLaunchAtLoginKey).value_or(true);
}

bool KSSettings::globalPillsMode() const {
    // Present means the stored flag; a present value that is not a flag reads false, as an object's boolean value
    // would.
    if (!defaults_->contains(kGlobalPillsModeKey)) return true;
    if (auto flag = defaults_->boolean(kGlobalPillsModeKey)) return *flag;
    // A stored number counts as true unless it is 0; text, being neither flag nor number, falls
    // through to false.
    if (auto number = defaults_->doubleValue(kGlobalPillsModeKey)) return *number != 0;
    return false;
}

KSIconConfig KSSettings::iconConfig(std::string_view deviceKey) const {
    KSIconConfig config;
    const auto text = defaults_->jsonText(iconKey_);
    if (!text) return config;
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so leads to the default configuration below.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return config;
    // All or nothing: one malformed entry voids the whole dictionary.
    std::map<std::string, std::map<std::string, std::string>> records;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_object()) return config;
        auto& record = records[key];
        for (const auto& [field, fieldValue] : value.items()) {
            // This also applies to other devices' entries and to fields not read below: a number
            // in any of them gives the requested device its defaults.
            if (!fieldValue.is_string()) return config;
            record[field] = fieldValue.get<std::string>();
        }
    }
    const auto it = records.find(std::string(deviceKey));
    if (it == records.end()) return config;
    const auto& record = it->second;
    // Each field is optional; one that is absent keeps the default from KSIconConfig.
    if (auto f = record.find("mode"); f != record.end()) config.mode = f->second;
    if (auto f = record.find("symbol"); f != record.end()) config.symbol = f->second;
    if (auto f = record.find("text"); f != record.end()) config.text = f->second;
    return config;
}

}  // namespace qv::kestrul
