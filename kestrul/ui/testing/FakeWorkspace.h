// Tests only: a KSWorkspace that records what the helper asks of it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrul/core/KSWorkspace.h"

namespace qv::kestrul::testing {

class FakeWorkspace final : public KSWorkspace {
public:
    bool running = false;
    bool launchSucceeds = true;
    bool launchStartsIt = true;  // a successful launch makes it count as running
    int activations = 0;
    int launches = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> posts;

    bool isMainApplicationRunning() override { return running; }
    void activateMainApplication() override { ++activations; }
    bool launchMainApplication() override {
        ++launches;
        if (launchSucceeds && launchStartsIt) running = true;
        return launchSucceeds;
    }
    void post(const std::string& name, std::optional<std::string> object) override {
        posts.emplace_back(name, std::move(object));
    }
};

}  // namespace qv::kestrul::testing
