// HelpWindows for tests: records the pages shown.
#pragma once

#include <vector>

#include "platform/ui/core/HelpWindows.h"

namespace qv::ui::testing {

class RecordingHelpWindows : public HelpWindows {
public:
    void show(const HelpPage& page) override { shown_.push_back(page); }
    const std::vector<HelpPage>& shown() const { return shown_; }

private:
    std::vector<HelpPage> shown_;
};

}  // namespace qv::ui::testing
