// Test helper: a set-up root model over the built-in MIDI server whose strip
// holds exactly the tabs a test asks for (studios "A", "B", ... and activity
// tabs), none selected.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv::window::testing {

class TabStripFixture : public qv::testing::RootSessionFixture {
protected:
    void SetUp() override { makeSetUp(); }

    // Studio tabs titled by `studios`, then `activities` activity tabs.
    std::vector<std::shared_ptr<AppTab>> useTabs(const std::vector<std::string>& studios, int activities = 0) {
        ActivityViewModel::TabList list;
        for (const std::string& name : studios) {
            auto tab = model->createTab(false, true);
            tab->setTitle(name);
            tab->modular()->setName(name);
            list.push_back(tab);
        }
        for (int i = 0; i < activities; ++i) list.push_back(model->createActivityTab(false));
        model->setTabs(list);
        model->setSelectedTabID(std::nullopt);
        model->setIsDirty(false);
        return list;
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& t : model->tabs()) out.push_back(t->title());
        return out;
    }
};

}  // namespace qv::window::testing
